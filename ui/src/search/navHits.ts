// The search panel's manifest lists: file names that match the words, and notes carrying a tag.

import type { ManifestEntry } from '../shell';
import { normalizeTag, searchManifest } from '../filetree';
import { tagOfQuery } from './searchPlan';

export function navHitsFor(manifest: readonly ManifestEntry[], query: string): ManifestEntry[] {
  return searchManifest(manifest, query, 8, false);
}

/** Files whose tags hold the queried tag (compared as the tag index normalises tags). */
export function tagMatches(manifest: readonly ManifestEntry[], query: string): ManifestEntry[] {
  const tag = tagOfQuery(query);
  if (tag === null) return [];
  const wanted = normalizeTag(tag);
  if (wanted === '') return [];
  return manifest.filter((entry) => !entry.isDir && (entry.tags ?? []).some((known) => normalizeTag(known) === wanted));
}

export function firstTagMatchPath(manifest: readonly ManifestEntry[], query: string): string | null {
  return tagMatches(manifest, query)[0]?.path ?? null;
}
