// The short lists beside a recall's hits: files named by the question (a question that reads like
// a file name), files carrying the tag of a "#tag" question, and the embedding pass's progress.
// The manifest matching itself is the search panel's; these keep only what the recall views show.

import type { ManifestEntry } from '../../shell';
import type { RecallPorts } from './recallPorts';

export const max_navigation_hits = 5;
export const max_tag_matches = 30;

const has_extension = /\.[A-Za-z0-9]{1,6}$/;

/**
 * Of the manifest's best name matches, the files whose name with extension contains the words
 * (when they end in an extension) or starts with them (otherwise), compared without regard to case.
 */
export function navigationHits(ports: Pick<RecallPorts, 'navHits'>, manifest: readonly ManifestEntry[], query: string): ManifestEntry[] {
  const words = query.trim().toLowerCase();
  if (words === '') return [];
  const named = has_extension.test(words)
    ? (entry: ManifestEntry) => entry.nameWithExt.toLowerCase().includes(words)
    : (entry: ManifestEntry) => entry.nameWithExt.toLowerCase().startsWith(words);
  return ports
    .navHits(manifest, query.trim())
    .filter((entry) => !entry.isDir && named(entry))
    .slice(0, max_navigation_hits);
}

export function tagHits(ports: Pick<RecallPorts, 'tagMatches'>, manifest: readonly ManifestEntry[], query: string): ManifestEntry[] {
  return ports.tagMatches(manifest, query).slice(0, max_tag_matches);
}

/** The embedding pass as the recall views show it: its percent while it runs, else null. */
export function embeddingPercent(ports: Pick<RecallPorts, 'progressPercent'>, progress: unknown): number | null {
  if (typeof progress !== 'object' || progress === null) return null;
  const { current, total, running } = progress as { current?: unknown; total?: unknown; running?: unknown };
  if (running !== true || typeof current !== 'number' || typeof total !== 'number' || total <= 0) return null;
  return ports.progressPercent(current, total);
}
