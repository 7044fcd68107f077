import { describe, expect, it } from 'vitest';
import type { ProducedArtifact } from '../loop';
import { createArtifactGate, gateErrorReport, type ArtifactGatePorts, type GateReport } from './artifactGate';

const report = (status: GateReport['status'], codes: string[] = []): GateReport => ({
  schema_version: 1,
  status,
  checked_at: '2026-12-15T21:00:00.000Z',
  viewports: [320, 736, 1024],
  themes: ['light', 'dark'],
  external_access_required: false,
  issues: codes.map((code) => ({ code: code as GateReport['issues'][number]['code'], detail: `${code} detail` })),
});

const blocking = new Set(['document_shell', 'console_error']);

function gatePorts(reports: Array<GateReport | Error>) {
  const gated: string[] = [];
  const stored: Array<[string, Record<string, unknown>]> = [];
  const revealed: string[] = [];
  const html: string[] = [];
  const cards: Array<Record<string, unknown>> = [];
  const ports: ArtifactGatePorts = {
    isHtml: (path) => path.endsWith('.html'),
    readCommitted: async (path) => `<committed ${path}>`,
    externalResources: (text) => (text.includes('cdn.example') ? [{ origin: 'https://cdn.example', domain: 'cdn.example' }] : []),
    async runGate(text) {
      gated.push(text);
      const next = reports.shift()!;
      if (next instanceof Error) throw next;
      return next;
    },
    shouldRepair: (r) => r.status === 'fail' && r.issues.some((issue) => blocking.has(issue.code)),
    repairIssues: (r) => r.issues.filter((issue) => blocking.has(issue.code)).map((issue) => issue.code),
    issues: (r) => r.issues.map((issue) => issue.code),
    async storeMetadata(path, fields) {
      stored.push([path, fields]);
    },
    reveal: (artifact) => revealed.push(artifact.path),
    onHtmlArtifact: (path) => html.push(path),
    record: (card) => cards.push({ ...card }),
  };
  return { ports, gated, stored, revealed, html, cards };
}

const written = (path: string, content = '<!doctype html><html></html>'): ProducedArtifact => ({
  path,
  operation: 'create_new',
  content,
  revision: 'sha256:1',
  kind: 'document',
  autoReveal: true,
  pushCard: true,
});
const patched = (path: string): ProducedArtifact => ({
  path,
  operation: 'patch_existing',
  revision: 'sha256:2',
  kind: 'document',
  autoReveal: true,
  pushCard: false,
});

describe('produced files', () => {
  it.each([
    {
      name: 'a passing page is ready to use',
      reports: [report('pass')],
      artifacts: [written('a.html')],
      answers: [/^POST_COMMIT_HTML_GATE: a\.html has no deterministic delivery blockers/],
    },
    {
      name: 'a blocker is repaired once, then reported',
      reports: [report('fail', ['document_shell']), report('fail', ['document_shell'])],
      artifacts: [written('a.html'), written('a.html')],
      answers: [
        /^The landed HTML artifact a\.html has deterministic blocking defects[\s\S]*Blocking defects: document_shell$/,
        /^POST_COMMIT_HTML_GATE: a\.html still has a deterministic delivery blocker/,
      ],
    },
    {
      name: 'a patch is never repaired automatically and is read as committed',
      reports: [report('fail', ['console_error'])],
      artifacts: [patched('a.html')],
      answers: [/still has a deterministic delivery blocker after the allowed action\. .*: console_error$/],
    },
    {
      name: 'a review verdict is reported as it is',
      reports: [report('review_required', ['contrast_review'])],
      artifacts: [written('a.html')],
      answers: [/requires visual or consent review\. Do not claim it passed\. Report this truth and stop: contrast_review$/],
    },
    {
      name: 'a failing gate becomes an error verdict',
      reports: [new Error('probe crashed')],
      artifacts: [written('a.html')],
      answers: [/could not be verified\. .*: gate_runtime$/],
    },
  ])('$name', async ({ reports, artifacts, answers }) => {
    const h = gatePorts([...reports]);
    const gate = createArtifactGate(h.ports, 1);
    const got: string[] = [];
    for (const artifact of artifacts) {
      const answer = await gate(artifact);
      got.push(answer?.repair_instruction ?? answer?.model_instruction ?? '');
    }
    got.forEach((text, index) => expect(text).toMatch(answers[index]!));
    expect(h.stored.map(([path]) => path)).toEqual(artifacts.map((artifact) => artifact.path));
    expect(h.html).toHaveLength(artifacts.length);
    expect(h.revealed).toEqual([]);
  });

  it('a trusted action has no automatic repair', async () => {
    const h = gatePorts([report('fail', ['document_shell'])]);
    const answer = await createArtifactGate(h.ports, 0)(written('a.html'));
    expect(answer).toEqual({ model_instruction: expect.stringMatching(/still has a deterministic delivery blocker/) });
  });

  it('gates the written content or the committed file, and stores the verdict with the external domains', async () => {
    const h = gatePorts([report('pass'), report('pass')]);
    const gate = createArtifactGate(h.ports, 1);
    await gate(written('w.html', '<script src="https://cdn.example/x.js"></script>'));
    await gate(patched('p.html'));
    expect(h.gated).toEqual(['<script src="https://cdn.example/x.js"></script>', '<committed p.html>']);
    expect(h.stored[0]).toEqual([
      'w.html',
      { quality_status: 'pass', quality_issues: [], quality_checked_at: '2026-12-15T21:00:00.000Z', external_domains: ['cdn.example'] },
    ]);
  });

  it.each([
    {
      name: 'an HTML page shows checking, then its verdict',
      artifact: written('r/a.html'),
      cards: [
        { path: 'r/a.html', html_quality_status: 'checking' },
        {
          path: 'r/a.html',
          label: 'a.html',
          kind: 'document',
          html_quality_status: 'fail',
          html_quality_repair_count: 1,
          html_quality_repair_state: 'requested',
          html_quality_issues: ['document_shell'],
        },
      ],
    },
    { name: 'a new note becomes a card', artifact: written('notes/n.md'), cards: [{ path: 'notes/n.md', label: 'n.md', kind: 'document' }] },
    { name: 'a replaced note is no new card', artifact: { ...written('notes/n.md'), pushCard: false }, cards: [] },
  ])('cards: $name', async ({ artifact, cards }) => {
    const h = gatePorts([report('fail', ['document_shell'])]);
    await createArtifactGate(h.ports, 1)(artifact);
    expect(h.cards).toHaveLength(cards.length);
    cards.forEach((card, index) => expect(h.cards[index]).toMatchObject(card));
  });

  it('reveals a file that is not HTML and sends the model nothing extra', async () => {
    const h = gatePorts([]);
    expect(await createArtifactGate(h.ports, 1)(written('notes/n.md', '# N'))).toBeUndefined();
    expect(h.revealed).toEqual(['notes/n.md']);
    expect(h.gated).toEqual([]);
  });

  it("an error verdict names the gate's runtime failure on every viewport and theme", () => {
    expect(gateErrorReport('x', new Date('2026-01-01T00:00:00Z'))).toEqual({
      schema_version: 1,
      status: 'error',
      checked_at: '2026-01-01T00:00:00.000Z',
      viewports: [320, 736, 1024],
      themes: ['light', 'dark'],
      external_access_required: false,
      issues: [{ code: 'gate_runtime', detail: 'x' }],
    });
  });
});
