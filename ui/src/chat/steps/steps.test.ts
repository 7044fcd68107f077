// @vitest-environment jsdom
// Step lines of tool calls, their references and the evidence the user checks later.
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { t } from '../../i18n';
import type { CapabilityResult } from '../capabilities';
import { formatNarrativeAction, mergeAnchoredSteps, narrativeStepsOf, sanitizeNarrativeSteps, type NarrativeStep } from './narrativeSteps';
import { attachStepRefs, deriveStepLine, mergeAdjacentSteps, type StepLine } from './stepLine';
import {
  readCurrentStepRef,
  resolveChatOrdinalDetail,
  resolveStepRefDetail,
  revisionsMatch,
  snippetFor,
  type ChatOrdinalAtlas,
  type StepEvidencePorts,
} from './stepEvidence';
import { StepRefEvidenceList } from './StepRefEvidence';
import {
  gateStepRefs,
  isSafeVaultRelativePath,
  sanitizeStepLocator,
  STEP_REFS_MAX_BYTES,
  toTrustedVaultRelativePath,
  type ChatOrdinalStepRef,
  type VaultStepRef,
} from './stepRefs';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const VAULT = '/home/u/vault';
const client = { execution_locus: 'client' };
const ok = (output: Record<string, unknown>): CapabilityResult => ({ status: 'ok', output, error: null });
const lineOf = (output: Record<string, unknown>) => attachStepRefs(deriveStepLine(client, ok(output)), ok(output), VAULT);
const hits = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ file_path: `${VAULT}/notes/n${i + 1}.md`, title: `Note ${i + 1}`, revision_marker: `sha256:${'a'.repeat(64)}` }));

