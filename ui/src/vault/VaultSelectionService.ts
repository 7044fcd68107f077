// Creating a vault, opening a folder as a vault, and the library list. The selector and the
// library panel share these steps; they differ only in how the chosen vault is opened (the
// selector directly while the settings runtime does not rebind, the library always through the
// desktop switch).

import { dialogService, fsService, invoke, loadVaultList, saveVaultList, saveVaultPath, useAppStore, type VaultEntry } from '../shell';
import { t } from '../i18n';
import { buildFileTreeWithExpansionState } from '../filetree';
import { isSingleComponentName, lastPathComponent } from './vaultNames';
import { beginVaultSwitchRequest, executeVaultSwitch, mainSettingsParticipant, startDesktopVaultSwitch, type VaultSwitchOutcome } from './vaultSwitch';

export type VaultOpener = (path: string) => Promise<void>;

/** The cloud-drive documents folder, or null when there is none or the check fails. */
export async function findCloudContainer(): Promise<string | null> {
  try {
    console.info('[VaultSelector] test_ping:', await invoke('test_ping'));
  } catch (err) {
    console.warn('[VaultSelector] test_ping failed:', err);
  }
  try {
    const folder = await invoke('get_icloud_container');
    return typeof folder === 'string' && folder !== '' ? folder : null;
  } catch {
    return null;
  }
}

/**
 * Adds the entry unless its path is listed, and saves the list. The stored list is read first:
 * before the sidebar first mounts the store may not hold it yet, and saving the store's list
 * alone would drop the library.
 */
export async function rememberVault(entry: VaultEntry): Promise<void> {
  const store = useAppStore.getState();
  const known = new Set(store.vaultList.map((listed) => listed.path));
  const stored = (await loadVaultList()).filter((listed) => !known.has(listed.path));
  store.setVaultList([...store.vaultList, ...stored]);
  useAppStore.getState().addVault(entry);
  await saveVaultList(useAppStore.getState().vaultList);
}

/** The selector's opening: through the switch while the settings runtime rebinds, else directly. */
export const openVaultFromSelector: VaultOpener = async (path) => {
  if (mainSettingsParticipant() !== null) {
    const outcome = await executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: path });
    if (outcome.outcome !== 'success') throw outcome.error ?? new Error(`Vault switch ${outcome.outcome}`);
    return;
  }
  await saveVaultPath(path);
  const tree = await buildFileTreeWithExpansionState(path);
  const store = useAppStore.getState();
  store.setFileTree(tree);
  store.setVaultPath(path);
};

export function switchOutcomeAsError(outcome: VaultSwitchOutcome): void {
  if (outcome.outcome === 'failed') throw outcome.error ?? new Error('Vault switch failed');
}

/** The library's opening: the desktop switch; a superseded switch is no error. */
export const openVaultFromLibrary = async (path: string): Promise<VaultSwitchOutcome> => startDesktopVaultSwitch(path).execution;

/** Asks for a folder; answers it, or null when the user cancelled. */
export async function pickFolder(title: string): Promise<string | null> {
  const chosen = await dialogService.open({ directory: true, multiple: false, title });
  if (Array.isArray(chosen)) return chosen[0] ?? null;
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

/** Opens a folder the user picks; answers false when nothing was picked. */
export async function openLocalVault(open: VaultOpener): Promise<boolean> {
  const path = await pickFolder(t('sidebar.open_local_vault'));
  if (path === null) return false;
  await rememberVault({ path, name: lastPathComponent(path) || path });
  await open(path);
  return true;
}

export class InvalidVaultName extends Error {}

/** The note of the welcome bundle a new vault opens on, inside the bundle's folder. */
export const welcome_note = 'QUORVANTIS/Welcome.md';

/**
 * Creates `name` inside `location` (or opens it when the folder exists: an existing folder is
 * never given the welcome files). The name must be one path component, checked before any
 * folder is touched. A vault that received the welcome files opens on their first note, once
 * the vault is the open one (a switch superseded meanwhile leaves the other vault alone).
 */
export async function createVault(name: string, location: string, open: VaultOpener): Promise<string> {
  const trimmed = name.trim();
  if (!isSingleComponentName(trimmed)) throw new InvalidVaultName(`Invalid vault name: ${JSON.stringify(trimmed)}`);
  if (location === '') throw new InvalidVaultName('No location');
  const path = `${location}${location.endsWith('/') ? '' : '/'}${trimmed}`;
  let welcomed = false;
  if (!(await fsService.exists(path))) {
    await fsService.mkdir(path, { recursive: true });
    welcomed = await invoke('copy_welcome_bundle', { vaultPath: path });
  }
  await rememberVault({ path, name: trimmed });
  await open(path);
  const note = `${path}/${welcome_note}`;
  if (welcomed && useAppStore.getState().vaultPath === path && (await fsService.exists(note))) useAppStore.getState().openTab(note);
  return path;
}
