// The settings file quorvantis-config.json, opened lazily once per page through the shell's
// key-value store and kept open for the page's life (all windows share the document).
//
// Readers never fail: any error, absent key or value of the wrong type answers the default.
// Writers save explicitly after setting and let their error reach the caller.
// `readSelectedVaultPathAnchor` is the one reader that reports an unreadable value, so that the
// vault switch can tell "no vault selected" from "cannot tell".

import type { EditorSession, VaultEntry } from './appTypes';
import { normalizeUiPath, samePath } from './paths';
import { openKeyValueStore, type ShellKeyValueStore } from './shellServices';
import { settings_file_name, settings_readers, type SettingsFileSchema, type SettingsKey } from './settingsSchema';

let opened: Promise<ShellKeyValueStore> | null = null;

/** The open settings file; a failed open is retried by the next caller. */
export function openSettingsFile(): Promise<ShellKeyValueStore> {
  if (!opened) {
    const opening = openKeyValueStore(settings_file_name);
    opened = opening;
    opening.catch(() => {
      if (opened === opening) opened = null;
    });
  }
  return opened;
}

/** Forgets the open file, so the next call opens it again (a new transport, a test). */
export function forgetSettingsFile(): void {
  opened = null;
}

type RawRead = { readonly ok: true; readonly value: unknown } | { readonly ok: false };

async function readRaw(key: string): Promise<RawRead> {
  try {
    const file = await openSettingsFile();
    return { ok: true, value: await file.get(key) };
  } catch {
    return { ok: false };
  }
}

async function writeAndSave(entries: readonly (readonly [string, unknown])[]): Promise<void> {
  const file = await openSettingsFile();
  for (const [key, value] of entries) await file.set(key, value);
  await file.save();
}

/** The stored value of `key` when its reader accepts it, else `fallback`. */
export async function loadSetting<K extends SettingsKey>(key: K, fallback: SettingsFileSchema[K]): Promise<SettingsFileSchema[K]> {
  const raw = await readRaw(key);
  if (!raw.ok || raw.value === null || raw.value === undefined) return fallback;
  return settings_readers[key](raw.value) ?? fallback;
}

export function saveSetting<K extends SettingsKey>(key: K, value: SettingsFileSchema[K]): Promise<void> {
  return writeAndSave([[key, value]]);
}

export async function loadVaultPath(): Promise<string | null> {
  const path = await loadSetting('vaultPath', '');
  return path === '' ? null : path;
}

export function saveVaultPath(path: string): Promise<void> {
  return saveSetting('vaultPath', path);
}

export type VaultPathAnchor = { readonly ok: true; readonly value: string | null } | { readonly ok: false };

export async function readSelectedVaultPathAnchor(): Promise<VaultPathAnchor> {
  const raw = await readRaw('vaultPath');
  if (!raw.ok) return { ok: false };
  if (raw.value === null || raw.value === undefined || raw.value === '') return { ok: true, value: null };
  return typeof raw.value === 'string' ? { ok: true, value: raw.value } : { ok: false };
}

/** Null deletes the selection; a path sets it. */
export async function replaceSelectedVaultPath(path: string | null): Promise<void> {
  if (path !== null) return saveVaultPath(path);
  const file = await openSettingsFile();
  await file.delete('vaultPath');
  await file.save();
}

export function loadVaultList(): Promise<readonly VaultEntry[]> {
  return loadSetting('vaultList', []);
}

export function saveVaultList(list: readonly VaultEntry[]): Promise<void> {
  return saveSetting('vaultList', list);
}

export async function loadEditorSession(): Promise<EditorSession | null> {
  const raw = await readRaw('editorSession');
  if (!raw.ok) return null;
  return settings_readers.editorSession(raw.value) ?? null;
}

export function saveEditorSession(openTabs: readonly string[], activeFile: string | null): Promise<void> {
  return saveSetting('editorSession', { openTabs, activeFile });
}

function lastSegment(path: string): string {
  const parts = normalizeUiPath(path).split('/');
  return parts[parts.length - 1] ?? '';
}

function listsDiffer(a: readonly VaultEntry[], b: readonly VaultEntry[]): boolean {
  return a.length !== b.length || a.some((entry, idx) => entry.path !== b[idx]?.path || entry.name !== b[idx]?.name);
}

/**
 * Follows a vault that moved from `oldPath` to `newPath`: the library entry keeps its place and
 * display name at the new path, other entries of the new path are dropped, and a selection of
 * the old path moves with it. Writes (once) only what changed; answers the resulting list.
 */
export async function persistVaultRelocation(oldPath: string, newPath: string): Promise<readonly VaultEntry[]> {
  const stored = await loadVaultList();
  if (samePath(oldPath, newPath)) return stored;

  const isOld = (entry: VaultEntry) => samePath(entry.path, oldPath);
  const isNew = (entry: VaultEntry) => samePath(entry.path, newPath);
  const oldEntry = stored.find(isOld);
  let list: readonly VaultEntry[] = stored;
  if (oldEntry) {
    const rebuilt: VaultEntry[] = [];
    let placed = false;
    for (const entry of stored) {
      if (!isOld(entry) && !isNew(entry)) rebuilt.push(entry);
      else if (!placed) {
        rebuilt.push({ path: newPath, name: oldEntry.name });
        placed = true;
      }
    }
    list = rebuilt;
  }

  const selected = await loadVaultPath();
  const moveSelection = selected !== null && samePath(selected, oldPath);
  if (moveSelection && !list.some(isNew)) list = [...list, { path: newPath, name: lastSegment(newPath) || 'Vault' }];

  const listChanged = listsDiffer(stored, list);
  if (!moveSelection && !listChanged) return stored;
  const writes: [string, unknown][] = [];
  if (moveSelection) writes.push(['vaultPath', newPath]);
  if (listChanged) writes.push(['vaultList', list]);
  await writeAndSave(writes);
  return list;
}
