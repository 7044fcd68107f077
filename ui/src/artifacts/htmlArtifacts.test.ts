import { describe, expect, it } from 'vitest';
import {
  MAX_LEDGER_ENTRIES,
  cleanLedgerEntry,
  clearHtmlArtifactShareMetadata,
  parseLedger,
  readHtmlArtifactMetadata,
  upsertHtmlArtifactMetadata,
  type LedgerFiles,
} from './artifactLedger';
import { buildIsolatedHtmlPreview, buildPreviewPolicy, isHtmlArtifactPath, scanHtmlExternalResources } from './htmlArtifacts';
import {
  auditHtmlArtifactSource,
  buildHtmlArtifactManualRepairRequest,
  buildReport,
  isHtmlArtifactAutomaticRepairIssueSummary,
  issuesFromObservation,
  makeIssue,
  shouldAutomaticallyRepairHtmlArtifact,
  summarizeHtmlArtifactQualityIssues,
  type QualityObservation,
} from './qualityReport';

describe('artifact paths', () => {
  it.each([
    ['a/page.html', true],
    ['PAGE.HTM?x=1', true],
    ['page.html#top', true],
    ['page.htmlx', false],
    ['notes.md?.html', false],
  ])('%j is an artifact: %j', (path, yes) => {
    expect(isHtmlArtifactPath(path)).toBe(yes);
  });
});

describe('external resource scanner', () => {
  it('collects attributes, srcset, CSS and bare addresses, sorted by domain', () => {
    const html = `
      <link href="https://fonts.example.com/css?family=A">
      <img srcset="//img.example.org/a.png 1x, https://cdn.b-host.net/b.png 2x">
      <style>@import 'https://z.example.io/s.css'; body{background:url("https://img.example.org/bg.png")}</style>
      <svg xmlns="http://www.w3.org/2000/svg"></svg>
      <a href="mailto:x@y.z">m</a><img src="data:image/png;base64,AAA"><script src='blob:xyz'></script>
      text http://plain.example.com:8080/path) more`;
    expect(scanHtmlExternalResources(html)).toEqual([
      { origin: 'https://cdn.b-host.net', domain: 'cdn.b-host.net' },
      { origin: 'https://fonts.example.com', domain: 'fonts.example.com' },
      { origin: 'https://img.example.org', domain: 'img.example.org' },
      { origin: 'http://plain.example.com:8080', domain: 'plain.example.com' },
      { origin: 'https://z.example.io', domain: 'z.example.io' },
    ]);
  });

  it('finds nothing in a page of local addresses and stops at the origin limit', () => {
    expect(scanHtmlExternalResources('<img src="data:x"><a href="javascript:void 0">')).toEqual([]);
    const many = Array.from({ length: 30 }, (_, i) => `<img src="https://h${i}.example.com/a.png">`).join('');
    expect(scanHtmlExternalResources(many)).toHaveLength(24);
  });
});

describe('preview policy', () => {
  it.each([
    [
      [],
      "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval'; style-src 'unsafe-inline'; img-src data: blob:; font-src data:; media-src data: blob:; connect-src 'none'; frame-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; navigate-to 'none'",
    ],
    [
      ['https://a.example', 'https://b.example'],
      "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval' https://a.example https://b.example; style-src 'unsafe-inline' https://a.example https://b.example; img-src data: blob: https://a.example https://b.example; font-src data: https://a.example https://b.example; media-src data: blob: https://a.example https://b.example; connect-src https://a.example https://b.example; frame-src 'self' https://a.example https://b.example; object-src 'none'; base-uri 'none'; form-action 'none'; navigate-to 'none'",
    ],
  ])('origins %j', (origins, policy) => {
    expect(buildPreviewPolicy(origins)).toBe(policy);
  });

  it('escapes the artifact into a sandboxed frame without same-origin rights', () => {
    const preview = buildIsolatedHtmlPreview('<p title="x">a & b</p>', []);
    expect(preview).toContain('sandbox="allow-scripts"');
    expect(preview).not.toContain('allow-same-origin');
    expect(preview).toContain('srcdoc="&lt;p title=&quot;x&quot;&gt;a &amp; b&lt;/p&gt;"');
  });
});

function memoryFiles(initial: string | null = null): LedgerFiles & { text: string | null; writes: number } {
  const files = {
    text: initial,
    writes: 0,
    readText: async () => files.text,
    writeText: async (_path: string, text: string) => {
      files.writes++;
      files.text = text;
    },
  };
  return files;
}

