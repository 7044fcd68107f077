import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialAppData, installFakeShell, useAppStore, type RecallHit, type RecallRequestRecord, type RecallResponse } from '../../shell';
import { memoryFs } from '../fakeVaultFiles';
import { clearSanctumRoots, setSanctumRoots } from '../sanctumSet';
import { listViews, saveView } from './pinnedViews';
import { registerRecallPorts, type RecallPorts } from './recallPorts';
import { resetRecall, shownHits, useRecallStore } from './recallStore';
import { crystal, hit, testBucket } from './recallTestHits';
import type { PinnedView, RecallPlan } from './recallTypes';

interface Deferred<T> {
  readonly promise: Promise<T>;
  resolve(value: T): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

const plan = (query: string, extra: Partial<RecallPlan> = {}): RecallPlan => ({
  query,
  profiles: ['default_search'],
  intent: 'semantic',
  filters: {},
  ...extra,
});
const response = (hits: RecallHit[], errors: RecallResponse['errors'] = null): RecallResponse => ({ groups: [{ profile_id: 'default_search', hits }], errors });

let plans: Map<string, RecallPlan | Error>;
let answers: Map<string, Deferred<RecallResponse> | RecallResponse | Error>;
let recalls: RecallRequestRecord[];
let ports: RecallPorts;
let fs: ReturnType<typeof memoryFs>;
let shell: ReturnType<typeof installFakeShell>;
let synthesize: ReturnType<typeof vi.fn>;

beforeEach(() => {
  plans = new Map();
  answers = new Map();
  recalls = [];
  ports = {
    compile: vi.fn(async (query: string) => {
      const found = plans.get(query) ?? plan(query);
      if (found instanceof Error) throw found;
      return found;
    }),
    rulePlan: (query) => plan(query),
    recall: vi.fn(async (request: RecallRequestRecord) => {
      recalls.push(request);
      const answer = answers.get(request.query) ?? response([hit('/v/a.md')]);
      if (answer instanceof Error) throw answer;
      return 'promise' in answer ? answer.promise : answer;
    }),
    bucketOf: testBucket,
    navHits: () => [],
    tagMatches: () => [],
    progressPercent: () => 0,
    offerToProject: () => {},
  };
  registerRecallPorts(ports);
  fs = memoryFs();
  shell = installFakeShell({
    services: { fs: fs.handlers },
    commands: {
      crystal_index_domain_summary: () => [
        ['Sea', 3],
        ['Forest', 1],
      ],
    },
  });
  useAppStore.setState({ ...initialAppData(), vaultPath: '/v' });
  useAppStore.getState().updateSettings({ apiKey: 'k', serverUrl: 'https://qmc.example' });
  setSanctumRoots([], '/v');
  synthesize = vi.fn(async () => new Response(JSON.stringify({ status: 'success', synthesis: { summary: 'Harbour [1]' } })));
  vi.stubGlobal('fetch', synthesize);
  resetRecall();
});
afterEach(() => {
  shell.restore();
  clearSanctumRoots();
  vi.unstubAllGlobals();
});

const state = () => useRecallStore.getState();

describe('submitting a question', () => {
  it.each([
    ['no key', { apiKey: '' }],
    ['no server address', { serverUrl: ' ' }],
  ])('ends in "settings_missing" with %s, before any planning', async (_name, settings) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    useAppStore.getState().updateSettings(settings);
    await state().submit('harbour');
    expect(state()).toMatchObject({ phase: 'error', diagnosticCode: 'settings_missing', hits: [], query: 'harbour' });
    expect(ports.compile).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith('[ConversationalRecall] recall failed:', 'settings_missing: no API key or server address');
  });

  it('ignores a blank question', async () => {
    await state().submit('  ');
    expect(state().phase).toBe('idle');
    expect(ports.compile).not.toHaveBeenCalled();
  });

  it('drops the answer to an older question', async () => {
    const slow = deferred<RecallResponse>();
    answers.set('first', slow);
    answers.set('second', response([hit('/v/second.md')]));
    const first = state().submit('first');
    await vi.waitFor(() => expect(recalls).toHaveLength(1));
    await state().submit('second');
    slow.resolve(response([hit('/v/first.md')]));
    await first;
    expect(state()).toMatchObject({ query: 'second', phase: 'done', hits: [expect.objectContaining({ file_path: '/v/second.md' })] });
  });

  it('sends the plan’s profiles and crystal filters, the domain as the vault names it, and keeps only crystals when asked', async () => {
    plans.set(
      'archived sea crystals',
      plan('archived sea crystals', { profiles: ['search_documents'], filters: { domain_raw: 'SEA', status_raw: 'archived', artifact_type: 'crystal' } }),
    );
    answers.set('archived sea crystals', response([crystal('/v/c.md', ['Sea']), hit('/v/plain.md')]));
    await state().submit('  archived sea crystals ');
    expect(ports.compile).toHaveBeenCalledWith('archived sea crystals', {
      settings: { apiKey: 'k', serverUrl: 'https://qmc.example', outputLanguage: expect.anything() },
    });
    expect(recalls).toEqual([
      {
        protocol_version: 'cfp/0.1',
        query: 'archived sea crystals',
        profiles: ['search_documents'],
        limit: 50,
        query_context: { crystal_filters: { status: ['archived'], domain: ['Sea'] } },
      },
    ]);
    expect(state().hits.map((h) => h.file_path)).toEqual(['/v/c.md']);
  });

  it('sends no query context without a crystal filter', async () => {
    plans.set('about quay', plan('about quay', { filters: { domain_raw: 'quay', project_raw: 'Harbour' } }));
    await state().submit('about quay');
    expect(recalls[0]).not.toHaveProperty('query_context');
  });

  it.each([
    ['a planning refusal', 'compile', Object.assign(new Error('RA /chat rejected with HTTP 500'), { code: 'backend_rejected' }), 'backend_rejected'],
    ['an unreadable plan', 'compile', Object.assign(new Error('RA SSE did not contain valid slot JSON ()'), { code: 'sse_parse_failed' }), 'sse_parse_failed'],
    ['a broken connection while planning', 'compile', Object.assign(new Error('down'), { code: 'transport_failed' }), 'transport_failed'],
    ['a recall refusal', 'recall', Object.assign(new Error('boom'), { error_code: 'internal' }), 'recall_failed'],
    ['an engine that could not run', 'recall', response([], [{ code: 'engine_unavailable', message: 'sanctum roots not loaded' }]), 'recall_failed'],
  ] as const)('ends in the error phase with its code after %s', async (_name, step, failure, code) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    answers.set('q', response([hit('/v/old.md')]));
    await state().submit('q');
    if (step === 'compile') plans.set('q2', failure as Error);
    else answers.set('q2', failure as Error | RecallResponse);
    await state().submit('q2');
    expect(state()).toMatchObject({ phase: 'error', diagnosticCode: code, hits: [], route: null });
    expect(warn).toHaveBeenCalledWith('[ConversationalRecall] recall failed:', expect.stringMatching(new RegExp(`^${code}: `)));
  });

