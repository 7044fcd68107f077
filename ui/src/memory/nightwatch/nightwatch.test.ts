import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialAppData, installFakeShell, useAppStore, type CrystalIndexEntry, type FakeCommandHandlers } from '../../shell';
import { memoryFs } from '../fakeVaultFiles';
import { clearSanctumRoots, setSanctumRoots } from '../sanctumSet';
import { ShellCoreAdapter } from '../crystallize/ShellCoreAdapter';
import { connectCrystals } from './connectCrystals';
import { createConnectionDiscovery, discoveryPage, MIN_INTERVAL_MS, shouldDiscover } from './connectionDiscovery';
import { isWatched, mergePairKeys, pairKey, type DiscoveryState } from './nightwatchFiles';

let restore: (() => void) | null = null;
const healthy = { bootstrapped: true, db_path: '/d', count: 2, integrity_seal: 's', logic_version_stale: false };
function shell(commands: FakeCommandHandlers, fs: ReturnType<typeof memoryFs>) {
  const fake = installFakeShell({ commands: { crystal_index_open_vault: () => healthy, ...commands }, services: { fs: fs.handlers } });
  restore = fake.restore;
  return fake;
}

const crystal = (name: string, connections: string[] = []): CrystalIndexEntry => ({
  file_path: `/V/QUORVANTIS/crystals/${name}.md`,
  revision_marker: 'sha256:0',
  crystal_type: 'crystal',
  status: 'active',
  confidence: 0.5,
  domain: [],
  connections,
  quor_id: name,
  lineage_parents: [],
  title: name,
  created_at: '',
  updated_at: '',
  lineage_source: '',
  original_file: '',
  origin_source: '',
});

