// The private-folder panel's state: the sealed roots read from disk, the folder picker, the
// action waiting for confirmation, and what the last action left to say. While an action runs
// (`busy`) nothing else starts and the panel stays open.

import { create } from 'zustand';
import type { FolderEntry } from './folderPicker';

export type SanctumAction = 'seal' | 'unseal';

/** A failure as the panel shows it: one of the designation's own texts, or a detail under a catalog sentence. */
export type SanctumPanelError = { readonly kind: 'literal'; readonly text: string } | { readonly kind: 'failed'; readonly detail: string };

export type SanctumPanelNotice =
  { readonly kind: 'sealed'; readonly path: string; readonly purgedVectors: number } | { readonly kind: 'unsealed'; readonly path: string };

export interface SanctumPanelData {
  readonly vaultPath: string | null;
  readonly roots: { readonly phase: 'loading' | 'ready' | 'error'; readonly paths: readonly string[] };
  /** Null while the picker is closed; `folders` is null while the vault is being scanned. */
  readonly picker: { readonly folders: readonly FolderEntry[] | null } | null;
  readonly asking: { readonly action: SanctumAction; readonly path: string } | null;
  readonly busy: boolean;
  readonly error: SanctumPanelError | null;
  readonly notice: SanctumPanelNotice | null;
}

interface SanctumPanelState extends SanctumPanelData {
  openFor(vaultPath: string): void;
  rootsLoading(): void;
  rootsLoaded(paths: readonly string[]): void;
  rootsFailed(): void;
  pickerOpened(): void;
  pickerScanned(folders: readonly FolderEntry[]): void;
  pickerClosed(): void;
  ask(action: SanctumAction, path: string): void;
  cancelAsk(): void;
  actionStarted(): void;
  actionSucceeded(notice: SanctumPanelNotice): void;
  actionFailed(error: SanctumPanelError): void;
}

const initial: SanctumPanelData = {
  vaultPath: null,
  roots: { phase: 'loading', paths: [] },
  picker: null,
  asking: null,
  busy: false,
  error: null,
  notice: null,
};

export const useSanctumPanelStore = create<SanctumPanelState>()((set, get) => ({
  ...initial,
  openFor: (vaultPath) => set({ ...initial, vaultPath }),
  rootsLoading: () => set({ roots: { phase: 'loading', paths: get().roots.paths } }),
  rootsLoaded: (paths) => set({ roots: { phase: 'ready', paths } }),
  rootsFailed: () => set({ roots: { phase: 'error', paths: [] } }),
  pickerOpened: () => set({ picker: { folders: null }, error: null, notice: null }),
  pickerScanned: (folders) => get().picker !== null && set({ picker: { folders } }),
  pickerClosed: () => set({ picker: null }),
  ask: (action, path) => !get().busy && set({ asking: { action, path }, error: null, notice: null }),
  cancelAsk: () => !get().busy && set({ asking: null }),
  actionStarted: () => set({ busy: true, error: null, notice: null }),
  actionSucceeded: (notice) => set({ busy: false, asking: null, notice, picker: notice.kind === 'sealed' ? null : get().picker }),
  actionFailed: (error) => set({ busy: false, asking: null, error }),
}));