  it('chooses the view for the hits narrowed to the modality', async () => {
    plans.set('harbour photos', plan('harbour photos', { modality_hint: 'image', profiles: ['search_images'] }));
    answers.set('harbour photos', response([hit('/v/a.png'), hit('/v/b.md'), hit('/v/c.png')]));
    await state().submit('harbour photos');
    expect(shownHits(state()).map((h) => h.file_path)).toEqual(['/v/a.png', '/v/c.png']);
    expect(state().route).toMatchObject({ view: 'multimodal', scores: { multimodal: 0.95 } });
  });
});

describe('changing the question', () => {
  it('removing a filter recalls the same question with the same profiles, without planning again', async () => {
    plans.set('q', plan('q', { profiles: ['search_audio'], filters: { domain_raw: 'sea', status_raw: 'archived' } }));
    await state().submit('q');
    await state().removeFilter('domain_raw');
    expect(ports.compile).toHaveBeenCalledTimes(1);
    expect(recalls.map((r) => [r.query, r.profiles, r.query_context])).toEqual([
      ['q', ['search_audio'], { crystal_filters: { status: ['archived'], domain: ['Sea'] } }],
      ['q', ['search_audio'], { crystal_filters: { status: ['archived'] } }],
    ]);
    expect(state().filters).toEqual({ status_raw: 'archived' });
  });

  it('clearing the modality recalls with the default profile only when other profiles were in use', async () => {
    plans.set('photos', plan('photos', { modality_hint: 'image', profiles: ['search_images'] }));
    await state().submit('photos');
    await state().clearModality();
    expect(recalls.map((r) => r.profiles)).toEqual([['search_images'], ['default_search']]);

    plans.set('report', plan('report', { modality_hint: 'document' }));
    answers.set('report', response([hit('/v/a.png'), hit('/v/b.md')]));
    await state().submit('report');
    expect(shownHits(state()).map((h) => h.file_path)).toEqual(['/v/b.md']);
    await state().clearModality();
    expect(recalls).toHaveLength(3);
    expect(state()).toMatchObject({ modality: null, phase: 'done' });
    expect(shownHits(state()).map((h) => h.file_path)).toEqual(['/v/a.png', '/v/b.md']);
  });

  it('resetting drops the answer under way', async () => {
    const slow = deferred<RecallResponse>();
    answers.set('q', slow);
    const asked = state().submit('q');
    await vi.waitFor(() => expect(recalls).toHaveLength(1));
    state().reset();
    slow.resolve(response([hit('/v/a.md')]));
    await asked;
    expect(state()).toMatchObject({ phase: 'idle', query: '', hits: [] });
  });
});

