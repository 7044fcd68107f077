// The editor against the real core: notes opened from the tree, typed into and saved, links
// followed, rendered blocks, media files and HTML artifacts, and a file changed behind the
// editor while the user types.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings } from './bridgeHelpers';
import { fixtureFolder, showFiles, treeRow, url } from './vaultHelpers';

// A one-pixel PNG and a one-page PDF whose cross-reference offsets are computed, not guessed.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
function onePagePdf(): Buffer {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>',
    '<< /Length 35 >>\nstream\n0 0 1 rg 20 20 160 160 re f\nendstream',
  ];
  let body = '%PDF-1.4\n';
  const offsets: number[] = [];
  objects.forEach((object, i) => {
    offsets.push(Buffer.byteLength(body));
    body += `${i + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xref = Buffer.byteLength(body);
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(body);
}

let vault = { path: '', remove: () => {} };
test.beforeEach(() => {
  vault = fixtureFolder('editor');
  mkdirSync(join(vault.path, 'Projects'));
  writeFileSync(join(vault.path, 'Projects', 'Plan.md'), '# Plan\n\nIntro\n\n## Goals & Scope\n\nShip it.\n');
  writeFileSync(
    join(vault.path, 'Start.md'),
    [
      '# Start',
      '',
      'See [[Projects/Plan#Goals & Scope]] for more.',
      '',
      '| Name | Cost |',
      '|---|--:|',
      '| Tea | 3 |',
      '',
      '$$',
      'E = mc^2',
      '$$',
      '',
      '```mermaid',
      'graph TD; A-->B;',
      '```',
      '',
      'last line',
    ].join('\n'),
  );
  writeFileSync(join(vault.path, 'photo.png'), png);
  writeFileSync(join(vault.path, 'paper.pdf'), onePagePdf());
  writeFileSync(join(vault.path, 'clip.webm'), Buffer.alloc(64));
  writeFileSync(
    join(vault.path, 'page.html'),
    '<!doctype html><html><head><title>t</title></head><body><h1 id="hello">Hello artifact</h1><script>document.title = typeof parent.document;</script></body></html>',
  );
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

async function openVault(page: Page) {
  if (process.env.QV_E2E_CONSOLE) page.on('console', (m) => console.log('[page]', m.type(), m.text()));
  await writeSettings(url(), { vaultPath: vault.path, editorSession: { openTabs: [], activeFile: null } });
  await page.goto(url());
  await showFiles(page);
}

async function openFromTree(page: Page, relative: string) {
  await treeRow(page, join(vault.path, relative)).click();
}

async function readThroughCore(page: Page, relative: string): Promise<string> {
  const answer = await bridgeCall(page, { kind: 'invoke', cmd: 'vault_read_for_ai', args: { request: { path: relative }, vaultPath: vault.path } });
  expect(answer.ok).toBe(true);
  return (answer.value as { content: string }).content;
}

