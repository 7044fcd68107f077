// What the private-folder panel does: read the sealed roots from disk, scan the vault for
// folders that can be sealed, and run the confirmed seal or unseal, one at a time. Every answer
// is checked against the vault the panel was opened for, so a late answer for another vault is
// dropped.

import { compareByLocale } from '../../i18n';
import { fsService, invoke, samePath } from '../../shell';
import { designateSanctum, not_a_root_prefix, revokeSanctum, seal_refresh_failed, unseal_refresh_failed } from '../sanctumDesignation';
import { scanVaultFolders, type FolderListing } from './folderPicker';
import { useSanctumPanelStore, type SanctumPanelError } from './sanctumPanelStore';

const store = () => useSanctumPanelStore.getState();
const isCurrent = (vaultPath: string) => {
  const open = store().vaultPath;
  return open !== null && samePath(open, vaultPath);
};

const shell_listing: FolderListing = { readDir: (path) => fsService.readDir(path) };

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  return JSON.stringify(err);
}

/** The designation's own texts are shown as they are; any other failure under a catalog sentence. */
export function panelError(err: unknown): SanctumPanelError {
  const text = errorText(err);
  if (text === seal_refresh_failed || text === unseal_refresh_failed || text.startsWith(not_a_root_prefix)) return { kind: 'literal', text };
  return { kind: 'failed', detail: text };
}

async function loadRoots(vaultPath: string): Promise<void> {
  store().rootsLoading();
  try {
    const roots = await invoke('sanctum_resolve_roots', { vaultPath });
    if (isCurrent(vaultPath)) store().rootsLoaded(roots);
  } catch (err) {
    console.error('[Sanctum] registry unavailable for the panel:', err);
    if (isCurrent(vaultPath)) store().rootsFailed();
  }
}

/** Opens the panel's state for a vault and reads its sealed roots. */
export function openSanctumPanel(vaultPath: string): Promise<void> {
  store().openFor(vaultPath);
  return loadRoots(vaultPath);
}

export function retrySanctumRoots(vaultPath: string): Promise<void> {
  return loadRoots(vaultPath);
}

export async function showFolderPicker(vaultPath: string, listing: FolderListing = shell_listing): Promise<void> {
  store().pickerOpened();
  const folders = await scanVaultFolders(vaultPath, listing, compareByLocale);
  if (isCurrent(vaultPath)) store().pickerScanned(folders);
}

/** Runs the action waiting for confirmation, then reads the roots again whatever it did. */
export async function confirmSanctumAction(vaultPath: string): Promise<void> {
  const asking = store().asking;
  if (asking === null || store().busy) return;
  store().actionStarted();
  try {
    if (asking.action === 'seal') {
      const { purgedVectors } = await designateSanctum(vaultPath, asking.path);
      if (isCurrent(vaultPath)) store().actionSucceeded({ kind: 'sealed', path: asking.path, purgedVectors });
    } else {
      await revokeSanctum(vaultPath, asking.path);
      if (isCurrent(vaultPath)) store().actionSucceeded({ kind: 'unsealed', path: asking.path });
    }
  } catch (err) {
    console.error(`[Sanctum] ${asking.action} failed:`, asking.path, err);
    if (isCurrent(vaultPath)) store().actionFailed(panelError(err));
  }
  if (isCurrent(vaultPath)) await loadRoots(vaultPath);
}