describe('artifact ledger', () => {
  it.each([
    ['absolute path', { path: '/a.html' }, null],
    ['climbing path', { path: 'a/../b.html' }, null],
    ['not html', { path: 'a.md' }, null],
    [
      'fields cleaned',
      {
        path: 'p/a.html',
        external_domains: [' Fonts.Example.COM ', 'fonts.example.com', '-bad.com', 'x', 'b.io'],
        quality_status: 'checking',
        quality_checked_at: '2026-01-01T00:00:00Z',
        quality_issues: ['  a\n  b ', 'a b', '', 'x'.repeat(300)],
        quality_repair_count: 2,
        quality_repair_state: 'requested',
        share_url: 'http://insecure.example',
        share_slug: 'ok_slug-1',
        updated_at: 'not a date',
      },
      {
        path: 'p/a.html',
        external_domains: ['fonts.example.com', 'b.io'],
        quality_status: 'checking',
        quality_issues: ['a b', 'x'.repeat(240)],
        share_slug: 'ok_slug-1',
        updated_at: '1970-01-01T00:00:00.000Z',
      },
    ],
  ])('%s', (_label, raw, expected) => {
    expect(cleanLedgerEntry(raw)).toEqual(expected);
  });

  it('refuses a ledger of another schema', () => {
    expect(() => parseLedger('{"schema_version":2,"artifacts":{}}')).toThrow('HTML_ARTIFACT_LEDGER_INVALID');
    expect(() => parseLedger('{"schema_version":1,"artifacts":[]}')).toThrow('HTML_ARTIFACT_LEDGER_INVALID');
    expect(() => parseLedger('nope')).toThrow('HTML_ARTIFACT_LEDGER_INVALID');
  });

  it('keeps the newest entries and clears share fields', async () => {
    const files = memoryFiles();
    const updates = Array.from({ length: MAX_LEDGER_ENTRIES + 1 }, (_, i) =>
      upsertHtmlArtifactMetadata('/v', `a${i}.html`, { share_slug: 'slug_1', share_url: 'https://x/y', shared_at: '2026-01-01T00:00:00Z' }, files),
    );
    await Promise.all(updates);
    const ledger = parseLedger(files.text ?? '');
    expect(ledger.size).toBe(MAX_LEDGER_ENTRIES);
    expect(ledger.has(`a${MAX_LEDGER_ENTRIES}.html`)).toBe(true);
    expect(files.text?.endsWith('}\n')).toBe(true);

    const cleared = await clearHtmlArtifactShareMetadata('/v', `a${MAX_LEDGER_ENTRIES}.html`, files);
    expect(cleared).not.toHaveProperty('share_slug');
    expect(await readHtmlArtifactMetadata('/v', `a${MAX_LEDGER_ENTRIES}.html`, files)).toEqual(cleared);
    await expect(clearHtmlArtifactShareMetadata('/v', 'none.html', files)).rejects.toThrow('HTML_ARTIFACT_METADATA_MISSING');
    expect(() => upsertHtmlArtifactMetadata('/v', '../x.html', {}, files)).toThrow('HTML_ARTIFACT_PATH_INVALID');
  });

  it('a failed update does not block the next one', async () => {
    const files = memoryFiles();
    let failNext = true;
    const flaky: LedgerFiles = {
      readText: files.readText,
      writeText: async (path, text) => {
        if (failNext) {
          failNext = false;
          throw new Error('disk full');
        }
        await files.writeText(path, text);
      },
    };
    const first = upsertHtmlArtifactMetadata('/w', 'a.html', {}, flaky);
    const second = upsertHtmlArtifactMetadata('/w', 'b.html', {}, flaky);
    await expect(first).rejects.toThrow('disk full');
    await expect(second).resolves.toMatchObject({ path: 'b.html' });
  });
});

const observation = (extra: Partial<QualityObservation>): QualityObservation => ({
  token: 't',
  width: 320,
  theme: 'light',
  textCount: 3,
  minTextPx: 16,
  hardTextFailures: [],
  comfortTextFailures: [],
  collisions: [],
  clipped: [],
  horizontalOverflowPx: 0,
  contrastFailures: [],
  contrastUnknown: [],
  consoleErrors: [],
  touchTargetFailures: [],
  sameOriginSandboxes: [],
  ...extra,
});

