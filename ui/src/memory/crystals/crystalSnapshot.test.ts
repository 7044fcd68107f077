import { describe, expect, it } from 'vitest';
import type { CrystalIndexEntry, CrystalIndexHealth, CrystalQuery } from '../../shell';
import { CrystalIndexPendingError } from './crystalCards';
import { fetchArchivedCrystals, fetchCrystalSnapshot, readResonanceToday, type CrystalInvoke } from './crystalSnapshot';
import { crystalRow } from './crystalTestRows';

const now = new Date(2026, 2, 11, 15, 0);
const healthy: CrystalIndexHealth = { bootstrapped: true, db_path: '/d/index.db', count: 3, integrity_seal: 'seal', logic_version_stale: false };

interface FakeIndex {
  readonly rows: readonly CrystalIndexEntry[];
  readonly health?: () => unknown;
  readonly summary?: () => unknown;
  readonly queries: CrystalQuery[];
}

/** A crystal index over `rows`: the query filters by status, type and domain and pages like the core. */
function fakeIndex(
  rows: readonly CrystalIndexEntry[],
  overrides: Partial<Pick<FakeIndex, 'health' | 'summary'>> = {},
): { call: CrystalInvoke; index: FakeIndex } {
  const index: FakeIndex = { rows, queries: [], ...overrides };
  const call = (async (cmd: string, args?: { q?: CrystalQuery; todayIsoPrefix?: string }) => {
    if (cmd === 'crystal_index_health') return index.health ? index.health() : healthy;
    if (cmd === 'crystal_index_domain_summary') {
      if (index.summary) return index.summary();
      const counts = new Map<string, number>();
      for (const row of rows) for (const domain of new Set(row.domain)) counts.set(domain, (counts.get(domain) ?? 0) + 1);
      return [...counts];
    }
    if (cmd === 'crystal_index_stats') return { total: 99, domains: 99, today: 99 };
    if (cmd === 'crystal_index_query') {
      const q = args!.q!;
      index.queries.push(q);
      const kept = rows.filter(
        (row) =>
          (!q.status?.length || q.status.includes(row.status)) &&
          (!q.crystal_type?.length || q.crystal_type.includes(row.crystal_type)) &&
          (!q.domain?.length || q.domain.some((domain) => row.domain.includes(domain))),
      );
      return kept.slice(q.offset ?? 0, (q.offset ?? 0) + (q.limit ?? 500));
    }
    throw `Command ${cmd} not found`;
  }) as unknown as CrystalInvoke;
  return { call, index };
}

const options = (call: CrystalInvoke, privateRows = false) => ({ invoke: call, now, readResonance: async () => 2, privateRowsPossible: () => privateRows });