describe('synthesis and pinned views', () => {
  const harbour = [hit('/v/Harbour.md', { title: 'Harbour' })];

  it('asks for the digest the words name and shows it', async () => {
    answers.set('总结一下 harbour', response(harbour));
    await state().submit('总结一下 harbour');
    expect(state().route).toMatchObject({ view: 'synthesis', synthesisKind: 'digest' });
    expect(state().synthesis).toMatchObject({ status: 'ready', kind: 'digest', value: { summary: 'Harbour [1]' } });
    expect(JSON.parse(synthesize.mock.calls[0]![1].body as string)).toMatchObject({ kind: 'digest', query: '总结一下 harbour' });
  });

  it('offers the fallback when no synthesis came', async () => {
    synthesize.mockResolvedValueOnce(new Response(JSON.stringify({ status: 'error' })));
    answers.set('summarize harbour', response(harbour));
    await state().submit('summarize harbour');
    expect(state().synthesis).toEqual({ status: 'none', kind: 'digest', value: null });
    await state().regenerateSynthesis();
    expect(state().synthesis).toMatchObject({ status: 'ready', value: { summary: 'Harbour [1]' } });
  });

  it('pins the question with its synthesis, reopens it with the stored synthesis, and a regeneration rewrites the view', async () => {
    answers.set('总结一下 harbour', response(harbour));
    await state().submit('总结一下 harbour');
    await state().pinView('  ');
    const [pinned] = await listViews('/v');
    expect(pinned).toMatchObject({ title: '总结一下 harbour', query: '总结一下 harbour', synthesisKind: 'digest', profiles: ['default_search'] });
    expect(JSON.parse(pinned!.synthesis_json!)).toMatchObject({ summary: 'Harbour [1]', citations: [{ index: 1, path: '/v/Harbour.md', title: 'Harbour' }] });
    expect(state()).toMatchObject({ viewId: pinned!.id, views: [pinned] });

    resetRecall();
    await state().loadViews();
    synthesize.mockClear();
    await state().loadView(state().views[0]!);
    expect(synthesize).not.toHaveBeenCalled();
    expect(state()).toMatchObject({ query: '总结一下 harbour', phase: 'done', synthesis: { status: 'ready', value: { summary: 'Harbour [1]' } } });

    synthesize.mockResolvedValueOnce(new Response(JSON.stringify({ status: 'success', synthesis: { summary: 'Anew [1]' } })));
    await state().regenerateSynthesis();
    expect(state().synthesis.value).toMatchObject({ summary: 'Anew [1]' });
    const [rewritten] = await listViews('/v');
    expect(rewritten).toMatchObject({ id: pinned!.id, created_at: pinned!.created_at });
    expect(JSON.parse(rewritten!.synthesis_json!)).toMatchObject({ summary: 'Anew [1]' });
  });

  it('reopens a view with its filters, modality and profiles, and deletes it', async () => {
    const view: PinnedView = {
      id: 'view-1',
      title: 'Sea photos',
      query: 'sea photos',
      filters: { domain_raw: 'sea' },
      modality: 'image',
      profiles: ['search_images'],
      created_at: '2026-01-01T00:00:00.000Z',
      updated_at: '2026-01-01T00:00:00.000Z',
    };
    await saveView('/v', view);
    await state().loadViews();
    await state().loadView(state().views[0]!);
    expect(ports.compile).not.toHaveBeenCalled();
    expect(recalls).toEqual([
      expect.objectContaining({ query: 'sea photos', profiles: ['search_images'], query_context: { crystal_filters: { domain: ['Sea'] } } }),
    ]);
    expect(state()).toMatchObject({ modality: 'image', viewId: 'view-1' });
    await state().deleteView('view-1');
    expect(state()).toMatchObject({ viewId: null, views: [] });
    expect(fs.files.size).toBe(0);
  });
});