beforeEach(() => {
  useAppStore.setState({
    ...initialAppData(),
    vaultPath: '/V',
    settings: { ...initialAppData().settings, apiKey: 'k', serverUrl: 'https://remote.test', outputLanguage: '' },
  });
  setSanctumRoots(['/V/Private'], '/V');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  restore?.();
  clearSanctumRoots();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('pair keys and ledgers', () => {
  it.each([
    ['order does not count', ['a/x.md', 'b/y.md'], ['y.md', 'x.md']],
    ['folders do not count', ['a/x.md', 'b/y.md'], ['c/x.md', 'y']],
    ['".md" in any case', ['x.MD', 'y.md'], ['x', 'y']],
  ])('%s', (_name, one, other) => expect(pairKey(one[0]!, one[1]!)).toBe(pairKey(other[0]!, other[1]!)));

  it('joins the sorted names with NUL', () => expect(pairKey('b.md', 'a.md')).toBe('a\u0000b'));

  it('merging keeps the order, skips duplicates and keeps the last 20,000', () => {
    expect(mergePairKeys(['a', 'b'], ['b', 'c', 'c'])).toEqual(['a', 'b', 'c']);
    const full = Array.from({ length: 20_000 }, (_, i) => `k${i}`);
    const merged = mergePairKeys(full, ['new']);
    expect(merged).toHaveLength(20_000);
    expect(merged[0]).toBe('k1');
    expect(merged.at(-1)).toBe('new');
  });

  it.each([
    ['the folder itself', 'Notes', true],
    ['a note below it', '/V/Notes/a.md', true],
    ['a folder that only starts alike', '/V/Notes2/a.md', false],
    ['elsewhere', '/V/Other/a.md', false],
  ])('isWatched: %s', (_name, path, expected) => expect(isWatched({ version: 1, folders: ['Notes/'] }, '/V', path)).toBe(expected));
});

describe('shouldDiscover and the page walk', () => {
  const state = (over: Partial<DiscoveryState>): DiscoveryState => ({ lastRunAt: 0, lastCrystalCount: 10, nextOffset: 0, lastWasCapped: false, ...over });
  const later = MIN_INTERVAL_MS + 1;

  it.each([
    ['no watched folder', 0, 50, null, later, 'passive', false],
    ['one crystal', 1, 1, null, later, 'passive', false],
    ['two crystals and no state', 1, 2, null, 0, 'passive', true],
    ['inside the 6 hours', 1, 50, state({ lastRunAt: 1 }), MIN_INTERVAL_MS, 'passive', false],
    ['after a new crystal, 10 minutes are enough', 1, 50, state({ lastRunAt: 0 }), 600_000, 'crystal-added', true],
    ['no new crystal', 1, 10, state({}), later, 'passive', false],
    ['more crystals', 1, 11, state({}), later, 'passive', true],
    ['a capped run goes on', 1, 10, state({ lastWasCapped: true }), later, 'passive', true],
    ['a page walk goes on', 1, 10, state({ nextOffset: 400 }), later, 'passive', true],
  ] as const)('%s', (_name, folders, count, saved, now, trigger, expected) => expect(shouldDiscover(folders, count, saved, now, trigger)).toBe(expected));

  it('walks 900 crystals at offsets 0, 400, 800, after which the next offset is 0 again', () => {
    const offsets: number[] = [];
    let saved: DiscoveryState | null = null;
    let now = 0;
    for (let run = 0; run < 3; run += 1) {
      now += MIN_INTERVAL_MS;
      expect(shouldDiscover(1, 900, saved, now, 'passive')).toBe(true);
      const { offset, next } = discoveryPage(saved, 900);
      offsets.push(offset);
      saved = { lastRunAt: now, lastCrystalCount: 900, nextOffset: next, lastWasCapped: false };
    }
    expect(offsets).toEqual([0, 400, 800]);
    expect(saved?.nextOffset).toBe(0);
  });
});

describe('connection discovery', () => {
  const context = (over: Partial<Parameters<typeof createConnectionDiscovery>[0]> = {}) =>
    createConnectionDiscovery({
      vaultPath: () => useAppStore.getState().vaultPath,
      settings: () => useAppStore.getState().settings,
      now: () => MIN_INTERVAL_MS * 3,
      watchedFolders: async () => ({ version: 1, folders: ['QUORVANTIS'] }),
      setScanning: () => {},
      onProposed: () => {},
      ...over,
    });

  it('posts only pairs that are not linked, asked, rejected or private, and records them as asked', async () => {
    const asked = JSON.stringify([pairKey('c.md', 'd.md')]);
    const fs = memoryFs({
      '/V/.quorvantis/nightwatch/asked_pairs.json': asked,
      '/V/.quorvantis/nightwatch/rejected_pairs.json': JSON.stringify([pairKey('e', 'f')]),
    });
    const secret = { ...crystal('s'), file_path: '/V/Private/s.md' };
    const crystals = [crystal('a'), crystal('b'), crystal('c'), crystal('d'), crystal('e'), crystal('f'), crystal('g', ['h']), crystal('h'), secret];
    const pairs = [
      ['a', 'b'],
      ['c', 'd'],
      ['e', 'f'],
      ['g', 'h'],
    ].map(([x, y]) => ({ a: `/V/QUORVANTIS/crystals/${x}.md`, b: `/V/QUORVANTIS/crystals/${y}.md`, score: 0.9 }));
    pairs.push({ a: '/V/QUORVANTIS/crystals/a.md', b: '/V/Private/s.md', score: 0.99 });
    const fake = shell({ crystal_index_query: () => crystals, embedding_pairwise_top: () => pairs }, fs);
    const posted: unknown[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (_url: string, init: RequestInit) => {
        posted.push(JSON.parse(String(init.body)));
        return new Response(JSON.stringify({ proposed: 1, judged: 1 }), { status: 200 });
      }),
    );
    expect(await context().runConnectionDiscovery(0)).toEqual({ crystals: 9, candidates: 1, proposed: 1 });
    expect(fake.invocations('embedding_pairwise_top')[0]!.filePaths).not.toContain('/V/Private/s.md');
    expect(posted).toEqual([
      {
        candidates: [{ a_path: '/V/QUORVANTIS/crystals/a.md', a_title: 'a', b_path: '/V/QUORVANTIS/crystals/b.md', b_title: 'b' }],
        output_language: 'en',
      },
    ]);
    expect(JSON.parse(fs.files.get('/V/.quorvantis/nightwatch/asked_pairs.json')!)).toEqual([pairKey('c', 'd'), pairKey('a', 'b')]);
  });

  it('a failed post leaves the asked ledger as it was', async () => {
    const fs = memoryFs();
    shell(
      {
        crystal_index_query: () => [crystal('a'), crystal('b')],
        embedding_pairwise_top: () => [{ a: crystal('a').file_path, b: crystal('b').file_path, score: 0.8 }],
      },
      fs,
    );
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('down', { status: 503 })),
    );
    expect(await context().runConnectionDiscovery(0)).toEqual({ crystals: 2, candidates: 1, proposed: 0 });
    expect(fs.files.has('/V/.quorvantis/nightwatch/asked_pairs.json')).toBe(false);
  });

  it.each([
    ['with no state before, the state file is removed again', null],
    ['with an earlier state, that state comes back', { lastRunAt: 5, lastCrystalCount: 1, nextOffset: 0, lastWasCapped: false }],
  ])('a run over crystals without vectors answers notIndexed and puts the schedule back: %s', async (_name, before) => {
    const fs = memoryFs(before ? { '/V/.quorvantis/nightwatch/discovery_state.json': JSON.stringify(before) } : {});
    shell(
      {
        crystal_index_stats: () => ({ total: 2, domains: 0, today: 2 }),
        crystal_index_query: () => [crystal('a'), crystal('b')],
        embedding_pairwise_top: () => [],
        embedding_get_vector: () => null,
      },
      fs,
    );
    expect(await context().maybeRunConnectionDiscovery()).toEqual({ crystals: 2, candidates: 0, proposed: 0, notIndexed: true });
    const file = fs.files.get('/V/.quorvantis/nightwatch/discovery_state.json');
    expect(file === undefined ? null : JSON.parse(file)).toEqual(before);
  });

  it('a run that finds indexed crystals but no pair keeps its new state', async () => {
    const fs = memoryFs();
    shell(
      {
        crystal_index_stats: () => ({ total: 2, domains: 0, today: 2 }),
        crystal_index_query: () => [crystal('a'), crystal('b')],
        embedding_pairwise_top: () => [],
        embedding_get_vector: () => [0.1],
      },
      fs,
    );
    expect(await context().maybeRunConnectionDiscovery()).toEqual({ crystals: 2, candidates: 0, proposed: 0 });
    expect(JSON.parse(fs.files.get('/V/.quorvantis/nightwatch/discovery_state.json')!)).toEqual({
      lastRunAt: MIN_INTERVAL_MS * 3,
      lastCrystalCount: 2,
      nextOffset: 0,
      lastWasCapped: false,
    });
  });
});

