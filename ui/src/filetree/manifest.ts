// The flat manifest of every vault entry (quick open, tag views, file counts) and its search.
// Walked in full after each rescan; there is no incremental update, which keeps it simple and
// always consistent with the disk at the time of the walk.
//
// Only the tag views need the tags, and they cost a read per note: thousands of crystal notes
// read at once filled the shell's bridge at page start, and what the user was looking at waited
// behind them. So the tags come after the walk, a few reads at a time, and a note whose size and
// modification time (from the walk's own listing) are those of its last read keeps the tags of
// that read: a rescan after one file changed reads that file, not the vault. A change that keeps
// both (a copy tool restoring the old time on a file of the same size) is seen once the note
// changes again or the page starts anew.

import { fsService, normalizeUiPath, type DirEntry, type ManifestEntry } from '../shell';
import { readMergedTags } from './noteTags';
import { extensionOfName, isHiddenEntry, joinPath } from './treeRules';

export const manifest_search_extensions: ReadonlySet<string> = new Set([
  'md',
  'txt',
  'json',
  'yaml',
  'yml',
  'csv',
  'pdf',
  'png',
  'jpg',
  'jpeg',
  'gif',
  'webp',
  'svg',
  'wav',
  'mp3',
  'ogg',
  'm4a',
  'aac',
  'flac',
  'aiff',
  'opus',
]);

const tag_reads_in_flight = 4;

// What the walk's listing said of each file entry; a link is left out, as its own time says
// nothing of the note it points to.
const listing_stamps = new WeakMap<ManifestEntry, string>();
// Which walk a manifest comes from, so a late result cannot replace a newer one.
const walk_numbers = new WeakMap<readonly ManifestEntry[], number>();
let walks = 0;

function stampOf(entry: DirEntry): string | undefined {
  if (entry.isSymlink || typeof entry.size !== 'number' || typeof entry.mtimeMs !== 'number') return undefined;
  return `${entry.size}:${entry.mtimeMs}`;
}

/** The number of the walk `manifest` comes from (later walks have larger ones); undefined for other lists. */
export function walkNumberOf(manifest: readonly ManifestEntry[]): number | undefined {
  return walk_numbers.get(manifest);
}

export function manifestEntryFor(vaultPath: string, path: string, isDir: boolean): ManifestEntry {
  const root = normalizeUiPath(vaultPath);
  const nameWithExt = path.slice(path.lastIndexOf('/') + 1);
  const ext = isDir ? '' : extensionOfName(nameWithExt);
  const relative = path.startsWith(`${root}/`) ? path.slice(root.length + 1) : path;
  return {
    path,
    relativePath: relative,
    name: ext === '' ? nameWithExt : nameWithExt.slice(0, nameWithExt.lastIndexOf('.')),
    nameWithExt,
    ext,
    isDir,
  };
}

/**
 * Every entry of the vault depth-first in listing order, each folder before its content. A
 * folder reached through a symbolic link is listed but not entered.
 */
export async function buildManifest(vaultPath: string): Promise<ManifestEntry[]> {
  const entries: ManifestEntry[] = [];
  walk_numbers.set(entries, ++walks);
  const walk = async (folder: string): Promise<void> => {
    let listing;
    try {
      listing = await fsService.readDir(folder);
    } catch (err) {
      console.error('[Manifest] Failed to read', folder, err);
      return;
    }
    for (const entry of listing) {
      if (isHiddenEntry(entry.name, entry.isDirectory)) continue;
      const path = joinPath(folder, entry.name);
      const made = manifestEntryFor(vaultPath, path, entry.isDirectory);
      const stamp = entry.isDirectory ? undefined : stampOf(entry);
      if (stamp !== undefined) listing_stamps.set(made, stamp);
      entries.push(made);
      if (entry.isDirectory && !entry.isSymlink) await walk(path);
    }
  };
  await walk(normalizeUiPath(vaultPath) || vaultPath);
  return entries;
}

export interface TagPassOptions {
  /** Awaited before each read, so the pass can give way to the page's other work. */
  readonly beforeRead?: () => Promise<void>;
}

interface KnownTags {
  readonly stamp: string;
  readonly tags: readonly string[];
}

// Tags of the notes read so far by path, with the listing stamp they were read under, and the
// reads still running (two passes over the same unchanged note share one read).
const known_tags = new Map<string, KnownTags>();
const running_reads = new Map<string, { readonly stamp: string; readonly read: Promise<string[] | null> }>();

function reusable(path: string, stamp: string | undefined): readonly string[] | Promise<string[] | null> | undefined {
  if (stamp === undefined) return undefined;
  const known = known_tags.get(path);
  if (known?.stamp === stamp) return known.tags;
  const running = running_reads.get(path);
  return running?.stamp === stamp ? running.read : undefined;
}

