import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeStoreFiles, forgetSettingsFile, initialAppData, installFakeShell, useAppStore, type ManifestEntry } from '../shell';
import type { RecallResponse } from '../shell';
import { manifestEntryFor } from '../filetree';
import { compileSearchPlan } from './searchPlan';
import { navHitsFor, tagMatches } from './navHits';
import { search_history_key, useSearchStore } from './searchStore';

const response = (paths: string[]): RecallResponse => ({
  protocol_version: 'cfp/0.1',
  request_id: 'r',
  groups: [{ profile_id: 'default_search', hits: paths.map((file_path) => ({ file_path, media_type: 'text' })) }],
});

let files: ReturnType<typeof createFakeStoreFiles>;
let answers: RecallResponse[];
let shell: ReturnType<typeof installFakeShell>;

beforeEach(() => {
  files = createFakeStoreFiles();
  answers = [];
  shell = installFakeShell({
    services: { store: files.handlers },
    commands: { cfp_recall: () => answers.shift() ?? response([]) },
  });
  forgetSettingsFile();
  useAppStore.setState({ ...initialAppData(), vaultPath: '/v', searchIndexReadyVault: '/v' });
  useSearchStore.setState({ searchHistory: [], results: null });
  useSearchStore.getState().clear();
});
afterEach(() => {
  shell.restore();
  vi.useRealTimers();
});

describe('compileSearchPlan in search mode', () => {
  it.each([
    ['#Work', 'tag', { tag: 'Work' }],
    ['#', 'semantic', {}],
    ['report.pdf', 'navigation', { navigation_query: 'report.pdf' }],
    ['meeting notes from march', 'modal_semantic', { modality_hint: 'audio', profiles: ['search_audio'] }],
    ['那张截图', 'modal_semantic', { modality_hint: 'image' }],
    ['kyoto', 'navigation', {}],
    ['what did we decide', 'semantic', { profiles: ['default_search'] }],
  ])('%j → %s', (query, intent, extra) => {
    expect(compileSearchPlan(query)).toMatchObject({ intent, ...extra });
  });
});

describe('manifest lists', () => {
  const entry = (path: string, tags?: string[]): ManifestEntry => ({ ...manifestEntryFor('/v', path, false), ...(tags ? { tags } : {}) });
  const manifest = [entry('/v/a.md', ['Travel']), entry('/v/b.md', ['work']), entry('/v/trip.zip'), entry('/v/c.md', ['travel'])];

  it('tag matches compare normalised tags', () => {
    expect(tagMatches(manifest, '#travel').map((e) => e.path)).toEqual(['/v/a.md', '/v/c.md']);
    expect(tagMatches(manifest, 'travel')).toEqual([]);
  });

  it('navigation hits have no extension filter', () => {
    expect(navHitsFor(manifest, 'trip').map((e) => e.path)).toEqual(['/v/trip.zip']);
  });
});