test('a note opened from the tree is typed into, saved through the core, and its wikilink followed to the heading', async ({ page }) => {
  await openVault(page);
  await openFromTree(page, 'Start.md');
  await expect(page.getByTestId('editor-host').locator('.cm-editor')).toBeVisible();
  // The host tells assistive tools (and the desktop smoke run) when the note is readable.
  await expect(page.getByTestId('editor-host')).toHaveAttribute('aria-busy', 'false');

  await page.locator('.cm-line', { hasText: 'last line' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type(' typed here');
  await expect(page.getByTestId('save-status')).toHaveText('✓');
  await expect.poll(() => readThroughCore(page, 'Start.md')).toContain('last line typed here');

  await page.locator('[data-wikilink]').first().click();
  await expect(page.getByRole('heading', { name: 'Plan.md' })).toBeVisible();
  await expect(page.getByTestId('editor-host')).toHaveAttribute('aria-busy', 'false');
  await expect(page.locator('.cm-activeLine')).toContainText('Goals & Scope');
});

test('tables, display math and mermaid diagrams render in place', async ({ page }) => {
  await openVault(page);
  await openFromTree(page, 'Start.md');
  const table = page.locator('.cm-md-table');
  await expect(table.locator('th')).toHaveText(['Name', 'Cost']);
  await expect(table.locator('td')).toHaveText(['Tea', '3']);
  await expect(page.locator('.cm-md-math-block .katex')).toBeVisible();
  await expect(page.locator('.cm-md-diagram svg')).toBeVisible({ timeout: 15_000 });
});

// A flowchart whose labels are HTML (as the diagram card asks for), one of them carrying
// markup that would run a script, call home or load an image if it survived.
const flowchart = [
  '# Flow',
  '',
  '```mermaid',
  'graph TD',
  '  S[Start] --> R{Ready?}',
  '  R -->|not yet| S',
  '  R -->|yes| D[Done]',
  '  D --> X["<img src=x onerror=window.__diagramHit=1> <b onclick=window.__diagramHit=2>Tap</b> <a href=https://example.com/x>Away</a> <script>window.__diagramHit=3</script>"]',
  '```',
  '',
  'after',
].join('\n');

for (const theme of ['light', 'dark'] as const) {
  test(`a flowchart draws every node and edge label in the ${theme} theme, and its markup runs nothing`, async ({ page }) => {
    writeFileSync(join(vault.path, 'Flow.md'), flowchart);
    await writeSettings(url(), { vaultPath: vault.path, theme, editorSession: { openTabs: [], activeFile: null } });
    await page.goto(url());
    await showFiles(page);
    await openFromTree(page, 'Flow.md');
    const diagram = page.locator('.cm-md-diagram svg');
    await expect(diagram).toBeVisible({ timeout: 15_000 });
    for (const text of ['Start', 'Ready?', 'Done', 'not yet', 'yes']) {
      await expect(diagram.locator('foreignObject').getByText(text, { exact: true }), text).toBeVisible();
    }
    // The node with the hostile markup keeps its words, as plain text.
    await expect(diagram.locator('foreignObject p', { hasText: 'Tap' })).toHaveText(/^\s*Tap\s+Away\s*$/);
    await expect(diagram.locator('script, img, a, [onerror], [onclick], [href^="http"]')).toHaveCount(0);
    expect(await page.evaluate(() => (window as unknown as { __diagramHit?: number }).__diagramHit)).toBeUndefined();
  });
}

test('an image, a PDF and a video open in the media viewer', async ({ page }) => {
  await openVault(page);
  await openFromTree(page, 'photo.png');
  await expect(page.locator('[data-testid="media-viewer"] img')).toHaveAttribute('src', /^blob:/);
  await openFromTree(page, 'paper.pdf');
  await expect(page.getByTestId('pdf-view').locator('canvas')).toHaveCount(1, { timeout: 15_000 });
  await openFromTree(page, 'clip.webm');
  await expect(page.locator('[data-testid="media-viewer"] video')).toHaveAttribute('src', /^blob:/);
});

test('an HTML artifact is wrapped in sandboxed frames without same-origin rights', async ({ page, pageWatch }) => {
  // The artifact's own script tries its parent's document, which the sandbox refuses.
  pageWatch.allow(/^Failed to read a named property 'document' from 'Window': Blocked a frame with origin "null" from accessing a cross-origin frame\.$/);
  await openVault(page);
  await openFromTree(page, 'page.html');
  const outer = page.getByTestId('artifact-frame');
  await expect(outer).toHaveAttribute('sandbox', 'allow-scripts');
  // Chromium does not create a sandboxed inline frame inside another one under the window's
  // policy, so the artifact's own frame is checked by its attributes here; the quality gate
  // below renders artifacts for real.
  const inner = page.frameLocator('[data-testid="artifact-frame"]').locator('iframe');
  await expect(inner).toHaveAttribute('sandbox', 'allow-scripts');
  await expect(inner).toHaveAttribute('srcdoc', /<h1 id="hello">Hello artifact<\/h1>/);
  await expect(page.frameLocator('[data-testid="artifact-frame"]').locator('meta[http-equiv="Content-Security-Policy"]')).toHaveAttribute(
    'content',
    /^default-src 'none'; .*connect-src 'none'; .*navigate-to 'none'$/,
  );
  await page.getByRole('button', { name: 'Source' }).click();
  await expect(page.locator('.artifact__source')).toContainText('<h1 id="hello">');
});

test('a file changed behind the editor keeps both texts', async ({ page }) => {
  await openVault(page);
  await openFromTree(page, 'Start.md');
  await page.locator('.cm-line', { hasText: 'last line' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type(' mine');
  // The assistant (or another program) writes the file before the pause in typing ends.
  writeFileSync(join(vault.path, 'Start.md'), 'written elsewhere\n');
  await expect(page.locator('.editor-toast')).toContainText('Both texts were kept');
  expect(readFileSync(join(vault.path, 'Start.md'), 'utf8')).toBe('written elsewhere\n');
  const copy = readdirSync(vault.path).find((name) => name.includes('conflicted copy'));
  expect(copy).toBeDefined();
  expect(readFileSync(join(vault.path, copy!), 'utf8')).toContain('last line mine');
});

// The page's write of the open document: the shell's file write of it, or a core command that
// saves it.
function writesDocument(body: unknown, absolute: string, relative: string): boolean {
  const call = body as { kind?: string; service?: string; op?: string; cmd?: string; args?: { path?: string; request?: { path?: string } } };
  if (call.kind === 'service') return call.service === 'fs' && /write/i.test(call.op ?? '') && call.args?.path === absolute;
  return call.kind === 'invoke' && /save|write/.test(call.cmd ?? '') && call.args?.request?.path === relative;
}

test("an assistant write landing while the editor saves is kept, and the user's text goes to a copy", async ({ page }) => {
  const original = readFileSync(join(vault.path, 'Start.md'), 'utf8');
  const assistantText = '# Start\n\nRewritten by the assistant.\n';
  await openVault(page);
  await openFromTree(page, 'Start.md');
  await expect(page.getByTestId('editor-host')).toHaveAttribute('aria-busy', 'false');

  // The assistant's write lands once the editor has decided to save, before its write arrives.
  // Its own calls pass the route too, so only the first write of the document is held.
  let raced = false;
  let assistantAnswer: { ok: boolean; value?: any; error?: unknown } | null = null;
  await page.route('**/__bridge/call', async (route) => {
    if (!raced && writesDocument(route.request().postDataJSON(), join(vault.path, 'Start.md'), 'Start.md')) {
      raced = true;
      const seen = createHash('sha256')
        .update(await readThroughCore(page, 'Start.md'))
        .digest('hex');
      assistantAnswer = await bridgeCall(page, {
        kind: 'invoke',
        cmd: 'vault_write_for_ai',
        args: {
          request: {
            path: 'Start.md',
            content: assistantText,
            operation: 'replace_existing',
            expected_revision: `sha256:${seen}`,
            vault_context: { namespace: 'master' },
          },
          vaultPath: vault.path,
        },
      });
    }
    await route.fallback();
  });

  await page.locator('.cm-line', { hasText: 'last line' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type(' mine', { delay: 100 + Math.random() * 50 });
  await expect.poll(() => assistantAnswer).toMatchObject({ ok: true, value: { disposition: 'replaced' } });
  await expect(page.getByTestId('save-status')).not.toHaveText('Saving...');
  expect(readFileSync(join(vault.path, 'Start.md'), 'utf8')).toBe(assistantText);
  await expect(page.locator('.editor-toast')).toContainText('Both texts were kept');
  const names = readdirSync(vault.path);
  const copy = names.find((name) => name.includes('conflicted copy'));
  expect(copy).toBe('Start (conflicted copy).md');
  expect(readFileSync(join(vault.path, copy!), 'utf8')).toBe(`${original} mine`);
  expect(names.filter((name) => name.endsWith('.tmp'))).toEqual([]);
  // The tab follows the user's text into the copy, which the tree lists.
  await expect(page.getByRole('heading', { name: copy! })).toBeVisible();
  await expect(treeRow(page, join(vault.path, copy!))).toBeVisible();
});

test('the quality gate measures the real layout once external resources are allowed', async ({ page, pageWatch }) => {
  // The artifact throws on load so that the gate has a console error to record.
  pageWatch.allow('boom on load');
  writeFileSync(
    join(vault.path, 'broken.html'),
    [
      '<!doctype html><html><head><title>b</title></head><body>',
      '<p style="color:#fff;background:#fff">White on white text that nobody can read at all</p>',
      '<img src="https://img.example.com/a.png" alt="">',
      '<script>throw new Error("boom on load")</script>',
      '</body></html>',
    ].join(''),
  );
  await openVault(page);
  await openFromTree(page, 'broken.html');
  await expect(page.getByText('External resource disclosure')).toBeVisible();
  await expect(page.getByText('img.example.com')).toBeVisible();
  await page.getByRole('button', { name: 'Load isolated preview' }).click();
  await expect(page.locator('.artifact__badge--quality')).toHaveText('One detail needs attention', { timeout: 30_000 });
  const ledger = JSON.parse(readFileSync(join(vault.path, '.quorvantis', 'conduit', 'html-artifacts.json'), 'utf8'));
  const entry = ledger.artifacts['broken.html'];
  expect(entry.quality_status).toBe('fail');
  expect(entry.quality_issues[0]).toMatch(/^320px · light · contrast · /);
  expect(entry.quality_issues.some((line: string) => /console_error · .*boom on load/.test(line))).toBe(true);
});
