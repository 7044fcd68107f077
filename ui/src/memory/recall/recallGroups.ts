// The groupings the recall views draw: by domain (islands), by media kind (gallery) and by month
// (timeline). Pure: the month grouping is handed each hit's date, so that dates read from the
// files' modification times (approximate ones) can join as they arrive.

import type { RecallHit } from '../../shell';
import { crystalCreatedAt, crystalDomains } from './recallHits';
import type { RecallModality } from './recallTypes';

export interface DomainGroup {
  /** Null for the hits without a domain. */
  readonly domain: string | null;
  readonly hits: readonly RecallHit[];
}

/**
 * Each crystal hit under its first domain; the groups largest first, equal sizes by name in the
 * locale's order; the hits without a domain (other hits included) last.
 */
export function groupByDomain(hits: readonly RecallHit[], compareNames: (a: string, b: string) => number): DomainGroup[] {
  const groups = new Map<string, RecallHit[]>();
  const none: RecallHit[] = [];
  for (const hit of hits) {
    const domain = crystalDomains(hit)[0];
    if (domain === undefined) none.push(hit);
    else groups.set(domain, [...(groups.get(domain) ?? []), hit]);
  }
  const named: DomainGroup[] = [...groups].map(([domain, members]) => ({ domain, hits: members }));
  named.sort((a, b) => b.hits.length - a.hits.length || compareNames(a.domain!, b.domain!));
  return none.length > 0 ? [...named, { domain: null, hits: none }] : named;
}

export interface ModalityGroup {
  readonly modality: RecallModality;
  readonly hits: readonly RecallHit[];
}

const gallery_order: readonly RecallModality[] = ['image', 'video', 'audio', 'document'];

/** The hits by media kind, images first, then video, audio and documents; only kinds that occur. */
export function groupByModality(hits: readonly RecallHit[], bucketOf: (hit: RecallHit) => RecallModality): ModalityGroup[] {
  return gallery_order.map((modality) => ({ modality, hits: hits.filter((hit) => bucketOf(hit) === modality) })).filter((group) => group.hits.length > 0);
}

/** When a hit dates from, and whether the date is only the file's modification time. */
export interface HitDate {
  /** "YYYY-MM". */
  readonly month: string;
  /** Milliseconds since the epoch. */
  readonly time: number;
  readonly approximate: boolean;
}

/** The crystal's creation month as written ("YYYY-MM" of the text), when the time is readable. */
export function crystalHitDate(hit: RecallHit): HitDate | null {
  const created = crystalCreatedAt(hit);
  const month = created === null ? null : /^(\d{4}-\d{2})/.exec(created)?.[1];
  if (created === null || month === undefined || month === null) return null;
  return { month, time: Date.parse(created), approximate: false };
}

/** A date from a file's modification time, in the local calendar. */
export function modifiedHitDate(mtimeMs: number): HitDate {
  const at = new Date(mtimeMs);
  const month = `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, '0')}`;
  return { month, time: mtimeMs, approximate: true };
}

export interface DatedHit {
  readonly hit: RecallHit;
  readonly date: HitDate | null;
}

export interface MonthGroup {
  /** "YYYY-MM"; null for the hits without a date. */
  readonly month: string | null;
  readonly hits: readonly DatedHit[];
}

/** The hits by month, newest month first and newest hit first within it; undated hits last. */
export function groupByMonth(hits: readonly RecallHit[], dateOf: (hit: RecallHit) => HitDate | null): MonthGroup[] {
  const months = new Map<string, DatedHit[]>();
  const undated: DatedHit[] = [];
  for (const hit of hits) {
    const date = dateOf(hit);
    if (date === null) undated.push({ hit, date });
    else months.set(date.month, [...(months.get(date.month) ?? []), { hit, date }]);
  }
  const groups: MonthGroup[] = [...months]
    .sort(([a], [b]) => (a < b ? 1 : a > b ? -1 : 0))
    .map(([month, members]) => ({ month, hits: [...members].sort((a, b) => b.date!.time - a.date!.time) }));
  return undated.length > 0 ? [...groups, { month: null, hits: undated }] : groups;
}
