import { describe, expect, it } from 'vitest';
import { LocalStorageFacetPendingRunStore, facetPendingStoreKey } from '.';
import { MemoryStorage } from './facetCreateFixtures';

const runA = 'fac_run_11111111-2222-4333-8444-555555555555';
const runB = 'fac_run_66666666-7777-4888-9999-aaaaaaaaaaaa';

describe('pending run store', () => {
  it('keys the store by the FNV-1a hash of the root, the same for both separators', () => {
    expect(facetPendingStoreKey('')).toBe('quorvantis.facet.pending.v0.1.811c9dc5');
    expect(facetPendingStoreKey('a')).toBe('quorvantis.facet.pending.v0.1.e40c292c');
    expect(facetPendingStoreKey('C:\\Users\\me\\vault')).toBe(facetPendingStoreKey('C:/Users/me/vault'));
    expect(facetPendingStoreKey('/vault/ü')).not.toBe(facetPendingStoreKey('/vault/u'));
  });

  it('replaces the entry of a run and places it last; removes by run id', () => {
    const store = new LocalStorageFacetPendingRunStore('/vault', new MemoryStorage());
    store.save({ runId: runA, taskId: 't1', lastSeq: 0 });
    store.save({ runId: runB, taskId: 't2', lastSeq: 0 });
    store.save({ runId: runA, taskId: 't1', lastSeq: 7 });
    expect(store.load()).toEqual([
      { runId: runB, taskId: 't2', lastSeq: 0 },
      { runId: runA, taskId: 't1', lastSeq: 7 },
    ]);
    store.remove(runB);
    expect(store.load()).toEqual([{ runId: runA, taskId: 't1', lastSeq: 7 }]);
  });

  it.each([
    ['{', 'invalid JSON'],
    ['{}', 'root must be an array'],
    [JSON.stringify([{ runId: 'run-1', taskId: 't', lastSeq: 0 }]), 'invalid pending entry'],
    [JSON.stringify([{ runId: runA, taskId: '  ', lastSeq: 0 }]), 'invalid pending entry'],
    [JSON.stringify([{ runId: runA, taskId: 't', lastSeq: -1 }]), 'invalid pending entry'],
    [JSON.stringify([{ runId: runA, taskId: 't', lastSeq: 1.5 }]), 'invalid pending entry'],
    [
      JSON.stringify([
        { runId: runA, taskId: 't', lastSeq: 0 },
        { runId: runA.toUpperCase().replace('FAC_RUN_', 'fac_run_'), taskId: 'u', lastSeq: 1 },
      ]),
      'duplicate run identity',
    ],
  ])('a stored %s is corrupt: %s', (text, why) => {
    const storage = new MemoryStorage();
    const store = new LocalStorageFacetPendingRunStore('/vault', storage);
    storage.setItem(store.key, text);
    expect(() => store.load()).toThrow(`FACET_PENDING_STORE_CORRUPT: ${why}`);
  });
});