describe('connectCrystals', () => {
  const note = (id: string, connections: string[] = []) =>
    `---\nid: ${id}\ntype: crystal\nquor:connections: ${JSON.stringify(connections)}\n---\nBody of ${id}\n`;
  const a = 'QUORVANTIS/crystals/A.md';
  const b = 'QUORVANTIS/crystals/B.md';

  async function adapterOver(fs: ReturnType<typeof memoryFs>) {
    shell({}, fs);
    const adapter = new ShellCoreAdapter('/V');
    await adapter.init();
    return adapter;
  }

  it('writes neither note when the validator refuses the second', async () => {
    const fs = memoryFs({ [`/V/${a}`]: note('a'), [`/V/${b}`]: note('b') });
    const adapter = await adapterOver(fs);
    const validate = vi.fn(async (markdown: string) => (markdown.includes('id: b') ? { ok: false, error: 'no' } : { ok: true }));
    await expect(connectCrystals(adapter, a, b, validate)).rejects.toThrow('CRYSTAL_FORMAT_LEGACY');
    expect(validate).toHaveBeenCalledTimes(2);
    expect(fs.files.get(`/V/${a}`)).toBe(note('a'));
    expect(fs.files.get(`/V/${b}`)).toBe(note('b'));
  });

  it('links both notes, and writes only the one that does not list the other yet', async () => {
    const fs = memoryFs({ [`/V/${a}`]: note('a'), [`/V/${b}`]: note('b', ['A']) });
    const adapter = await adapterOver(fs);
    expect(await connectCrystals(adapter, a, b, async () => ({ ok: true }))).toEqual({ status: 'connected', written: [a] });
    expect(fs.files.get(`/V/${a}`)).toContain('quor:connections:\n  - B\n');
    expect(fs.files.get(`/V/${a}`)).toContain('Body of a');
    expect(fs.files.get(`/V/${b}`)).toBe(note('b', ['A']));
  });

  it.each([
    ['a missing path', a, '', 'connectCrystals requires both paths'],
    ['the same crystal', a, a, 'A crystal cannot connect to itself'],
    ['a private crystal', a, 'Private/C.md', 'Sanctum crystals cannot be connected — their content must not leave the device'],
  ])('refuses %s', async (_name, one, other, message) => {
    const adapter = await adapterOver(memoryFs({ [`/V/${a}`]: note('a') }));
    await expect(connectCrystals(adapter, one, other, async () => ({ ok: true }))).rejects.toThrow(message);
  });
});

describe('the inbox without an API key', () => {
  it('says the key is missing instead of loading for good, and asks the service nothing', async () => {
    vi.stubGlobal('window', { addEventListener: () => undefined });
    vi.stubGlobal('document', { addEventListener: () => undefined, visibilityState: 'visible' });
    const timer = vi.spyOn(globalThis, 'setInterval').mockImplementation(() => 0 as unknown as ReturnType<typeof setInterval>);
    const fetched = vi.fn();
    vi.stubGlobal('fetch', fetched);
    useAppStore.setState({ settings: { ...useAppStore.getState().settings, apiKey: '' } });
    const { openNightwatchInbox, resetNightwatch } = await import('./NightwatchService');
    const { useNightwatchStore } = await import('./nightwatchStore');
    resetNightwatch();
    openNightwatchInbox();
    await vi.waitFor(() => expect(useNightwatchStore.getState()).toMatchObject({ inboxOpen: true, status: 'ready', keyMissing: true }));
    expect(fetched).not.toHaveBeenCalled();
    // The next drain with a key clears the notice.
    useNightwatchStore.getState().ingest([]);
    expect(useNightwatchStore.getState().keyMissing).toBe(false);
    timer.mockRestore();
    resetNightwatch();
  });
});
