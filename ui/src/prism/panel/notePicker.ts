// The notes a deck can be made from: every Markdown file of the vault outside the deck folder
// and hidden folders, named by file name and sorted in the locale's order; the search and the
// 40-row cut of the picker.

import { shellFS } from '../../shell';
import { PRISM_FOLDER } from '../assets/assetFiles';

export interface NoteRow {
  readonly path: string;
  /** Vault-relative path with "/" separators. */
  readonly relative: string;
  readonly name: string;
  /** The folder part of `relative`, "" at the vault's root. */
  readonly folder: string;
}

export const NOTE_PICKER_LIMIT = 40;

export function noteRows(paths: readonly string[], vaultPath: string, compare: (a: string, b: string) => number): NoteRow[] {
  const root = `${vaultPath.replace(/\/+$/, '')}/`;
  const rows: NoteRow[] = [];
  for (const path of paths) {
    if (!path.startsWith(root) || !/\.md$/i.test(path)) continue;
    const relative = path.slice(root.length);
    if (relative.startsWith(PRISM_FOLDER) || relative.startsWith('.')) continue;
    const slash = relative.lastIndexOf('/');
    rows.push({ path, relative, name: relative.slice(slash + 1).replace(/\.md$/i, ''), folder: slash < 0 ? '' : relative.slice(0, slash) });
  }
  return rows.sort((a, b) => compare(a.name, b.name));
}

/** The rows shown for a query (name or path, ignoring case) and how many more matched. */
export function pickNotes(rows: readonly NoteRow[], query: string): { shown: NoteRow[]; more: number } {
  const needle = query.trim().toLowerCase();
  const matched = needle === '' ? rows : rows.filter((row) => row.name.toLowerCase().includes(needle) || row.relative.toLowerCase().includes(needle));
  return { shown: matched.slice(0, NOTE_PICKER_LIMIT), more: Math.max(0, matched.length - NOTE_PICKER_LIMIT) };
}

export async function listVaultNotes(vaultPath: string, compare: (a: string, b: string) => number): Promise<NoteRow[]> {
  return noteRows(await shellFS.listFiles(vaultPath, true), vaultPath, compare);
}

export function readNote(path: string): Promise<string> {
  return shellFS.readFile(path);
}