describe('references of a tool call', () => {
  it.each([
    ['a vault path as it is', 'notes/a.md', 'notes/a.md'],
    ['an absolute path inside the vault', `${VAULT}/notes/a.md`, 'notes/a.md'],
    ['an absolute path outside the vault', '/etc/passwd', null],
    ['a sibling folder sharing the prefix', `${VAULT}-old/a.md`, null],
    ['a climb out', 'notes/../../a.md', null],
    ['a backslash', 'notes\\a.md', null],
    ['an empty segment', 'notes//a.md', null],
    ['a dot segment', './a.md', null],
    ['NUL', 'a\0.md', null],
    ['nothing', '', null],
  ])('%s', (_name, path, expected) => {
    expect(toTrustedVaultRelativePath(VAULT, path)).toBe(expected);
    expect(toTrustedVaultRelativePath(`${VAULT}///`, path)).toBe(expected);
  });

  it('a relative vault root trusts nothing, and a safe path is at most 2048 characters', () => {
    expect(toTrustedVaultRelativePath('vault', 'a.md')).toBeNull();
    expect(isSafeVaultRelativePath('a/'.repeat(1024) + 'b')).toBe(false);
    expect(isSafeVaultRelativePath(`${'a'.repeat(2045)}.md`)).toBe(true);
  });

  it.each([
    ['whole file', { kind: 'whole_file', extra: 1 }, { kind: 'whole_file' }],
    ['text', { kind: 'text', char_range: [3, 9] }, { kind: 'text', char_range: [3, 9] }],
    ['text with a non-finite bound', { kind: 'text', char_range: [3, Infinity] }, null],
    ['pdf', { kind: 'pdf', page_range: [1, 2] }, { kind: 'pdf', page_range: [1, 2] }],
    ['audio of one number', { kind: 'audio', ms_range: [5] }, null],
    ['video of frames and time', { kind: 'video', frame_range: [1, 2], ms_range: [0, 40] }, { kind: 'video', frame_range: [1, 2], ms_range: [0, 40] }],
    ['video with one range out of shape', { kind: 'video', frame_range: [1, 2], ms_range: 'x' }, null],
    ['video without a range', { kind: 'video' }, null],
    ['image', { kind: 'image', bbox: [0, 0, 10, 10] }, { kind: 'image', bbox: [0, 0, 10, 10] }],
    ['another kind', { kind: 'cell', row: 1 }, null],
  ])('a %s locator', (_name, value, expected) => {
    expect(sanitizeStepLocator(value)).toEqual(expected);
  });

  it('a tool answer with 30 hits keeps 20 references and counts 30', () => {
    const line = lineOf({ hits: hits(30) });
    expect(line).toMatchObject({ kind: 'searched', count: 30, onDevice: true });
    expect(line.refs).toHaveLength(20);
    expect(line.refs![0]).toEqual({ path: 'notes/n1.md', label: 'Note 1', revision: `sha256:${'a'.repeat(64)}` });
  });

  it('references stop before their JSON passes 32 KiB, in order', () => {
    const big = Array.from({ length: 10 }, (_, i) => ({ path: `notes/${i}.md`, label: 'x'.repeat(5000) }));
    const kept = gateStepRefs(big);
    expect(kept.map((ref) => (ref as VaultStepRef).path)).toEqual(['notes/0.md', 'notes/1.md', 'notes/2.md', 'notes/3.md', 'notes/4.md', 'notes/5.md']);
    expect(new TextEncoder().encode(JSON.stringify(kept)).length).toBeLessThanOrEqual(STEP_REFS_MAX_BYTES);
  });

  it('an absolute path outside the vault produces no reference, and a search that kept none counts none', () => {
    expect(lineOf({ path: '/etc/hosts', content: 'x' })).toEqual({ kind: 'read', count: 1, onDevice: true });
    expect(lineOf({ hits: [{ file_path: '/etc/hosts' }] })).toEqual({ kind: 'searched', count: 0, onDevice: true });
  });

  it.each<[string, CapabilityResult, Partial<StepLine>]>([
    [
      'a failure',
      { status: 'failed', output: null, error: { code: 'AdapterError', message: 'gone' } },
      { kind: 'ran', count: 1, failed: true, detail: 'AdapterError: gone' },
    ],
    ['a listing', ok({ entries: [{ path: 'a.md' }, { path: 'b.md' }] }), { kind: 'searched', count: 2 }],
    [
      'a read',
      ok({ path: 'a.md', content: 'x', content_sha256: 'sha256:1' }),
      { kind: 'read', count: 1, refs: [{ path: 'a.md', label: 'a.md', revision: 'sha256:1' }] },
    ],
    ['a write', ok({ path: 'notes/b.md', disposition: 'created', new_revision: 'sha256:2' }), { kind: 'wrote', count: 1, name: 'b.md', path: 'notes/b.md' }],
    ['a deck', ok({ deck_path: 'QUORVANTIS_Prism/d.json' }), { kind: 'deck', refs: [{ path: 'QUORVANTIS_Prism/d.json', label: 'd.json' }] }],
    [
      'a rehydration',
      ok({ schema: 'quorvantis.conduit.context-rehydration/v1', messages: [{}, {}, {}], history_unchanged: true }),
      { kind: 'rehydrated', count: 3 },
    ],
    ['anything else', ok({ outcome: 'saved' }), { kind: 'ran', count: 1 }],
  ])('%s', (_name, result, expected) => {
    expect(attachStepRefs(deriveStepLine(client, result), result, VAULT)).toMatchObject(expected);
  });

  it('a recall answer whose projection dropped 3 private hits is shown withheld for 3', () => {
    const output = {
      groups: [{ hits: hits(2) }, { hits: hits(1) }],
      errors: [
        { error_code: 'projection_rejected', details: { dropped_hits: 3 } },
        { error_code: 'other', details: { dropped_hits: 9 } },
      ],
    };
    const line = lineOf(output);
    expect(line).toMatchObject({ kind: 'searched', count: 3, dropped: 3 });
    const [step] = narrativeStepsOf([{ line, afterContent: 0 }]);
    expect(formatNarrativeAction(step!, t)).toEqual({ label: 'Found 3 · 3 withheld', meta: 'on device' });
  });

  it('a lookup answer becomes chat ordinal references, invalid hits left out', () => {
    const hash = 'c'.repeat(64);
    const output = {
      schema: 'quorvantis.conduit.context-lookup/v1',
      chat_filename: '20260101_000000.md',
      conversation_ref_sha256: 'd'.repeat(64),
      context_session_id: `ctxs_${'e'.repeat(32)}`,
      hits: [
        { ordinal: 3, message_content_sha256: hash, source_prefix_sha256_through_ordinal: hash, entry_id: `ctxe_${'f'.repeat(40)}`, label: 'Plan' },
        { ordinal: 0, message_content_sha256: hash, source_prefix_sha256_through_ordinal: hash },
      ],
    };
    const line = lineOf(output);
    expect(line.count).toBe(1);
    expect(line.refs).toEqual([
      {
        kind: 'chat_ordinal',
        chat_filename: '20260101_000000.md',
        conversation_ref_sha256: 'd'.repeat(64),
        context_session_id: `ctxs_${'e'.repeat(32)}`,
        ordinal: 3,
        message_content_sha256: hash,
        source_prefix_sha256_through_ordinal: hash,
        entry_id: `ctxe_${'f'.repeat(40)}`,
        label: 'Plan',
      },
    ]);
  });
});

