// The shell's keys of the settings file quorvantis-config.json: each key's type, its default
// and the reader that validates what the file holds. The file is written by other windows, by
// the settings runtime and by older versions of the application, so a value is trusted only
// after its reader accepts it; a value of the wrong type counts as absent.
//
// Subsystem 6's settings runtime keeps its own typed keys in the same file; they are not here.

import type { EditorSession, ThemeMode, VaultEntry } from './appTypes';

export const settings_file_name = 'quorvantis-config.json';

export interface SettingsFileSchema {
  /** Absolute folder path; an empty string also means no vault. */
  vaultPath: string;
  vaultList: readonly VaultEntry[];
  editorSession: EditorSession;
  theme: ThemeMode;
  outputLanguage: string;
  memoryMode: string;
  /** A persona name. */
  activePrompt: string;
  nightWatchEnabled: boolean;
  /** Hours and minutes, as in "04:00". */
  nightWatchSchedule: string;
  nightWatchFolders: readonly string[];
  editorFontSize: number;
  editorLineHeight: number;
  editorSpellCheck: boolean;
  sortMode: string;
  prismLangMigrationDoneV1: boolean;
  /** The chat's model and effort choice; the chat's own reader checks the pair. */
  chatSelection: unknown;
}

export type SettingsKey = keyof SettingsFileSchema;

/** Defaults of the keys that have one (`vaultPath` and `editorSession` have none). */
export const settings_file_defaults = {
  vaultList: [] as readonly VaultEntry[],
  theme: 'dark',
  outputLanguage: 'auto',
  memoryMode: 'smart',
  activePrompt: 'The Architect',
  nightWatchEnabled: false,
  nightWatchSchedule: '04:00',
  nightWatchFolders: [] as readonly string[],
  editorFontSize: 17,
  editorLineHeight: 1.5,
  editorSpellCheck: false,
  sortMode: 'name-asc',
  prismLangMigrationDoneV1: false,
} satisfies Partial<SettingsFileSchema>;

type Reader<T> = (raw: unknown) => T | undefined;

const readString: Reader<string> = (raw) => (typeof raw === 'string' ? raw : undefined);
const readBoolean: Reader<boolean> = (raw) => (typeof raw === 'boolean' ? raw : undefined);
const readPositiveNumber: Reader<number> = (raw) => (typeof raw === 'number' && Number.isFinite(raw) && raw > 0 ? raw : undefined);

const schedule_pattern = /^([01]\d|2[0-3]):[0-5]\d$/;

const readStringList: Reader<readonly string[]> = (raw) => (Array.isArray(raw) && raw.every((item) => typeof item === 'string') ? raw : undefined);

/** Malformed entries and repeated paths are dropped rather than losing the whole library. */
export const readVaultList: Reader<readonly VaultEntry[]> = (raw) => {
  if (!Array.isArray(raw)) return undefined;
  const seen = new Set<string>();
  const list: VaultEntry[] = [];
  for (const item of raw) {
    if (typeof item !== 'object' || item === null) continue;
    const { path, name } = item as Record<string, unknown>;
    if (typeof path !== 'string' || path === '' || typeof name !== 'string' || seen.has(path)) continue;
    seen.add(path);
    list.push({ path, name });
  }
  return list;
};

export const readEditorSession: Reader<EditorSession> = (raw) => {
  if (typeof raw !== 'object' || raw === null) return undefined;
  const { openTabs, activeFile } = raw as Record<string, unknown>;
  const tabs = readStringList(openTabs);
  if (!tabs) return undefined;
  if (activeFile !== null && typeof activeFile !== 'string') return undefined;
  return { openTabs: tabs, activeFile };
};

export const settings_readers: { readonly [K in SettingsKey]: Reader<SettingsFileSchema[K]> } = {
  vaultPath: readString,
  vaultList: readVaultList,
  editorSession: readEditorSession,
  theme: (raw) => (raw === 'dark' || raw === 'light' || raw === 'system' ? raw : undefined),
  outputLanguage: readString,
  memoryMode: readString,
  activePrompt: readString,
  nightWatchEnabled: readBoolean,
  nightWatchSchedule: (raw) => (typeof raw === 'string' && schedule_pattern.test(raw) ? raw : undefined),
  nightWatchFolders: readStringList,
  editorFontSize: readPositiveNumber,
  editorLineHeight: readPositiveNumber,
  editorSpellCheck: readBoolean,
  sortMode: readString,
  prismLangMigrationDoneV1: readBoolean,
  chatSelection: (raw) => raw,
};
