// What the Radiza Devu shows of a crystal and of the vault's crystals as a whole: the card of one
// index row, the snapshot (domain islands, timeline groups, counters) and the two fixed queries
// it is read with. Plain data only: the snapshot is stored as it is and edited by pure functions.

import type { CrystalIndexEntry, CrystalQuery } from '../../shell';

/** Rows per page of every paged crystal read; a shorter page ends the paging. */
export const QUERY_PAGE_SIZE = 500;

/** The crystals the views show: every living status, newest first. */
export const visibleQuery: CrystalQuery = {
  crystal_type: ['crystal'],
  status: ['raw', 'processing', 'active', 'crystallized'],
  sort: 'created_desc',
  limit: QUERY_PAGE_SIZE,
};

export const archivedQuery: CrystalQuery = { crystal_type: ['crystal'], status: ['archived'], sort: 'created_desc', limit: QUERY_PAGE_SIZE };

/** Below this confidence a card is marked as weak. */
export const low_confidence_below = 0.6;

export interface CrystalCard {
  readonly conf: number;
  readonly title: string;
  /** The lineage's source, "" when none. */
  readonly source: string;
  readonly stat: 'CRYSTAL' | 'ACTIVE';
  readonly low: boolean;
  /** The island's domain, else the crystal's first; "" when it has none. */
  readonly domain: string;
  readonly filePath: string;
  /** Kept for the timeline's grouping and the card's date. */
  readonly createdAt: string;
}

export interface CrystalIsland {
  readonly domain: string;
  /** The number of cards. */
  readonly count: number;
  readonly crystals: readonly CrystalCard[];
}

export interface TimelineGroup {
  /** "today", "yesterday", "this_week", "this_month", or an older month as YYYY-MM. */
  readonly label: string;
  readonly crystals: readonly CrystalCard[];
}

export interface CrystalStats {
  readonly total: number;
  readonly domains: number;
  readonly today: number;
}

export interface CrystalSnapshot {
  readonly islands: readonly CrystalIsland[];
  readonly timeline: readonly TimelineGroup[];
  readonly stats: CrystalStats;
  readonly resonanceToday: number;
}

export const empty_stats: CrystalStats = { total: 0, domains: 0, today: 0 };
export const empty_snapshot: CrystalSnapshot = { islands: [], timeline: [], stats: empty_stats, resonanceToday: 0 };

export function mapCrystalEntry(entry: CrystalIndexEntry, domain?: string): CrystalCard {
  const conf = typeof entry.confidence === 'number' && Number.isFinite(entry.confidence) ? entry.confidence : 0;
  return {
    conf,
    title: entry.title,
    source: entry.lineage_source,
    stat: entry.status === 'crystallized' ? 'CRYSTAL' : 'ACTIVE',
    low: conf < low_confidence_below,
    domain: domain ?? entry.domain[0] ?? '',
    filePath: entry.file_path,
    createdAt: entry.created_at,
  };
}

/** Why the views wait: the index is not open, empty, or the private-folder set is not loaded yet. */
export class CrystalIndexPendingError extends Error {
  readonly reason: string;
  constructor(reason: string) {
    super(`crystal index is not ready: ${reason}`);
    this.name = 'CrystalIndexPendingError';
    this.reason = reason;
  }
}

export const pending_health_unavailable = 'health unavailable';
export const pending_index_empty = 'index empty (count=0)';
export const pending_sanctum_roots = 'sanctum roots not ready';

/**
 * A failure that only means the private-folder roots are not loaded for this vault yet. The
 * views' rule names "Sanctum roots"; the registry itself words its refusals "ZIR Odirodo roots …",
 * and both are taken as not ready so that a vault switch never shows the refusal as an error.
 */
export function isSanctumRootsFailure(text: string): boolean {
  return text.includes('Sanctum roots') || text.includes('ZIR Odirodo roots');
}

/** The text of a thrown value: an Error's message, a command's string, a record's message. */
export function failureText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  if (typeof err === 'object' && err !== null && typeof (err as { message?: unknown }).message === 'string') return (err as { message: string }).message;
  return String(err);
}
