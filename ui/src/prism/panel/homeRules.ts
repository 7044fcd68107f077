// The home view's orderings, its search and the relative times on the deck cards.

import type { DeckCard } from '../prismStore';

export type DeckSort = 'recent' | 'name' | 'created';

function createdMs(card: DeckCard): number {
  const ms = Date.parse(card.createdAt);
  return Number.isNaN(ms) ? 0 : ms;
}

export function sortDecks(cards: readonly DeckCard[], sort: DeckSort, compare: (a: string, b: string) => number): DeckCard[] {
  const sorted = [...cards];
  if (sort === 'recent') sorted.sort((a, b) => b.modifiedAt - a.modifiedAt);
  else if (sort === 'name') sorted.sort((a, b) => compare(a.title, b.title));
  else sorted.sort((a, b) => createdMs(b) - createdMs(a));
  return sorted;
}

/** The decks whose title or first slide title holds the query, ignoring case. */
export function filterDecks(cards: readonly DeckCard[], query: string): DeckCard[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return [...cards];
  return cards.filter((card) => card.title.toLowerCase().includes(needle) || card.firstSlideTitle.toLowerCase().includes(needle));
}

export type RelativeTime =
  | { readonly key: 'prism.fmt_just_now' }
  | { readonly key: 'prism.fmt_minutes_ago' | 'prism.fmt_hours_ago' | 'prism.fmt_days_ago'; readonly n: number }
  | { readonly date: number };

const minute = 60_000;
const hour = 60 * minute;
const day = 24 * hour;

/** Whole units rounded down; past 30 days the local date. */
export function formatRelativeTime(ms: number, now: number = Date.now()): RelativeTime {
  const age = Math.max(0, now - ms);
  if (age < minute) return { key: 'prism.fmt_just_now' };
  if (age < hour) return { key: 'prism.fmt_minutes_ago', n: Math.floor(age / minute) };
  if (age < day) return { key: 'prism.fmt_hours_ago', n: Math.floor(age / hour) };
  if (age < 30 * day) return { key: 'prism.fmt_days_ago', n: Math.floor(age / day) };
  return { date: ms };
}

/** The shared decks, newest share first (the share time, else the creation time; unreadable counts as 0). */
export function sharedLinkRows(cards: readonly DeckCard[]): DeckCard[] {
  const when = (card: DeckCard) => {
    const ms = Date.parse(card.sharedAt || card.createdAt || '');
    return Number.isNaN(ms) ? 0 : ms;
  };
  return cards.filter((card) => card.shareUrl !== '').sort((a, b) => when(b) - when(a));
}
