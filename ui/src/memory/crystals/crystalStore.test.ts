import { describe, expect, it } from 'vitest';
import { CrystalIndexPendingError, empty_snapshot, type CrystalCard, type CrystalSnapshot } from './crystalCards';
import { createCrystalStore, pending_retry_limit, pending_retry_ms } from './crystalStore';
import { crystalCard } from './crystalTestRows';

interface Pending {
  resolve(value: CrystalSnapshot): void;
  reject(err: unknown): void;
}

/** A store over hand-driven reads and a hand-driven timer. */
function harness(vault: string | null = '/v') {
  const env = {
    vault,
    reads: [] as Pending[],
    archiveReads: [] as { resolve(cards: CrystalCard[]): void; reject(err: unknown): void }[],
    timers: [] as { task: () => void; ms: number; cancelled: boolean }[],
    watched: 0,
  };
  const store = createCrystalStore({
    currentVault: () => env.vault,
    fetchSnapshot: () => new Promise((resolve, reject) => env.reads.push({ resolve, reject })),
    fetchArchived: () => new Promise((resolve, reject) => env.archiveReads.push({ resolve, reject })),
    schedule: (task, ms) => {
      const timer = { task, ms, cancelled: false };
      env.timers.push(timer);
      return () => (timer.cancelled = true);
    },
    ensureWatcher: () => (env.watched += 1),
  });
  /** Runs the one waiting timer. */
  const fire = () => {
    const live = env.timers.filter((timer) => !timer.cancelled);
    expect(live).toHaveLength(1);
    env.timers.length = 0;
    live[0]!.task();
  };
  return { env, store, fire };
}

