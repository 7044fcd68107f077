// The SELF page's state: the traits last read from the vault, the changes made on the page since
// (shown at once, over the list, until the next read), the one action running, the deletion that
// can still be undone, and what the last failure left to say.

import { create } from 'zustand';
import type { PendingChange, TraitRow } from './selfRules';

export type SelfPageMessage = { readonly kind: 'save_failed' } | { readonly kind: 'private_origin'; readonly id: string };

export interface SelfPageData {
  readonly vaultPath: string | null;
  readonly phase: 'idle' | 'loading' | 'ready' | 'error';
  readonly rows: readonly TraitRow[];
  readonly pending: Readonly<Record<string, PendingChange>>;
  /** The trait whose action runs; only one runs at a time. */
  readonly busyId: string | null;
  readonly undo: { readonly id: string; readonly label: string } | null;
  readonly message: SelfPageMessage | null;
}

interface SelfPageState extends SelfPageData {
  loadStarted(vaultPath: string): void;
  loaded(vaultPath: string, rows: readonly TraitRow[]): void;
  loadFailed(vaultPath: string): void;
  actionStarted(id: string, change: PendingChange | null): void;
  actionFinished(): void;
  /** Says why the action failed and takes back the page's change of `revert`, if one is named. */
  actionFailed(message: SelfPageMessage, revert: string | null): void;
  undoOffered(id: string, label: string): void;
  undoWithdrawn(): void;
  dismissMessage(): void;
  clear(): void;
}

const initial: SelfPageData = { vaultPath: null, phase: 'idle', rows: [], pending: {}, busyId: null, undo: null, message: null };

const without = (pending: Readonly<Record<string, PendingChange>>, id: string) => {
  const next = { ...pending };
  delete next[id];
  return next;
};

export const useSelfPageStore = create<SelfPageState>()((set, get) => ({
  ...initial,
  // Another vault starts from nothing: its traits, changes and undo are its own.
  loadStarted: (vaultPath) =>
    set(get().vaultPath === vaultPath ? { phase: get().rows.length > 0 ? get().phase : 'loading' } : { ...initial, vaultPath, phase: 'loading' }),
  loaded: (vaultPath, rows) => get().vaultPath === vaultPath && set({ phase: 'ready', rows, pending: {} }),
  loadFailed: (vaultPath) => get().vaultPath === vaultPath && set({ phase: 'error' }),
  actionStarted: (id, change) => set({ busyId: id, message: null, pending: change === null ? get().pending : { ...get().pending, [id]: change } }),
  actionFinished: () => set({ busyId: null }),
  actionFailed: (message, revert) => set({ busyId: null, message, pending: revert === null ? get().pending : without(get().pending, revert) }),
  undoOffered: (id, label) => set({ undo: { id, label } }),
  undoWithdrawn: () => set({ undo: null }),
  dismissMessage: () => set({ message: null }),
  clear: () => set(initial),
}));