describe('useSearchStore', () => {
  it('a newer search wins the debounce; hits outside the vault are dropped', async () => {
    vi.useFakeTimers();
    answers = [response(['/v/a.md', '/w/secret.md', '/vx/b.md'])];
    const first = useSearchStore.getState().search('kyo');
    await vi.advanceTimersByTimeAsync(100);
    const second = useSearchStore.getState().search('kyoto');
    await vi.advanceTimersByTimeAsync(300);
    await Promise.all([first, second]);
    expect(shell.invocations('cfp_recall')).toHaveLength(1);
    expect(shell.invocations('cfp_recall')[0]).toMatchObject({ request: { query: 'kyoto', limit: 50 }, queryVector: [], vaultPath: '/v' });
    expect(
      useSearchStore
        .getState()
        .filteredHits()
        .map((hit) => hit.file_path),
    ).toEqual(['/v/a.md']);
  });

  it('retries an empty answer while the vault index is not built', async () => {
    vi.useFakeTimers();
    useAppStore.setState({ searchIndexReadyVault: null });
    answers = [response([]), response([]), response(['/v/a.md'])];
    const running = useSearchStore.getState().search('kyoto');
    await vi.advanceTimersByTimeAsync(300 + 250 * 2);
    await running;
    expect(shell.invocations('cfp_recall')).toHaveLength(3);
    expect(useSearchStore.getState().filteredHits()).toHaveLength(1);
  });

  it('keeps five queries newest first, durably, and clears them durably', async () => {
    for (const query of ['a', 'b', 'c', 'a', 'd', 'e', 'f']) await useSearchStore.getState().addToHistory(query);
    expect(useSearchStore.getState().searchHistory).toEqual(['f', 'e', 'd', 'a', 'c']);
    expect(files.saved('quorvantis-config.json')![search_history_key]).toEqual(['f', 'e', 'd', 'a', 'c']);
    await useSearchStore.getState().clearSearchHistoryDurably();
    expect(files.saved('quorvantis-config.json')![search_history_key]).toEqual([]);
    await useSearchStore.getState().loadHistory();
    expect(useSearchStore.getState().searchHistory).toEqual([]);
  });

  it('a clear that does not reach the file is reported and the history stays shown', async () => {
    for (const query of ['a', 'b']) await useSearchStore.getState().addToHistory(query);
    // The file keeps its history whatever is written to that key.
    const stuck = {
      ...files.handlers,
      set: (args: { rid: string; key: string; value: unknown }) => (args.key === search_history_key ? null : files.handlers.set!(args)),
    };
    const deaf = { ...stuck, delete: (args: { rid: string; key: string }) => (args.key === search_history_key ? false : files.handlers.delete!(args)) };
    shell.restore();
    shell = installFakeShell({ services: { store: deaf } });
    forgetSettingsFile();
    await expect(useSearchStore.getState().clearSearchHistoryDurably()).rejects.toThrow('search-history-verification-failed');
    expect(useSearchStore.getState().searchHistory).toEqual(['b', 'a']);
  });

  it("sends the service's vector of the query when a key is set", async () => {
    vi.useFakeTimers();
    const fetched: string[] = [];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      fetched.push(`${url} ${String(init.body)}`);
      return new Response(JSON.stringify({ vector: [0.25, -0.5], model_id: 'm' }), { status: 200 });
    });
    // The index is still being built: the empty first answer is asked again, with the same vector.
    useAppStore.setState({ settings: { ...useAppStore.getState().settings, serverUrl: 'http://remote.test', apiKey: 'k' }, searchIndexReadyVault: null });
    answers = [response([]), response(['/v/harbour.png'])];
    try {
      const running = useSearchStore.getState().search('harbour screenshots');
      await vi.advanceTimersByTimeAsync(300 + 250);
      await running;
    } finally {
      vi.unstubAllGlobals();
    }
    expect(fetched).toEqual([expect.stringMatching(/^http:\/\/remote\.test\/api\/embedding\/embed_text \{"text":"harbour screenshots","purpose":"query"/)]);
    const sent = {
      request: { protocol_version: 'cfp/0.1', query: 'harbour screenshots', profiles: ['search_images'], limit: 50 },
      queryVector: [0.25, -0.5],
      vaultPath: '/v',
      timeoutSecs: 30,
    };
    expect(shell.invocations('cfp_recall')).toEqual([sent, sent]);
    expect(useSearchStore.getState()).toMatchObject({ modalityFilter: 'image', profiles: ['search_images'] });
  });

  const roots = { error_code: 'engine_unavailable', message: 'ZIR Odirodo roots are not initialized; refusing recall' };
  it.each([
    { name: 'a refusal while the private-folder roots load is retried', refusals: [roots, roots], error: null, calls: 3 },
    {
      name: 'another recall refusal ends the search with its code and message',
      refusals: [{ error_code: 'profile_not_found', message: 'no profile search_x' }],
      error: 'profile_not_found: no profile search_x',
      calls: 1,
    },
    { name: 'a thrown error shows its text', refusals: [new Error('bridge closed')], error: 'bridge closed', calls: 1 },
  ])('$name', async ({ refusals, error, calls }) => {
    vi.useFakeTimers();
    shell.restore();
    const pending: unknown[] = [...refusals];
    shell = installFakeShell({
      services: { store: files.handlers },
      commands: {
        cfp_recall: () => {
          const refusal = pending.shift();
          if (refusal !== undefined) throw refusal;
          return response(['/v/a.md']);
        },
      },
    });
    const running = useSearchStore.getState().search('kyoto harbour');
    await vi.advanceTimersByTimeAsync(300 + 250 * refusals.length);
    await running;
    expect(shell.invocations('cfp_recall')).toHaveLength(calls);
    expect(useSearchStore.getState().error).toBe(error);
    expect(useSearchStore.getState().filteredHits()).toHaveLength(error === null ? 1 : 0);
  });
});