const snapshotOf = (...titles: string[]): CrystalSnapshot => {
  const cards = titles.map((title) => crystalCard(`/v/${title}.md`, { title, createdAt: '2026-03-11' }));
  return { ...empty_snapshot, timeline: [{ label: 'today', crystals: cards }], stats: { total: cards.length, domains: 0, today: cards.length } };
};
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('load', () => {
  it('without a vault is an error, and installs the watcher all the same', async () => {
    const { env, store } = harness(null);
    await store.getState().load();
    expect(store.getState()).toMatchObject({ status: 'error', error: 'vault unavailable' });
    expect(env.watched).toBe(1);
  });

  it('keeps one flight per vault', async () => {
    const { env, store } = harness();
    const first = store.getState().load();
    const second = store.getState().load();
    expect(second).toBe(first);
    expect(env.reads).toHaveLength(1);
    expect(store.getState().status).toBe('loading');
    env.reads[0]!.resolve(snapshotOf('A'));
    await first;
    expect(store.getState()).toMatchObject({ status: 'ready', error: null, snapshotVaultPath: '/v', stats: { total: 1 } });
  });

  it('retries an empty index 25 times at 600 ms, staying "loading", then shows the pending message', async () => {
    const { env, store, fire } = harness();
    void store.getState().load();
    for (let attempt = 0; attempt <= pending_retry_limit; attempt += 1) {
      env.reads.shift()!.reject(new CrystalIndexPendingError('index empty (count=0)'));
      await settle();
      if (attempt < pending_retry_limit) {
        expect(store.getState().status).toBe('loading');
        expect(env.timers.map((timer) => timer.ms)).toEqual([pending_retry_ms]);
        fire();
      }
    }
    expect(env.timers).toEqual([]);
    expect(store.getState()).toMatchObject({ status: 'error', error: 'crystal index is not ready: index empty (count=0)' });
  });

  it('counts retries again from zero only after a success', async () => {
    const { env, store, fire } = harness();
    void store.getState().load();
    env.reads.shift()!.reject(new CrystalIndexPendingError('health unavailable'));
    await settle();
    fire();
    env.reads.shift()!.resolve(snapshotOf('A'));
    await settle();
    expect(store.getState().status).toBe('ready');
    // The snapshot stays on screen while the index is not ready: 25 more retries, then the message.
    for (let attempt = 0; attempt < pending_retry_limit; attempt += 1) {
      void store.getState().load();
      env.reads.shift()!.reject(new CrystalIndexPendingError('health unavailable'));
      await settle();
      expect(store.getState()).toMatchObject({ status: 'ready', stats: { total: 1 } });
    }
    void store.getState().load();
    env.reads.shift()!.reject(new CrystalIndexPendingError('health unavailable'));
    await settle();
    expect(store.getState()).toMatchObject({ status: 'error', error: 'crystal index is not ready: health unavailable', stats: { total: 1 } });
  });

  it('keeps the snapshot of this vault on screen while it reloads, and shows a failure beside it', async () => {
    const { env, store } = harness();
    void store.getState().load();
    env.reads.shift()!.resolve(snapshotOf('A', 'B'));
    await settle();
    void store.getState().load();
    expect(store.getState()).toMatchObject({ status: 'ready', stats: { total: 2 } });
    env.reads.shift()!.reject('read crystal query row failed: disk I/O error');
    await settle();
    expect(store.getState()).toMatchObject({ status: 'ready', error: 'read crystal query row failed: disk I/O error', stats: { total: 2 } });
  });

  it('shows a failure as an error when no snapshot is on screen', async () => {
    const { env, store } = harness();
    void store.getState().load();
    env.reads.shift()!.reject(new Error('unsupported crystal query sort: x'));
    await settle();
    expect(store.getState()).toMatchObject({ status: 'error', error: 'unsupported crystal query sort: x' });
  });

  it('clears the snapshot of another vault before loading, and drops a result that arrives after the vault changed', async () => {
    const { env, store } = harness();
    void store.getState().load();
    env.reads.shift()!.resolve(snapshotOf('A'));
    await settle();
    env.vault = '/w';
    void store.getState().load();
    expect(store.getState()).toMatchObject({ status: 'loading', snapshotVaultPath: null, stats: { total: 0 }, timeline: [] });
    env.vault = '/x';
    env.reads.shift()!.resolve(snapshotOf('W'));
    await settle();
    expect(store.getState()).toMatchObject({ status: 'loading', timeline: [] });
  });

  it('a newer load wins over an older one still running for the same vault after a reset', async () => {
    const { env, store } = harness();
    void store.getState().load();
    store.getState().reset();
    void store.getState().load();
    env.reads[1]!.resolve(snapshotOf('New'));
    await settle();
    env.reads[0]!.resolve(snapshotOf('Old', 'Older'));
    await settle();
    expect(store.getState().timeline[0]!.crystals.map((card) => card.title)).toEqual(['New']);
  });

  it('a reset cancels the waiting retry and starts from "loading" with everything empty', async () => {
    const { env, store } = harness();
    void store.getState().load();
    env.reads.shift()!.reject(new CrystalIndexPendingError('health unavailable'));
    await settle();
    store.getState().reset();
    expect(env.timers.every((timer) => timer.cancelled)).toBe(true);
    expect(store.getState()).toMatchObject({
      status: 'loading',
      error: null,
      islands: [],
      timeline: [],
      archived: [],
      stats: { total: 0, domains: 0, today: 0 },
    });
  });
});

describe('requestRefresh', () => {
  it('runs one more load after the running one', async () => {
    const { env, store } = harness();
    void store.getState().load();
    store.getState().requestRefresh();
    expect(env.reads).toHaveLength(1);
    env.reads.shift()!.resolve(snapshotOf('A'));
    await settle();
    expect(env.reads).toHaveLength(1);
  });
});

describe('loadArchived', () => {
  it('without a vault is an empty, idle list', async () => {
    const { store } = harness(null);
    await store.getState().loadArchived();
    expect(store.getState()).toMatchObject({ archived: [], archivedStatus: 'idle' });
  });

  it.each([
    ['private folders not ready stay "loading"', 'ZIR Odirodo roots are not initialized; refusing recall', 'loading', null],
    ['another failure is an error', 'Crystal index not opened', 'error', 'Crystal index not opened'],
  ])('%s', async (_name, failure, status, error) => {
    const { env, store } = harness();
    const loading = store.getState().loadArchived();
    expect(store.getState().archivedStatus).toBe('loading');
    env.archiveReads[0]!.reject(failure);
    await loading;
    expect(store.getState()).toMatchObject({ archivedStatus: status, error });
  });

  it('shows the cards of the vault it was asked for', async () => {
    const { env, store } = harness();
    const loading = store.getState().loadArchived();
    env.archiveReads[0]!.resolve([crystalCard('/v/old.md')]);
    await loading;
    expect(store.getState()).toMatchObject({ archivedStatus: 'ready', archived: [{ filePath: '/v/old.md' }] });
  });
});
