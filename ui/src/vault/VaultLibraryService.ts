// The library's list operations: renaming an entry's display name and removing an entry, with
// the open vault following a removal (the first remaining vault opens, or none is open).

import { invoke, saveVaultList, samePath, useAppStore } from '../shell';
import { cancelActiveVaultSwitch, startDesktopVaultSwitch } from './vaultSwitch';

/** A trimmed, non-empty, different name renames the entry in the store and the file. */
export async function renameLibraryEntry(path: string, answer: string | null): Promise<boolean> {
  const name = answer?.trim() ?? '';
  const store = useAppStore.getState();
  const entry = store.vaultList.find((known) => known.path === path);
  if (!entry || name === '' || name === entry.name) return false;
  store.setVaultList(store.vaultList.map((known) => (known.path === path ? { ...known, name } : known)));
  await saveVaultList(useAppStore.getState().vaultList);
  return true;
}

/** Drops the entry; when it was the open vault, opens the first remaining one or clears it. */
export async function removeLibraryEntry(path: string): Promise<void> {
  const store = useAppStore.getState();
  store.removeVault(path);
  await saveVaultList(useAppStore.getState().vaultList);
  const open = useAppStore.getState().vaultPath;
  if (open === null || !samePath(open, path)) return;
  const next = useAppStore.getState().vaultList[0];
  if (next) {
    const outcome = await startDesktopVaultSwitch(next.path).execution;
    if (outcome.outcome === 'failed') console.error('[Sidebar] Failed to switch after removing library vault:', outcome.error);
    return;
  }
  cancelActiveVaultSwitch();
  useAppStore.getState().setVaultPath(null);
}

/** Puts a library entry's folder path on the clipboard. */
export async function copyLibraryPath(path: string): Promise<void> {
  await invoke('write_clipboard_text', { text: path });
}
