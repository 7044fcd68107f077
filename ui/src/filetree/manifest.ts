// The flat manifest of every vault entry (quick open, tag views, file counts) and its search.
// Built in full after each rescan; there is no incremental update, which keeps it simple and
// always consistent with the disk at the time of the walk.

import { fsService, normalizeUiPath, type ManifestEntry } from '../shell';
import { extractMergedTags } from './noteTags';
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

const tag_batch_size = 24;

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
      entries.push(manifestEntryFor(vaultPath, path, entry.isDirectory));
      if (entry.isDirectory && !entry.isSymlink) await walk(path);
    }
  };
  await walk(normalizeUiPath(vaultPath) || vaultPath);
  return entries;
}

/** Tags for the Markdown entries, 24 reads at a time, batches in order. */
export async function enrichManifestWithTags(entries: readonly ManifestEntry[]): Promise<ManifestEntry[]> {
  const out = [...entries];
  const notes = out.map((entry, idx) => ({ entry, idx })).filter(({ entry }) => !entry.isDir && entry.ext === 'md');
  for (let start = 0; start < notes.length; start += tag_batch_size) {
    const batch = notes.slice(start, start + tag_batch_size);
    const tags = await Promise.all(batch.map(({ entry }) => extractMergedTags(entry.path)));
    batch.forEach(({ entry, idx }, pos) => {
      out[idx] = { ...entry, tags: tags[pos]! };
    });
  }
  return out;
}

export async function buildManifestWithTags(vaultPath: string): Promise<ManifestEntry[]> {
  return enrichManifestWithTags(await buildManifest(vaultPath));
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
