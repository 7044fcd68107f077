// The crystal store: the Radiza Devu's snapshot of the open vault (islands, timeline, counters,
// today's resonances) and its archive list, with the load that keeps them current.
//
// States of `status`: "idle" (nothing asked yet) → "loading" (a load runs, or waits for the index)
// → "ready" | "error". A load of the vault whose snapshot is on screen keeps it there ("ready")
// while it runs; a load for another vault clears it first.
//
// Rules the load keeps:
//   1. One flight per vault: a second `load` of the same vault answers the running one's promise.
//   2. Every load raises the generation; a result of an older generation, or one that arrives
//      after the vault changed, is dropped.
//   3. "Not ready yet" (`CrystalIndexPendingError`) is tried again 600 ms later, at most 25 times
//      in a row; the count starts again only after a success (or at a vault's reset).
//   4. At most one retry waits at a time: a new load cancels the waiting one.
//
// The store does no I/O itself: it is built over the reads and the timer it is given, so the
// rules above can be driven step by step.

import { create } from 'zustand';
import { CrystalIndexPendingError, empty_stats, failureText, isSanctumRootsFailure, type CrystalCard, type CrystalSnapshot } from './crystalCards';
import { patchCardConfidence, pruneArchived, pruneCrystalSnapshot, reassignCrystalDomains } from './crystalSnapshotEdits';

export const pending_retry_ms = 600;
export const pending_retry_limit = 25;

export type CrystalStatus = 'idle' | 'loading' | 'ready' | 'error';

export interface CrystalStoreData extends CrystalSnapshot {
  readonly status: CrystalStatus;
  readonly error: string | null;
  /** The vault the snapshot fields belong to; null when they are empty. */
  readonly snapshotVaultPath: string | null;
  readonly archived: readonly CrystalCard[];
  readonly archivedStatus: CrystalStatus;
}

export interface CrystalStoreState extends CrystalStoreData {
  /** Builds or refreshes the snapshot of the open vault; never rejects. */
  load(): Promise<void>;
  /** Loads the archive list of the open vault; never rejects. */
  loadArchived(): Promise<void>;
  /** A load after the running one of the open vault, or at once when none runs. */
  requestRefresh(): void;
  /** The card's confidence and weak marking, in islands and timeline. */
  patchConfidence(path: string, value: number): void;
  /** The crystals left the snapshot (archived, deleted). */
  removeCrystals(paths: readonly string[]): void;
  /** The crystal left the archive (restored). */
  removeArchived(path: string): void;
  reassignDomains(path: string, domains: readonly string[]): void;
  /** The vault changed: "loading", everything empty, no load or retry of the old vault continues. */
  reset(): void;
}

export interface CrystalStoreDeps {
  currentVault(): string | null;
  fetchSnapshot(vaultPath: string): Promise<CrystalSnapshot>;
  fetchArchived(vaultPath: string): Promise<CrystalCard[]>;
  /** Runs `task` after `ms`; answers the function that cancels it. */
  schedule(task: () => void, ms: number): () => void;
  /** Called at every load: makes sure the refresh triggers are installed. */
  ensureWatcher(): void;
}

const empty_view = { islands: [], timeline: [], stats: empty_stats, resonanceToday: 0, snapshotVaultPath: null } as const;

export const initial_crystal_data: CrystalStoreData = { status: 'idle', error: null, ...empty_view, archived: [], archivedStatus: 'idle' };

export function createCrystalStore(deps: CrystalStoreDeps) {
  const flights = new Map<string, Promise<void>>();
  let generation = 0;
  let archiveGeneration = 0;
  let retries = 0;
  let cancelRetry: (() => void) | null = null;

  const stopRetry = () => {
    cancelRetry?.();
    cancelRetry = null;
  };

  return create<CrystalStoreState>()((set, get) => {
    async function run(vault: string, gen: number, keep: boolean): Promise<void> {
      try {
        const snapshot = await deps.fetchSnapshot(vault);
        if (gen !== generation || deps.currentVault() !== vault) return;
        set({ ...snapshot, snapshotVaultPath: vault, status: 'ready', error: null });
        retries = 0;
      } catch (err) {
        if (gen !== generation || deps.currentVault() !== vault) return;
        if (err instanceof CrystalIndexPendingError) {
          if (!keep) set({ status: 'loading' });
          if (retries < pending_retry_limit) {
            retries += 1;
            cancelRetry = deps.schedule(() => {
              cancelRetry = null;
              if (deps.currentVault() === vault) void get().load();
            }, pending_retry_ms);
          } else {
            set({ status: 'error', error: err.message });
          }
          return;
        }
        const message = failureText(err);
        set(keep ? { status: 'ready', error: message } : { status: 'error', error: message });
      }
    }

    return {
      ...initial_crystal_data,

      load() {
        deps.ensureWatcher();
        const vault = deps.currentVault();
        if (vault === null) {
          set({ status: 'error', error: 'vault unavailable' });
          return Promise.resolve();
        }
        const running = flights.get(vault);
        if (running) return running;
        generation += 1;
        stopRetry();
        const state = get();
        const keep = state.status === 'ready' && state.snapshotVaultPath === vault;
        if (state.snapshotVaultPath !== null && state.snapshotVaultPath !== vault) set({ ...empty_view });
        if (!keep) set({ status: 'loading' });
        const flight = run(vault, generation, keep).finally(() => {
          if (flights.get(vault) === flight) flights.delete(vault);
        });
        flights.set(vault, flight);
        return flight;
      },

      async loadArchived() {
        const vault = deps.currentVault();
        if (vault === null) {
          set({ archived: [], archivedStatus: 'idle' });
          return;
        }
        archiveGeneration += 1;
        const gen = archiveGeneration;
        set({ archivedStatus: 'loading' });
        try {
          const cards = await deps.fetchArchived(vault);
          if (gen !== archiveGeneration || deps.currentVault() !== vault) return;
          set({ archived: cards, archivedStatus: 'ready' });
        } catch (err) {
          if (gen !== archiveGeneration || deps.currentVault() !== vault) return;
          const message = failureText(err);
          // Not ready yet: the list stays "loading" until it is asked for again.
          if (isSanctumRootsFailure(message)) return;
          set({ archivedStatus: 'error', error: message });
        }
      },

      requestRefresh() {
        const vault = deps.currentVault();
        if (vault === null) return;
        const running = flights.get(vault);
        if (running) void running.then(() => get().load());
        else void get().load();
      },

      patchConfidence: (path, value) => set((state) => patchCardConfidence(state, path, value)),
      removeCrystals: (paths) => set((state) => pruneCrystalSnapshot(state, paths)),
      removeArchived: (path) => set((state) => pruneArchived(state, path)),
      reassignDomains: (path, domains) => set((state) => reassignCrystalDomains(state, path, domains)),

      reset() {
        generation += 1;
        archiveGeneration += 1;
        retries = 0;
        stopRetry();
        flights.clear();
        set({ ...initial_crystal_data, status: 'loading' });
      },
    };
  });
}

export type CrystalStore = ReturnType<typeof createCrystalStore>;