describe('fetchCrystalSnapshot', () => {
  it('builds islands, timeline and counters from the visible crystals of the vault', async () => {
    const rows = [
      crystalRow({ file_path: '/v/c/a.md', title: 'A', domain: ['ai', 'sea'], created_at: '2026-03-11T10:00:00', status: 'crystallized', confidence: 0.9 }),
      crystalRow({ file_path: '/v/c/b.md', title: 'B', domain: ['ai'], created_at: '2026-03-02', confidence: 0.4 }),
      crystalRow({ file_path: '/v/c/undated.md', title: 'U', domain: ['ai'], created_at: 'soon' }),
      crystalRow({ file_path: '/v/c/gone.md', domain: ['old'], status: 'archived' }),
      crystalRow({ file_path: '/v/c/iso.md', domain: ['ai'], crystal_type: 'isotope' }),
      crystalRow({ file_path: '/elsewhere/x.md', domain: ['ai'] }),
    ];
    const { call } = fakeIndex(rows);
    const snapshot = await fetchCrystalSnapshot('/v', options(call));
    expect(snapshot.islands.map((island) => [island.domain, island.count, island.crystals.map((card) => `${card.title}@${card.domain}`)])).toEqual([
      ['ai', 3, ['A@ai', 'B@ai', 'U@ai']],
      ['sea', 1, ['A@sea']],
    ]);
    expect(snapshot.timeline.map((group) => [group.label, group.crystals.map((card) => card.title)])).toEqual([
      ['today', ['A']],
      ['this_month', ['B']],
    ]);
    expect(snapshot.stats).toEqual({ total: 3, domains: 2, today: 1 });
    expect(snapshot.resonanceToday).toBe(2);
    const [a, b] = snapshot.timeline.flatMap((group) => group.crystals);
    expect([a!.stat, a!.low, b!.stat, b!.low]).toEqual(['CRYSTAL', false, 'ACTIVE', true]);
  });

  it.each([
    ['499 rows take one page', 499, false, 1],
    ['exactly 500 rows take two pages, the second empty', 500, false, 2],
    ['1001 rows take three pages', 1001, false, 3],
    ['with private folders a short page is followed by one more', 3, true, 2],
  ])('%s', async (_name, count, privateRows, pages) => {
    const rows = Array.from({ length: count }, (_, idx) => crystalRow({ file_path: `/v/c/${String(idx).padStart(5, '0')}.md`, created_at: '2026-03-11' }));
    const { call, index } = fakeIndex(rows, { summary: () => [] });
    const snapshot = await fetchCrystalSnapshot('/v', options(call, privateRows));
    expect(snapshot.stats.total).toBe(count);
    expect(index.queries.map((q) => q.offset)).toEqual(Array.from({ length: pages }, (_, idx) => idx * 500));
    expect(index.queries.every((q) => q.limit === 500 && q.sort === 'created_desc')).toBe(true);
  });

  it('asks for the domains’ pages while the visible crystals are still being paged', async () => {
    const rows = Array.from({ length: 600 }, (_, idx) => crystalRow({ file_path: `/v/c/${String(idx).padStart(5, '0')}.md`, domain: ['ai'] }));
    const { call: plain, index } = fakeIndex(rows);
    let domainAsked: () => void = () => undefined;
    const domainQuery = new Promise<void>((done) => (domainAsked = done));
    let domainsBeforeLastPage: number | null = null;
    const call = (async (cmd: string, args?: { q?: CrystalQuery }) => {
      const q = args?.q;
      if (q?.domain) domainAsked();
      // The visible paging's last page waits for a domain's query, or gives up after a while.
      if (cmd === 'crystal_index_query' && !q?.domain && q?.offset === 500) {
        await Promise.race([domainQuery, new Promise((done) => setTimeout(done, 50))]);
        domainsBeforeLastPage = index.queries.filter((asked) => asked.domain).length;
      }
      return (plain as unknown as (cmd: string, args?: unknown) => Promise<unknown>)(cmd, args);
    }) as unknown as CrystalInvoke;
    const snapshot = await fetchCrystalSnapshot('/v', options(call));
    expect(domainsBeforeLastPage).toBeGreaterThan(0);
    expect(snapshot.islands.map((island) => [island.domain, island.count])).toEqual([['ai', 600]]);
    expect(snapshot.stats.total).toBe(600);
  });

  it.each([
    ['a failing health check', () => Promise.reject('Crystal index not opened'), 'Crystal index not opened'],
    ['no health answer', () => null, 'health unavailable'],
    ['an empty index', () => ({ ...healthy, count: 0 }), 'index empty (count=0)'],
  ])('waits on %s', async (_name, health, reason) => {
    const { call, index } = fakeIndex([], { health });
    const failure = await fetchCrystalSnapshot('/v', options(call)).catch((err: unknown) => err);
    expect(failure).toBeInstanceOf(CrystalIndexPendingError);
    expect((failure as CrystalIndexPendingError).reason).toBe(reason);
    expect((failure as Error).message).toBe(`crystal index is not ready: ${reason}`);
    expect(index.queries).toEqual([]);
  });

  it.each([
    ['the views’ own wording', 'Sanctum roots are not ready'],
    ['the registry’s refusal', 'ZIR Odirodo roots are not initialized; refusing recall'],
    ['a refusal for another vault', 'ZIR Odirodo roots belong to /w, not /v; refusing cross-vault recall'],
  ])('takes %s as private folders not ready yet', async (_name, text) => {
    const { call } = fakeIndex([crystalRow({ file_path: '/v/a.md' })], { summary: () => Promise.reject(text) });
    const failure = await fetchCrystalSnapshot('/v', options(call)).catch((err: unknown) => err);
    expect(failure).toBeInstanceOf(CrystalIndexPendingError);
    expect((failure as Error).message).toBe('crystal index is not ready: sanctum roots not ready');
  });

  it('raises any other failure unchanged', async () => {
    const { call } = fakeIndex([crystalRow({ file_path: '/v/a.md' })], {
      summary: () => Promise.reject('read domain summary(filtered) row failed: disk I/O error'),
    });
    await expect(fetchCrystalSnapshot('/v', options(call))).rejects.toBe('read domain summary(filtered) row failed: disk I/O error');
  });
});

describe('fetchArchivedCrystals', () => {
  it('lists the archived crystals with their first domain', async () => {
    const { call, index } = fakeIndex([
      crystalRow({ file_path: '/v/a.md', status: 'archived', domain: ['sea', 'ai'] }),
      crystalRow({ file_path: '/v/b.md', status: 'archived' }),
      crystalRow({ file_path: '/v/c.md' }),
    ]);
    const cards = await fetchArchivedCrystals('/v', { invoke: call, privateRowsPossible: () => false });
    expect(cards.map((card) => [card.filePath, card.domain])).toEqual([
      ['/v/a.md', 'sea'],
      ['/v/b.md', ''],
    ]);
    expect(index.queries[0]).toMatchObject({ crystal_type: ['crystal'], status: ['archived'], sort: 'created_desc', offset: 0, limit: 500 });
  });
});

describe('readResonanceToday', () => {
  const trait = (log: string) => `---\ntype: isotope\nisotope:resonance_log:\n${log}\n---\nbody\n`;
  it('counts the logged resonances of today across the trait notes; what cannot be read counts nothing', async () => {
    const files: Record<string, string> = {
      '/v/.quorvantis/isotopes/a.md': trait('  - ts: 2026-03-11T09:00:00\n  - ts: 2026-03-10T09:00:00\n  - ts: "2026-03-11"\n  - plain text'),
      '/v/.quorvantis/isotopes/b.md': trait('  - ts: 2026-03-11T23:00:00\n  - when: 2026-03-11T09:00:00'),
      '/v/.quorvantis/isotopes/broken.md': '---\n: : :\n---\n',
      '/v/.quorvantis/isotopes/a.vec': 'binary',
    };
    const count = await readResonanceToday('/v', now, {
      readDir: async () => [
        ...Object.keys(files).map((path) => ({ name: path.slice(path.lastIndexOf('/') + 1), isDirectory: false })),
        { name: 'missing.md', isDirectory: false },
        { name: 'sub.md', isDirectory: true },
      ],
      readText: async (path) => {
        const text = files[path];
        if (text === undefined) throw new Error('gone');
        return text;
      },
    });
    expect(count).toBe(3);
  });

  it('counts nothing without the folder', async () => {
    expect(
      await readResonanceToday('/v', now, {
        readDir: () => Promise.reject(new Error('no such folder')),
        readText: () => Promise.reject(new Error('unused')),
      }),
    ).toBe(0);
  });
});
