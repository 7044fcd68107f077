// Reading recall hits as the recall views need them: whether a hit is a crystal, its domains and
// creation time, the name to show, and its absolute path. The core fills `crystal_meta` only for
// crystal notes, and what it copies there comes from the note's own front matter, so every field
// is checked here rather than trusted.

import type { RecallHit } from '../../shell';
import type { RecallModality } from './recallTypes';

export function isCrystalHit(hit: RecallHit): boolean {
  return typeof hit.crystal_meta === 'object' && hit.crystal_meta !== null;
}

/** The non-blank domains of a crystal hit, trimmed, in their order; none for other hits. */
export function crystalDomains(hit: RecallHit): string[] {
  if (!isCrystalHit(hit)) return [];
  const raw: unknown = hit.crystal_meta?.domain;
  const list = Array.isArray(raw) ? raw : typeof raw === 'string' ? [raw] : [];
  return list.filter((item): item is string => typeof item === 'string' && item.trim() !== '').map((item) => item.trim());
}

/** The crystal's creation time as written, when it is a readable date; null otherwise. */
export function crystalCreatedAt(hit: RecallHit): string | null {
  const raw: unknown = hit.crystal_meta?.created_at;
  if (typeof raw !== 'string' || raw.trim() === '' || Number.isNaN(Date.parse(raw))) return null;
  return raw.trim();
}

export function lastComponent(path: string): string {
  const parts = path.replace(/\\/g, '/').split('/');
  return parts[parts.length - 1] ?? path;
}

/** The hit's file name: the recall's, else the last path component. */
export function hitFileName(hit: RecallHit): string {
  return typeof hit.filename === 'string' && hit.filename.trim() !== '' ? hit.filename : lastComponent(hit.file_path);
}

/** The title to show: the hit's title, else its file name. */
export function hitTitle(hit: RecallHit): string {
  return typeof hit.title === 'string' && hit.title.trim() !== '' ? hit.title : hitFileName(hit);
}

/** The hit's path made absolute against the vault ("/"-separated); an absolute path stays. */
export function absoluteHitPath(vaultPath: string, path: string): string {
  const slashed = path.replace(/\\/g, '/');
  if (slashed.startsWith('/') || /^[A-Za-z]:\//.test(slashed)) return slashed;
  return `${vaultPath.replace(/\\/g, '/').replace(/\/+$/, '')}/${slashed.replace(/^\.\//, '')}`;
}

/** The hits of the chosen modality's bucket; all of them without one. */
export function visibleHits(hits: readonly RecallHit[], modality: RecallModality | null, bucketOf: (hit: RecallHit) => RecallModality): RecallHit[] {
  return modality === null ? [...hits] : hits.filter((hit) => bucketOf(hit) === modality);
}
