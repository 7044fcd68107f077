// Zidov Ovodo's state in the vault folder ".quorvantis/nightwatch": the watched folders, the
// discovery state and the two ledgers of pair keys. Unreadable files read as their defaults, so
// a damaged file costs at most a repeated question, never a stopped service. Every write goes
// through a temporary file and a rename, so a reader never sees half a file.

import { fsService } from '../../shell';

export const NIGHTWATCH_SETTINGS_VERSION = 1;
export const pair_ledger_cap = 20_000;
const folder_name = '.quorvantis/nightwatch';

export interface NightwatchSettings {
  readonly version: number;
  readonly folders: readonly string[];
}

export interface DiscoveryState {
  readonly lastRunAt: number;
  readonly lastCrystalCount: number;
  readonly nextOffset: number;
  readonly lastWasCapped: boolean;
}

/** The file operations the state needs; the shell's by default. */
export interface NightwatchFileAccess {
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
  mkdir(path: string): Promise<void>;
  remove(path: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
}

export const shell_nightwatch_files: NightwatchFileAccess = {
  exists: (path) => fsService.exists(path),
  readText: (path) => fsService.readTextFile(path),
  writeText: (path, text) => fsService.writeTextFile(path, text),
  mkdir: (path) => fsService.mkdir(path, { recursive: true }),
  remove: (path) => fsService.remove(path),
  rename: (from, to) => fsService.rename(from, to),
};

const fileOf = (vaultPath: string, name: string) => `${vaultPath.replace(/\/+$/, '')}/${folder_name}/${name}`;

async function readJson(files: NightwatchFileAccess, path: string): Promise<unknown> {
  try {
    if (!(await files.exists(path))) return undefined;
    return JSON.parse(await files.readText(path)) as unknown;
  } catch {
    return undefined;
  }
}

async function writeFileSafely(files: NightwatchFileAccess, vaultPath: string, name: string, text: string): Promise<void> {
  const path = fileOf(vaultPath, name);
  await files.mkdir(path.slice(0, path.lastIndexOf('/')));
  await files.writeText(`${path}.tmp`, text);
  if (await files.exists(path)) await files.remove(path).catch(() => undefined);
  await files.rename(`${path}.tmp`, path);
}

/** The note name of a crystal path: its last component without a final ".md" in any case. */
function noteName(path: string): string {
  const name = path.replace(/\\/g, '/').split('/').pop() ?? '';
  return name.replace(/\.md$/i, '');
}

/** The two note names sorted by code unit and joined by NUL: folders and order do not count. */
export function pairKey(a: string, b: string): string {
  const names = [noteName(a), noteName(b)].sort((x, y) => (x < y ? -1 : x > y ? 1 : 0));
  return `${names[0]}\u0000${names[1]}`;
}

/** Existing keys in order, then new ones not yet present; only the last 20,000 stay. */
export function mergePairKeys(existing: readonly string[], added: readonly string[]): string[] {
  const seen = new Set(existing);
  const merged = [...existing];
  for (const key of added) {
    if (seen.has(key)) continue;
    seen.add(key);
    merged.push(key);
  }
  return merged.length > pair_ledger_cap ? merged.slice(merged.length - pair_ledger_cap) : merged;
}

/** Vault-relative, "/"-separated, without leading or trailing "/". */
export function normalizeFolder(folder: string): string {
  return folder.replace(/\\/g, '/').replace(/^\/+|\/+$/g, '');
}

/** True when `path` (absolute or vault-relative) is a watched folder or lies below one. */
export function isWatched(settings: NightwatchSettings, vaultPath: string, path: string): boolean {
  if (settings.folders.length === 0) return false;
  const vault = normalizeFolder(vaultPath);
  let p = normalizeFolder(path);
  if (p === vault) p = '';
  else if (p.startsWith(`${vault}/`)) p = p.slice(vault.length + 1);
  return settings.folders.some((folder) => {
    const f = normalizeFolder(folder);
    return f !== '' && (p === f || p.startsWith(`${f}/`));
  });
}

export async function loadNightwatchSettings(vaultPath: string, files: NightwatchFileAccess = shell_nightwatch_files): Promise<NightwatchSettings> {
  const data = await readJson(files, fileOf(vaultPath, 'settings.json'));
  if (typeof data !== 'object' || data === null) return { version: NIGHTWATCH_SETTINGS_VERSION, folders: [] };
  const record = data as Record<string, unknown>;
  const folders = Array.isArray(record.folders) ? record.folders.filter((f): f is string => typeof f === 'string' && f.trim() !== '') : [];
  return { version: typeof record.version === 'number' ? record.version : NIGHTWATCH_SETTINGS_VERSION, folders: [...new Set(folders)] };
}

export async function saveNightwatchSettings(
  vaultPath: string,
  settings: NightwatchSettings,
  files: NightwatchFileAccess = shell_nightwatch_files,
): Promise<NightwatchSettings> {
  const folders = [...new Set(settings.folders.map(normalizeFolder).filter((f) => f !== ''))].sort();
  const saved = { version: NIGHTWATCH_SETTINGS_VERSION, folders };
  await writeFileSafely(files, vaultPath, 'settings.json', JSON.stringify(saved, null, 2));
  return saved;
}

export async function loadDiscoveryState(vaultPath: string, files: NightwatchFileAccess = shell_nightwatch_files): Promise<DiscoveryState | null> {
  const data = await readJson(files, fileOf(vaultPath, 'discovery_state.json'));
  if (typeof data !== 'object' || data === null) return null;
  const record = data as Record<string, unknown>;
  const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
  const offset = num(record.nextOffset);
  return {
    lastRunAt: num(record.lastRunAt),
    lastCrystalCount: num(record.lastCrystalCount),
    nextOffset: offset > 0 ? offset : 0,
    lastWasCapped: record.lastWasCapped === true,
  };
}

/** Null removes the file: the vault is back to "never ran". */
export async function saveDiscoveryState(vaultPath: string, state: DiscoveryState | null, files: NightwatchFileAccess = shell_nightwatch_files): Promise<void> {
  if (state === null) {
    const path = fileOf(vaultPath, 'discovery_state.json');
    if (await files.exists(path)) await files.remove(path);
    return;
  }
  const ordered = { lastRunAt: state.lastRunAt, lastCrystalCount: state.lastCrystalCount, nextOffset: state.nextOffset, lastWasCapped: state.lastWasCapped };
  await writeFileSafely(files, vaultPath, 'discovery_state.json', JSON.stringify(ordered, null, 2));
}

export type PairLedger = 'asked_pairs.json' | 'rejected_pairs.json';

export async function loadPairLedger(vaultPath: string, ledger: PairLedger, files: NightwatchFileAccess = shell_nightwatch_files): Promise<string[]> {
  const data = await readJson(files, fileOf(vaultPath, ledger));
  return Array.isArray(data) ? data.filter((key): key is string => typeof key === 'string') : [];
}

export async function savePairLedger(
  vaultPath: string,
  ledger: PairLedger,
  keys: readonly string[],
  files: NightwatchFileAccess = shell_nightwatch_files,
): Promise<void> {
  await writeFileSafely(files, vaultPath, ledger, JSON.stringify(keys));
}