describe('quality report', () => {
  it.each([
    ['clean page', observation({}), 'pass', []],
    ['empty page blocks', observation({ textCount: 0 }), 'fail', ['empty_document']],
    ['small text is advice', observation({ comfortTextFailures: ['button “Go”: 12px < 15px comfort line'] }), 'pass', ['rendered_text']],
    ['overflow above 1px', observation({ horizontalOverflowPx: 1.006 }), 'pass', ['overflow_or_clipping']],
    ['overflow of 1px is fine', observation({ horizontalOverflowPx: 1 }), 'pass', []],
    ['script error blocks', observation({ consoleErrors: ['boom'] }), 'fail', ['console_error']],
  ])('%s', (_label, o, status, codes) => {
    const issues = issuesFromObservation(o);
    const report = buildReport(issues.some((i) => ['empty_document', 'console_error'].includes(i.code)) ? 'fail' : 'pass', issues, false);
    expect(report.status).toBe(status);
    expect(report.issues.map((i) => i.code)).toEqual(codes);
  });

  it('lists each code once first, drops exact duplicates and keeps 24', () => {
    const widths = [320, 736, 1024] as const;
    const themes = ['light', 'dark'] as const;
    const issues = themes.flatMap((theme) =>
      widths.flatMap((width) => [
        ...issuesFromObservation(
          observation({ width, theme, consoleErrors: ['boom', 'boom'], contrastFailures: Array.from({ length: 5 }, (_, i) => `c${i}`) }),
        ),
      ]),
    );
    const report = buildReport('fail', issues, false);
    expect(report.issues).toHaveLength(24);
    expect(report.issues.slice(0, 2).map((i) => i.code)).toEqual(['contrast', 'console_error']);
    expect(report.issues.filter((i) => i.code === 'console_error' && i.viewport === 320 && i.theme === 'light')).toHaveLength(1);
    expect(shouldAutomaticallyRepairHtmlArtifact(report)).toBe(true);
    expect(summarizeHtmlArtifactQualityIssues(report)[0]).toBe('320px · light · contrast · c0');
  });

  it.each([
    ['320px · dark · console_error · boom', true],
    ['document_shell · Explicit doctype', true],
    ['1024px · light · contrast · a console_error · b', false],
    ['736px · light · rendered_text · x', false],
    ['nothing here', false],
  ])('summary %j names a blocking issue: %j', (line, blocking) => {
    expect(isHtmlArtifactAutomaticRepairIssueSummary(line)).toBe(blocking);
  });

  it('cuts issue details to 240 characters of collapsed text', () => {
    expect(makeIssue('gate_runtime', `  a\n\n${'b'.repeat(300)}`).detail).toBe(`a ${'b'.repeat(238)}`);
  });
});

describe('source audit', () => {
  const shell = '<!DOCTYPE html><html><head><title>x</title></head><body><p>Hi</p></body></html>';
  it.each([
    ['full shell', shell, true, false],
    ['shell inside comments and BOM', `\uFEFF<!-- a -->${shell}<!-- b -->`, true, false],
    ['fragment', '<p>Hi</p>', false, false],
    ['no head', '<!doctype html><html><body>x</body></html>', false, false],
    ['sandbox attribute', shell.replace('<p>Hi</p>', '<iframe sandbox="allow-scripts allow-same-origin"></iframe>'), true, true],
    ['script joins the token', shell.replace('<p>Hi</p>', `<script>f.sandbox = 'allow-' + 'same-origin'</script>`), true, true],
    ['script sets another token', shell.replace('<p>Hi</p>', `<script>f.sandbox = 'allow-scripts'</script>`), true, false],
  ])('%s', (_label, html, standalone, sameOrigin) => {
    expect(auditHtmlArtifactSource(html)).toEqual({ standalone, allowSameOrigin: sameOrigin });
  });
});

describe('repair request', () => {
  it('cleans the path and notes', () => {
    const message = buildHtmlArtifactManualRepairRequest(' a`b\n.html ', ['  x \n y', '', 'z']);
    const lines = message.split('\n');
    expect(lines[0]).toBe('请修复已经落盘的 HTML 文件 `ab.html`。');
    expect(lines.slice(4, 6)).toEqual(['- x y', '- z']);
    expect(buildHtmlArtifactManualRepairRequest('a.html', []).split('\n')[4]).toBe('- 重新检查实际渲染质量并修复所有未通过项。');
  });
});
