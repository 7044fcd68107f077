// The "@" picker's rows: the current document, folders and files of the manifest that match the
// query. Rows in a private folder are shown but cannot be picked; a vault file above the send
// limit is marked and skipped by the arrow keys.

import type { ContextItem } from '../conversation';
import { fileTypeOf, VAULT_ITEM_LIMIT_BYTES } from './contextItems';

export interface PickerEntry {
  path: string;
  relativePath: string;
  nameWithExt: string;
  isDir: boolean;
}

export interface PickerRow {
  item: ContextItem;
  isPrivate: boolean;
  tooLarge: boolean;
}

export interface PickerGroups {
  current: PickerRow | null;
  folders: PickerRow[];
  files: PickerRow[];
}

export interface PickerInput {
  manifest: readonly PickerEntry[];
  /** The absolute path of the active editor file, or null. */
  activeFile: string | null;
  query: string;
  isPrivate(absolutePath: string): boolean;
  /** Known sizes by vault-relative path. */
  sizes: ReadonlyMap<string, number>;
}

const LIMITS = { folders: [5, 12], files: [20, 50] } as const;

function rowOf(entry: PickerEntry, type: ContextItem['type'], input: PickerInput): PickerRow {
  const size = input.sizes.get(entry.relativePath);
  return {
    item: { type, path: entry.relativePath, name: entry.nameWithExt, fileType: entry.isDir ? 'other' : fileTypeOf(entry.nameWithExt) },
    isPrivate: input.isPrivate(entry.path),
    tooLarge: !entry.isDir && size !== undefined && size > VAULT_ITEM_LIMIT_BYTES,
  };
}

export function pickerGroups(input: PickerInput): PickerGroups {
  const needle = input.query.trim().toLowerCase();
  const matches = (entry: PickerEntry) =>
    needle === '' || entry.nameWithExt.toLowerCase().includes(needle) || entry.relativePath.toLowerCase().includes(needle);
  const which = needle === '' ? 0 : 1;
  const active = input.activeFile === null ? undefined : input.manifest.find((entry) => !entry.isDir && entry.path === input.activeFile);
  const folders = input.manifest.filter((entry) => entry.isDir && matches(entry)).slice(0, LIMITS.folders[which]);
  const files = input.manifest.filter((entry) => !entry.isDir && entry !== active && matches(entry)).slice(0, LIMITS.files[which]);
  return {
    current: active && matches(active) ? rowOf(active, 'active', input) : null,
    folders: folders.map((entry) => rowOf(entry, 'folder', input)),
    files: files.map((entry) => rowOf(entry, 'file', input)),
  };
}

export function pickerRows(groups: PickerGroups): PickerRow[] {
  return [...(groups.current ? [groups.current] : []), ...groups.folders, ...groups.files];
}

/** The next row in `direction` that is not too large, wrapping; -1 when there is none. */
export function nextPickerRow(rows: readonly PickerRow[], from: number, direction: 1 | -1): number {
  const count = rows.length;
  for (let step = 1; step <= count; step++) {
    const at = (((from + direction * step) % count) + count) % count;
    if (!rows[at]!.tooLarge) return at;
  }
  return -1;
}

/**
 * Typing "@" at the start of the input or after a blank or line break opens the picker; the
 * "@" itself is taken out. Answers the text without it, or null when the picker stays shut.
 */
export function takePickerTrigger(previous: string, next: string, caret: number): string | null {
  if (next.length !== previous.length + 1 || next[caret - 1] !== '@') return null;
  if (next.slice(0, caret - 1) + next.slice(caret) !== previous) return null;
  const before = caret >= 2 ? next[caret - 2]! : '';
  if (before !== '' && !/\s/.test(before)) return null;
  return previous;
}