describe('merging steps', () => {
  const read = (path: string): StepLine => ({ kind: 'read', count: 1, onDevice: true, refs: [{ path }] });
  const wrote = (path: string): StepLine => ({ kind: 'wrote', count: 1, onDevice: true, name: path, path });

  it('two consecutive reads of one file each merge into one read counting 2; two writes stay separate', () => {
    expect(mergeAdjacentSteps([read('a.md'), read('b.md')])).toEqual([{ kind: 'read', count: 2, onDevice: true, refs: [{ path: 'a.md' }, { path: 'b.md' }] }]);
    expect(mergeAdjacentSteps([wrote('a.md'), wrote('b.md')])).toHaveLength(2);
  });

  it.each<[string, StepLine, StepLine]>([
    ['a failed read after a read', read('a.md'), { ...read('b.md'), failed: true }],
    ['a server read after an on-device one', read('a.md'), { ...read('b.md'), onDevice: false }],
    ['a read after a search', { kind: 'searched', count: 2, onDevice: true }, read('a.md')],
  ])('%s does not merge', (_name, first, second) => {
    expect(mergeAdjacentSteps([first, second])).toHaveLength(2);
  });

  it('steps merge only at one anchor, and keep it', () => {
    const merged = mergeAnchoredSteps([
      { line: read('a.md'), afterContent: 5 },
      { line: read('b.md'), afterContent: 5 },
      { line: read('c.md'), afterContent: 9 },
    ]);
    expect(merged.map((entry) => [entry.afterContent, entry.line.count])).toEqual([
      [5, 2],
      [9, 1],
    ]);
    expect(narrativeStepsOf(merged).map((step) => step.id)).toEqual(['narrative_5_0', 'narrative_9_1']);
  });

  it('a note list with one step out of shape is not read at all', () => {
    const good: NarrativeStep = { id: 'a', status: 'success', afterContent: 1, semantic: { kind: 'read', count: 1, onDevice: true } };
    expect(sanitizeNarrativeSteps([good])).toEqual([good]);
    expect(sanitizeNarrativeSteps([good, { id: 'b', status: 'success', afterContent: 1 }])).toBeNull();
    expect(sanitizeNarrativeSteps([good, { ...good, semantic: { kind: 'flew', onDevice: true } }])).toBeNull();
  });
});

describe('verifying a vault reference', () => {
  const recorded = (revision?: string, locator?: VaultStepRef['locator']): VaultStepRef => ({
    path: 'notes/a.md',
    ...(revision ? { revision } : {}),
    ...(locator ? { locator } : {}),
  });
  const reader = (state: Awaited<ReturnType<Parameters<typeof resolveStepRefDetail>[1]>>) => async () => state;
  const full = `sha256:${'0123456789abcdef'.repeat(4)}`;

  it.each([
    ['16 recorded digits that start the current hash', `sha256:${'0123456789abcdef'}`, true],
    ['15 recorded digits', `sha256:${'0123456789abcde'}`, false],
    ['the same hash', full, true],
    ['another hash', `sha256:${'f'.repeat(64)}`, false],
    ['digits that do not start it', `sha256:${'123456789abcdef0'}`, false],
  ])('%s', (_name, revision, matches) => {
    expect(revisionsMatch(revision, full)).toBe(matches);
  });

  it.each([
    ['no recorded revision', recorded(), { state: 'ready', content: 'x', revision: full }, { state: 'revision_missing' }],
    ['a file now gone', recorded(full), { state: 'missing' }, { state: 'missing' }],
    ['a private file', recorded(full), { state: 'blocked' }, { state: 'blocked' }],
    ['a file changed since', recorded(full), { state: 'ready', content: 'x', revision: `sha256:${'9'.repeat(64)}` }, { state: 'changed' }],
    ['the same file', recorded(full), { state: 'ready', content: 'Hello world', revision: full }, { state: 'ready', snippet: 'Hello world' }],
    [
      'a text place, clamped to the text',
      recorded(full, { kind: 'text', char_range: [6, 400] }),
      { state: 'ready', content: 'Hello world', revision: full },
      { state: 'ready', snippet: 'world' },
    ],
  ] as const)('%s', async (_name, ref, current, expected) => {
    expect(await resolveStepRefDetail(ref, reader(current))).toEqual(expected);
  });

  it('a snippet is at most 1200 characters and never starts after it ends', () => {
    expect(Array.from(snippetFor('é'.repeat(2000), undefined))).toHaveLength(1200);
    expect(snippetFor('abcdef', { kind: 'text', char_range: [4, 1] })).toBe('');
  });

  it.each([
    ['a missing file is not asked about', false, null, { state: 'missing' }, 0],
    ['an answer with a revision', true, { revision: full, content: 'Hi' }, { state: 'ready', revision: full, content: 'Hi' }, 1],
    ['an answer without one', true, { revision: null, content: 'Hi' }, { state: 'unavailable' }, 1],
    ['a private folder', true, { error_code: 'SovereignDataViolation', message: 'private' }, { state: 'blocked' }, 1],
    ['another refusal while the file is there', true, { error_code: 'AdapterError', message: 'busy' }, { state: 'unavailable' }, 1],
  ])('reading the current file: %s', async (_name, exists, answer, expected, asked) => {
    const requests: unknown[] = [];
    const state = await readCurrentStepRef(`${VAULT}/`, recorded(full), {
      exists: async () => exists,
      inspect: async (request, vaultPath) => {
        requests.push({ request, vaultPath });
        if (answer && 'error_code' in answer) throw answer;
        return answer!;
      },
    });
    expect(state).toEqual(expected);
    expect(requests).toHaveLength(asked);
    if (asked) expect(requests[0]).toEqual({ request: { path: 'notes/a.md', include_revision: true, include_preview: true }, vaultPath: VAULT });
  });
});

