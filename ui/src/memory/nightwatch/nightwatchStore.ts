// Zidov Ovodo's inbox state: the proposals the service made, which ones are being endorsed,
// the last rejection that can still be undone, and whether a discovery run is scanning. Reset
// whenever the open vault changes, so one vault's proposals never show for another.

import { create } from 'zustand';

export interface NightwatchProposal {
  readonly resultId: string;
  readonly kind: 'connection' | 'crystal';
  readonly title: string;
  readonly summary: string;
  readonly domain: readonly string[];
  readonly confidence: number;
  readonly source: string;
  /** Absolute, re-anchored to the open vault. */
  readonly sourcePath: string;
  readonly createdAt: string;
  readonly targetPath?: string;
  readonly targetTitle?: string;
}

export interface UndoableReject {
  readonly proposal: NightwatchProposal;
  readonly index: number;
}

interface NightwatchState {
  readonly status: 'idle' | 'loading' | 'ready';
  readonly proposals: readonly NightwatchProposal[];
  readonly busy: Readonly<Record<string, true>>;
  readonly error: string | null;
  readonly drainFailed: boolean;
  /** No API key: nothing can be fetched until one is set. */
  readonly keyMissing: boolean;
  readonly lastReject: UndoableReject | null;
  readonly scanning: boolean;
  readonly pendingOpenInbox: boolean;
  readonly inboxOpen: boolean;
  startLoading(): void;
  ingest(proposals: readonly NightwatchProposal[]): void;
  drainFailedNow(): void;
  keyMissingNow(): void;
  setBusy(resultId: string, busy: boolean): void;
  setError(error: string | null): void;
  remove(resultId: string): void;
  rejectNow(resultId: string): UndoableReject | null;
  forgetReject(): void;
  undoReject(): void;
  setScanning(scanning: boolean): void;
  requestOpenInbox(): void;
  consumeOpenInbox(): boolean;
  setInboxOpen(open: boolean): void;
  reset(): void;
}

const byNewest = (list: readonly NightwatchProposal[]) => [...list].sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));

const initial = {
  status: 'idle' as const,
  proposals: [],
  busy: {},
  error: null,
  drainFailed: false,
  keyMissing: false,
  lastReject: null,
  scanning: false,
  pendingOpenInbox: false,
  inboxOpen: false,
};

export const useNightwatchStore = create<NightwatchState>()((set, get) => ({
  ...initial,
  startLoading: () => set((s) => (s.status === 'idle' ? { status: 'loading' } : {})),
  ingest: (incoming) =>
    set((s) => {
      const known = new Set(s.proposals.map((p) => p.resultId));
      if (s.lastReject) known.add(s.lastReject.proposal.resultId);
      const added: NightwatchProposal[] = [];
      for (const proposal of incoming) {
        if (known.has(proposal.resultId)) continue;
        known.add(proposal.resultId);
        added.push(proposal);
      }
      return { proposals: byNewest([...s.proposals, ...added]), status: 'ready', drainFailed: false, keyMissing: false };
    }),
  drainFailedNow: () => set({ status: 'ready', drainFailed: true, keyMissing: false }),
  keyMissingNow: () => set({ status: 'ready', keyMissing: true }),
  setBusy: (resultId, busy) =>
    set((s) => {
      const next = { ...s.busy };
      if (busy) next[resultId] = true;
      else delete next[resultId];
      return { busy: next };
    }),
  setError: (error) => set({ error }),
  remove: (resultId) => set((s) => ({ proposals: s.proposals.filter((p) => p.resultId !== resultId) })),
  rejectNow: (resultId) => {
    const index = get().proposals.findIndex((p) => p.resultId === resultId);
    if (index < 0) return null;
    const reject = { proposal: get().proposals[index]!, index };
    set((s) => ({ proposals: s.proposals.filter((p) => p.resultId !== resultId), lastReject: reject }));
    return reject;
  },
  forgetReject: () => set({ lastReject: null }),
  undoReject: () =>
    set((s) => {
      if (!s.lastReject) return {};
      const list = [...s.proposals];
      list.splice(Math.min(s.lastReject.index, list.length), 0, s.lastReject.proposal);
      return { proposals: byNewest(list), lastReject: null };
    }),
  setScanning: (scanning) => set({ scanning }),
  requestOpenInbox: () => set({ pendingOpenInbox: true }),
  consumeOpenInbox: () => {
    const pending = get().pendingOpenInbox;
    if (pending) set({ pendingOpenInbox: false });
    return pending;
  },
  setInboxOpen: (inboxOpen) => set({ inboxOpen }),
  reset: () => set({ ...initial }),
}));
