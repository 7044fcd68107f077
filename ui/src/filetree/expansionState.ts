// Which folders of a vault's tree are open, kept across restarts per vault: in the web view's
// local storage (fast, per device) and in the settings file (survives a cleared web view). A
// corrupt or absent snapshot counts as "nothing open"; storage failures are ignored, because
// losing folder state must never stop the tree from loading.

import { openSettingsFile } from '../shell';

export const legacy_expansion_key = 'expandedPaths';

export interface ExpansionSnapshot {
  readonly expandedPaths: readonly string[];
  readonly updatedAt: number;
  readonly vaultPath: string;
}

/** djb2 with XOR over the UTF-16 units of the path as given, in base 36. */
export function hashVaultPath(path: string): string {
  let hash = 5381;
  for (let idx = 0; idx < path.length; idx++) {
    hash = (Math.imul(hash, 33) >>> 0) ^ path.charCodeAt(idx);
    hash >>>= 0;
  }
  return hash.toString(36);
}

export function expansionKey(vaultPath: string): string {
  return `treeExpansion:v1:${hashVaultPath(vaultPath)}`;
}

/** A stored value as a sorted list of distinct non-empty paths; null when it is no snapshot. */
export function readExpansionSnapshot(raw: unknown): string[] | null {
  const list = Array.isArray(raw)
    ? raw
    : typeof raw === 'object' && raw !== null && Array.isArray((raw as { expandedPaths?: unknown }).expandedPaths)
      ? (raw as { expandedPaths: unknown[] }).expandedPaths
      : null;
  if (list === null) return null;
  const paths = list.filter((item): item is string => typeof item === 'string' && item !== '');
  return [...new Set(paths)].sort();
}

function pageStorage(): Storage | null {
  try {
    return typeof globalThis.localStorage === 'undefined' ? null : globalThis.localStorage;
  } catch {
    return null;
  }
}

function readLocal(key: string): unknown {
  try {
    const text = pageStorage()?.getItem(key);
    return text === null || text === undefined ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

function writeLocal(key: string, value: unknown): void {
  try {
    pageStorage()?.setItem(key, JSON.stringify(value));
  } catch {
    // A full or disabled storage only costs the folder state.
  }
}

async function readSettings(key: string): Promise<unknown> {
  try {
    return await (await openSettingsFile()).get(key);
  } catch {
    return undefined;
  }
}

async function writeSettings(key: string, value: unknown): Promise<void> {
  try {
    const file = await openSettingsFile();
    await file.set(key, value);
    await file.save();
  } catch {
    // As for local storage.
  }
}

export async function saveTreeExpansionState(vaultPath: string, expandedPaths: readonly string[]): Promise<void> {
  const snapshot: ExpansionSnapshot = {
    expandedPaths: [...new Set(expandedPaths)].sort(),
    updatedAt: Date.now(),
    vaultPath,
  };
  const key = expansionKey(vaultPath);
  writeLocal(key, snapshot);
  await writeSettings(key, snapshot);
}

/** The open folders stored for the vault; a legacy snapshot is migrated under the new key. */
export async function loadTreeExpansionState(vaultPath: string): Promise<string[]> {
  const key = expansionKey(vaultPath);
  const local = readExpansionSnapshot(readLocal(key));
  if (local !== null) return local;
  const storedRaw = await readSettings(key);
  const stored = readExpansionSnapshot(storedRaw);
  if (stored !== null) {
    writeLocal(key, storedRaw);
    return stored;
  }
  const legacy = readExpansionSnapshot(readLocal(legacy_expansion_key)) ?? readExpansionSnapshot(await readSettings(legacy_expansion_key));
  if (legacy === null) return [];
  await saveTreeExpansionState(vaultPath, legacy);
  return legacy;
}