async function tagsOf(path: string, stamp: string | undefined, options: TagPassOptions): Promise<string[]> {
  const before = reusable(path, stamp);
  if (before !== undefined) return [...((await before) ?? [])];
  await options.beforeRead?.();
  // Another pass may have read the note while this one waited.
  const after = reusable(path, stamp);
  if (after !== undefined) return [...((await after) ?? [])];
  const read = readMergedTags(path);
  if (stamp !== undefined) running_reads.set(path, { stamp, read });
  const tags = await read;
  if (running_reads.get(path)?.read === read) running_reads.delete(path);
  // A failed read is not remembered: the next pass tries the note again.
  if (stamp !== undefined && tags !== null) known_tags.set(path, { stamp, tags });
  return tags ?? [];
}

/**
 * Tags for the Markdown entries, four reads at a time; an entry whose listing stamp is that of
 * its last read keeps that read's tags. The answer belongs to the same walk as `entries`.
 */
export async function enrichManifestWithTags(entries: readonly ManifestEntry[], options: TagPassOptions = {}): Promise<ManifestEntry[]> {
  const out = [...entries];
  const walk = walk_numbers.get(entries);
  if (walk !== undefined) walk_numbers.set(out, walk);
  const notes = out.map((entry, idx) => ({ entry, idx })).filter(({ entry }) => !entry.isDir && entry.ext === 'md');
  let next = 0;
  const worker = async () => {
    while (next < notes.length) {
      const { entry, idx } = notes[next++]!;
      const stamp = listing_stamps.get(entry);
      const tagged: ManifestEntry = { ...entry, tags: await tagsOf(entry.path, stamp, options) };
      if (stamp !== undefined) listing_stamps.set(tagged, stamp);
      out[idx] = tagged;
    }
  };
  await Promise.all(Array.from({ length: Math.min(tag_reads_in_flight, notes.length) }, worker));
  forgetNotesGoneFrom(entries);
  return out;
}

// Notes of the walk's vault that the walk no longer found are forgotten. The vault is the part
// of an entry's path before its relative path.
function forgetNotesGoneFrom(entries: readonly ManifestEntry[]): void {
  const first = entries[0];
  if (!first) return;
  const root = first.path.slice(0, first.path.length - first.relativePath.length);
  if (root === '' || !root.endsWith('/')) return;
  const present = new Set(entries.map((entry) => entry.path));
  for (const path of known_tags.keys()) if (path.startsWith(root) && !present.has(path)) known_tags.delete(path);
}

export async function buildManifestWithTags(vaultPath: string, options: TagPassOptions = {}): Promise<ManifestEntry[]> {
  return enrichManifestWithTags(await buildManifest(vaultPath), options);
}

const word_starts: ReadonlySet<string> = new Set(['/', '_', '-', ' ']);

/** Score of `query` as an in-order subsequence of `target`; -1 when it is not one. */
export function fuzzyMatch(query: string, target: string): number {
  const q = query.toLowerCase();
  const t = target.toLowerCase();
  let score = 0;
  let qi = 0;
  let run = 0;
  let last = -2;
  for (let ti = 0; ti < t.length && qi < q.length; ti++) {
    if (t[ti] !== q[qi]) continue;
    if (last === ti - 1) {
      run += 1;
      score += 2 * run;
    } else {
      run = 0;
    }
    if (ti === 0 || word_starts.has(t[ti - 1]!)) score += 5;
    if (target[ti] === query[qi]) score += 1;
    score += 1;
    last = ti;
    qi += 1;
  }
  if (qi < q.length) return -1;
  return score - 0.1 * t.length;
}

export function searchManifest(entries: readonly ManifestEntry[], query: string, limit = 20, displayableOnly = true): ManifestEntry[] {
  if (query.trim() === '') return [];
  const scored: { entry: ManifestEntry; score: number; idx: number }[] = [];
  entries.forEach((entry, idx) => {
    if (displayableOnly && !entry.isDir && entry.ext !== '' && !manifest_search_extensions.has(entry.ext)) return;
    const score = Math.max(fuzzyMatch(query, entry.nameWithExt), fuzzyMatch(query, entry.relativePath));
    if (score > 0) scored.push({ entry, score, idx });
  });
  scored.sort((a, b) => b.score - a.score || a.idx - b.idx);
  return scored.slice(0, limit).map(({ entry }) => entry);
}

export interface TagIndexEntry {
  readonly tag: string;
  readonly count: number;
  readonly tier: 1 | 2 | 3;
}

export function normalizeTag(raw: string): string {
  return raw.trim().replace(/^#/, '').toLowerCase();
}

export function buildTagIndex(manifest: readonly ManifestEntry[]): TagIndexEntry[] {
  const counts = new Map<string, number>();
  for (const entry of manifest) {
    if (entry.isDir || !entry.tags) continue;
    for (const raw of entry.tags) {
      const tag = normalizeTag(raw);
      if (tag !== '') counts.set(tag, (counts.get(tag) ?? 0) + 1);
    }
  }
  const sorted = [...counts].sort(([a, ca], [b, cb]) => cb - ca || (a < b ? -1 : a > b ? 1 : 0));
  const max = sorted[0]?.[1] ?? 0;
  return sorted.map(([tag, count]) => ({ tag, count, tier: count >= 0.5 * max ? 1 : count >= 0.2 * max ? 2 : 3 }));
}
