// The SELF page's rules as plain data: which traits shape replies now and which are on their way,
// where a trait's source note is, and which trait ids may name files. Nothing here touches files.

import { reanchorToVault } from '../crystallize/crystalRules';
import { injectable_confidence, resonancesToInjectable, selectInjectedIsotopes, type InjectableIsotope, type IsotopeTier } from '../isotopes/isotopeTraits';
import { isSanctumPath } from '../sanctumSet';

export const private_origin_error = 'ISOTOPE_PRIVATE_ORIGIN';
export const format_legacy_error = 'ISOTOPE_FORMAT_LEGACY';

const isotope_id = /^iso-[0-9a-fA-F-]{8,}$/;

/** A trait's id names its files, so only the service's own form is accepted. */
export function checkIsotopeId(id: string): void {
  if (!isotope_id.test(id)) throw new Error(`invalid isotope id: ${id}`);
}

/** The origin with its wikilink brackets removed, trimmed; "" when there is none. */
export function originPath(origin: unknown): string {
  if (typeof origin !== 'string') return '';
  return origin.trim().replace(/^\[\[/, '').replace(/\]\]$/, '').trim();
}

/** True when the origin, as written or moved onto the vault, lies in a private folder. */
export function isPrivateOrigin(vaultPath: string, origin: string): boolean {
  if (origin === '') return false;
  if (isSanctumPath(origin)) return true;
  const anchored = reanchorToVault(vaultPath, origin);
  return anchored !== null && isSanctumPath(anchored);
}

/**
 * Where the source may be now, in the order they are tried: moved onto the vault, as written,
 * then the vault joined with the origin's components without its first, its first two, and so on
 * down to the last alone (a note written on another machine, under another folder).
 */
export function sourceCandidates(vaultPath: string, origin: string): string[] {
  const vault = vaultPath.replace(/\/+$/, '');
  const candidates: string[] = [];
  const add = (path: string | null) => {
    if (path !== null && path !== '' && !candidates.includes(path)) candidates.push(path);
  };
  add(reanchorToVault(vault, origin));
  add(origin);
  const parts = origin
    .replace(/\\/g, '/')
    .split('/')
    .filter((part) => part !== '');
  for (let skip = 1; skip < parts.length; skip += 1) add(`${vault}/${parts.slice(skip).join('/')}`);
  return candidates;
}

export interface TraitSource {
  /** Absolute path of the note found, or null. */
  readonly sourcePath: string | null;
  /** The last component of the note found, else of the origin; null without an origin or for a private one. */
  readonly sourceLabel: string | null;
  readonly isPrivateSource: boolean;
  readonly rawOrigin: string;
}

const lastComponent = (path: string) => path.replace(/\\/g, '/').replace(/\/+$/, '').split('/').pop() ?? '';

export async function resolveTraitSource(vaultPath: string, rawOrigin: string, exists: (path: string) => Promise<boolean>): Promise<TraitSource> {
  const origin = originPath(rawOrigin);
  if (origin === '') return { sourcePath: null, sourceLabel: null, isPrivateSource: false, rawOrigin };
  if (isPrivateOrigin(vaultPath, origin)) return { sourcePath: null, sourceLabel: null, isPrivateSource: true, rawOrigin };
  for (const candidate of sourceCandidates(vaultPath, origin)) {
    if (await exists(candidate).catch(() => false)) return { sourcePath: candidate, sourceLabel: lastComponent(candidate), isPrivateSource: false, rawOrigin };
  }
  return { sourcePath: null, sourceLabel: lastComponent(origin), isPrivateSource: false, rawOrigin };
}

export interface TraitRow {
  /** `id` is the trait file's name without ".md": the name its files go by. */
  readonly trait: InjectableIsotope;
  readonly source: TraitSource;
  /** Confirmations still needed before the trait may shape replies; null when its tier never gets there. */
  readonly toInjectable: number | null;
}

export function traitRow(trait: InjectableIsotope, source: TraitSource): TraitRow {
  return { trait, source, toInjectable: resonancesToInjectable(trait.tier, trait.resonanceCount) };
}

/** A change made on the page and not yet read back from disk. */
export type PendingChange = { readonly muted: boolean } | { readonly deleted: true };

export interface Facet {
  readonly kind: string;
  readonly tier: IsotopeTier;
  readonly rows: readonly TraitRow[];
}

export interface TraitGroups {
  readonly facets: readonly Facet[];
  readonly ready: readonly TraitRow[];
  readonly forming: readonly TraitRow[];
  readonly accumulating: readonly TraitRow[];
  readonly muted: readonly TraitRow[];
  readonly total: number;
}

const byConfidence = (a: TraitRow, b: TraitRow) => b.trait.confidence - a.trait.confidence;

export function groupTraits(rows: readonly TraitRow[], pending: Readonly<Record<string, PendingChange>>, outputLanguage: string): TraitGroups {
  const shown: TraitRow[] = [];
  for (const row of rows) {
    const change = pending[row.trait.id];
    if (change && 'deleted' in change) continue;
    shown.push(change && change.muted !== row.trait.muted ? { ...row, trait: { ...row.trait, muted: change.muted } } : row);
  }
  const confident = shown.filter((row) => row.trait.confidence >= injectable_confidence);
  const picked = selectInjectedIsotopes(
    confident.map((row) => row.trait),
    { outputLanguage },
  );
  const rowOf = new Map(shown.map((row) => [row.trait, row]));
  const facets: { kind: string; tier: IsotopeTier; rows: TraitRow[] }[] = [];
  for (const trait of picked) {
    const facet = facets.find((entry) => entry.kind === trait.traitType);
    if (facet) facet.rows.push(rowOf.get(trait)!);
    else facets.push({ kind: trait.traitType, tier: trait.tier, rows: [rowOf.get(trait)!] });
  }
  const pickedSet = new Set(picked);
  const unmuted = shown.filter((row) => !row.trait.muted);
  const below = unmuted.filter((row) => row.trait.confidence < injectable_confidence);
  return {
    facets,
    ready: unmuted.filter((row) => row.trait.confidence >= injectable_confidence && !pickedSet.has(row.trait)).sort(byConfidence),
    forming: below.filter((row) => row.toInjectable === 1).sort(byConfidence),
    accumulating: below.filter((row) => row.toInjectable !== 1).sort(byConfidence),
    muted: shown.filter((row) => row.trait.muted).sort(byConfidence),
    total: shown.length,
  };
}
