// The crystal filters a recall sends (`query_context.crystal_filters`): the plan's status, its
// domain as the vault names it, its time range and its confidence band. The planner writes the
// domain in the user's own words, in any language, while the crystal index matches domains
// exactly; so the words are looked up in the vault's domain vocabulary first.
//
// The core refuses a confidence outside 0..1 and a minimum above the maximum, and a stored view
// may hold either, so the band is clamped and put in order here.

import { ui_locales, type UiLocale } from '../../i18n';
import type { RecallFilters } from './recallTypes';

export interface CrystalFilters {
  readonly status?: readonly string[];
  readonly domain?: readonly string[];
  readonly created_after?: string;
  readonly created_before?: string;
  readonly confidence_min?: number;
  readonly confidence_max?: number;
}

/** The cached names of a domain: its translations, and its name as shown in a locale. */
export interface DomainNames {
  aliases(name: string): readonly string[];
  display(name: string, locale: UiLocale): string;
}

const folded = (text: string) => text.trim().toLowerCase();

/**
 * The vault domain the words name, compared without regard to case: by the domain's own name,
 * else by one of its cached translations, else by its name as shown in one of the five locales.
 * A name match anywhere beats a translation match, so a domain is never shadowed by another's
 * translation.
 */
export function matchVaultDomain(words: string, vocabulary: readonly string[], names: DomainNames): string | null {
  const wanted = folded(words);
  if (wanted === '') return null;
  const passes: readonly ((name: string) => readonly string[])[] = [
    (name) => [name],
    (name) => names.aliases(name),
    (name) => ui_locales.map((locale) => names.display(name, locale)),
  ];
  for (const candidatesOf of passes) {
    const found = vocabulary.find((name) => candidatesOf(name).some((candidate) => folded(candidate) === wanted));
    if (found !== undefined) return found;
  }
  return null;
}

const clamp = (value: number) => Math.min(1, Math.max(0, value));
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** The filters to send, or null when none is set. `domain` is the matched vault domain. */
export function crystalFiltersFor(filters: RecallFilters, domain: string | null): CrystalFilters | null {
  const out: { -readonly [K in keyof CrystalFilters]?: CrystalFilters[K] } = {};
  if (filters.status_raw) out.status = [filters.status_raw];
  if (domain !== null && domain.trim() !== '') out.domain = [domain];
  if (filters.time_range) {
    out.created_after = filters.time_range.from;
    out.created_before = filters.time_range.to;
  }
  const band = filters.confidence_band;
  let low = finite(band?.min) ? clamp(band.min) : undefined;
  let high = finite(band?.max) ? clamp(band.max) : undefined;
  if (low !== undefined && high !== undefined && low > high) [low, high] = [high, low];
  if (low !== undefined) out.confidence_min = low;
  if (high !== undefined) out.confidence_max = high;
  return Object.keys(out).length > 0 ? out : null;
}
