// The local edits of a shown snapshot, applied the moment a crystal is archived, restored,
// endorsed or given new domains, so the views change at once; the refresh that follows brings
// the index's own view. Pure: each takes the fields it changes and answers them anew.

import { low_confidence_below, type CrystalCard, type CrystalIsland, type CrystalStats, type TimelineGroup } from './crystalCards';

export interface CrystalViewFields {
  readonly islands: readonly CrystalIsland[];
  readonly timeline: readonly TimelineGroup[];
  readonly stats: CrystalStats;
  readonly archived: readonly CrystalCard[];
}

const island = (domain: string, crystals: readonly CrystalCard[]): CrystalIsland => ({ domain, count: crystals.length, crystals });

/** The archive list without the card of `path`. */
export function pruneArchived<S extends Pick<CrystalViewFields, 'archived'>>(state: S, path: string): S {
  return { ...state, archived: state.archived.filter((card) => card.filePath !== path) };
}

/** The snapshot without the cards of `removed`; empty islands and groups go, `today` stays. */
export function pruneCrystalSnapshot<S extends Omit<CrystalViewFields, 'archived'>>(state: S, removed: readonly string[]): S {
  const gone = new Set(removed);
  const keep = (cards: readonly CrystalCard[]) => cards.filter((card) => !gone.has(card.filePath));
  const islands = state.islands.map((entry) => island(entry.domain, keep(entry.crystals))).filter((entry) => entry.count > 0);
  const timeline = state.timeline.map((group) => ({ label: group.label, crystals: keep(group.crystals) })).filter((group) => group.crystals.length > 0);
  const total = timeline.reduce((sum, group) => sum + group.crystals.length, 0);
  return { ...state, islands, timeline, stats: { ...state.stats, total, domains: islands.length } };
}

/** The card of `path` moved to the islands of `domains` (trimmed, no empty or repeated ones). */
export function reassignCrystalDomains<S extends Omit<CrystalViewFields, 'archived'>>(state: S, path: string, domains: readonly string[]): S {
  const wanted = [...new Set(domains.map((domain) => domain.trim()).filter((domain) => domain !== ''))];
  const card =
    state.islands.flatMap((entry) => entry.crystals).find((candidate) => candidate.filePath === path) ??
    state.timeline.flatMap((group) => group.crystals).find((candidate) => candidate.filePath === path);
  if (!card) return state;
  let islands = state.islands
    .map((entry) =>
      island(
        entry.domain,
        entry.crystals.filter((c) => c.filePath !== path),
      ),
    )
    .filter((entry) => entry.count > 0);
  for (const domain of wanted) {
    const moved = { ...card, domain };
    const at = islands.findIndex((entry) => entry.domain === domain);
    if (at < 0) islands = [...islands, island(domain, [moved])];
    else islands = islands.map((entry, idx) => (idx === at ? island(domain, [moved, ...entry.crystals]) : entry));
  }
  const first = wanted[0] ?? '';
  const timeline = state.timeline.map((group) => ({
    label: group.label,
    crystals: group.crystals.map((c) => (c.filePath === path ? { ...c, domain: first } : c)),
  }));
  return { ...state, islands, timeline, stats: { ...state.stats, domains: islands.length } };
}

/** The card of `path`, wherever it shows, with the new confidence and its weak marking. */
export function patchCardConfidence<S extends Omit<CrystalViewFields, 'archived' | 'stats'>>(state: S, path: string, value: number): S {
  const patch = (cards: readonly CrystalCard[]) =>
    cards.map((card) => (card.filePath === path ? { ...card, conf: value, low: value < low_confidence_below } : card));
  return {
    ...state,
    islands: state.islands.map((entry) => ({ ...entry, crystals: patch(entry.crystals) })),
    timeline: state.timeline.map((group) => ({ ...group, crystals: patch(group.crystals) })),
  };
}