describe('verifying a chat ordinal', () => {
  const ref: ChatOrdinalStepRef = {
    kind: 'chat_ordinal',
    chat_filename: '20260101_000000.md',
    context_session_id: `ctxs_${'e'.repeat(32)}`,
    conversation_ref_sha256: 'd'.repeat(64),
    ordinal: 1,
    message_content_sha256: 'c'.repeat(64),
    source_prefix_sha256_through_ordinal: 'c'.repeat(64),
  };
  const atlas = (reason: string | null): ChatOrdinalAtlas => ({
    parseMessages: () => [],
    messageContentSha256: async () => '',
    prefixSha256Through: async () => '',
    latestRetirementReason: async () => reason,
    activeEvidenceQuote: async () => null,
  });

  it.each([
    ['a conversation the user deleted', 'conversation_deleted', { state: 'deleted' }],
    ['a conversation gone otherwise', 'source_changed', { state: 'missing' }],
  ])('%s', async (_name, reason, expected) => {
    const ports = { exists: async () => false, readText: async () => '', atlas: atlas(reason) };
    expect(await resolveChatOrdinalDetail(VAULT, ref, ports)).toEqual(expected);
  });

  it('a note of another session reads as changed', async () => {
    const note = '---\ncreated: 2026\ncontext_session_id: "ctxs_00000000000000000000000000000000"\n---\n\n## User\nhi\n';
    const ports = { exists: async () => true, readText: async () => note, atlas: atlas(null) };
    expect(await resolveChatOrdinalDetail(VAULT, ref, ports)).toEqual({ state: 'changed' });
  });
});

describe('the evidence list', () => {
  function render(props: Parameters<typeof StepRefEvidenceList>[0]): HTMLElement {
    const container = document.createElement('div');
    document.body.appendChild(container);
    const root = createRoot(container);
    act(() => root.render(createElement(StepRefEvidenceList, props)));
    return container;
  }
  const quiet: StepEvidencePorts = { verify: async () => ({ state: 'changed' }), open: () => undefined };

  it('a step that counted 30 and kept 20 lists 20 rows and ends with "10 more"', () => {
    const line = lineOf({ hits: hits(30) });
    const shown = render({ refs: line.refs, count: line.count, ports: quiet });
    expect(shown.querySelectorAll('[data-testid="step-ref"]')).toHaveLength(20);
    expect(shown.querySelector('[data-testid="step-refs"]')!.lastElementChild!.textContent).toBe('10 more');
  });

  it.each([
    ['nothing kept, nothing withheld', { refs: [], count: 1 }, 'This action left no reviewable detail.'],
    ['only withheld items', { refs: [], count: 0, dropped: 2 }, 'This detail is blocked by the private boundary.'],
  ])('%s', (_name, props, text) => {
    expect(render({ ...props, ports: quiet }).textContent).toBe(text);
  });

  it('a row checks the file when opened and offers the current file of a changed one', async () => {
    const opened: unknown[] = [];
    const shown = render({ refs: [{ path: 'notes/a.md', revision: 'sha256:1' }], count: 1, ports: { ...quiet, open: (ref) => void opened.push(ref) } });
    await act(async () => shown.querySelector<HTMLButtonElement>('.step-ref__head')!.click());
    expect(shown.querySelector('.step-ref__state')!.textContent).toBe('This file was changed after that action.');
    act(() => shown.querySelector<HTMLButtonElement>('.step-ref__open')!.click());
    expect(opened).toEqual([{ path: 'notes/a.md', revision: 'sha256:1' }]);
  });
});
