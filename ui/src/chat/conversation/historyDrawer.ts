// Grouping and relative times of the history drawer. Answers catalog keys and numbers; the drawer
// renders them through the message catalog.

import type { HistoryListEntry } from './historyNote';

export type DrawerGroup = 'pinned' | 'today' | 'yesterday' | 'last7' | 'last30' | 'older';

export type RelativeTime =
  { kind: 'time'; at: Date } | { kind: 'yesterday' } | { kind: 'days'; n: number } | { kind: 'weeks'; n: number } | { kind: 'date'; at: Date };

const DAY_MS = 86_400_000;

function startOfDay(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

// Whole local calendar days between the note's creation and now; an unreadable date counts as today.
function daysAgo(created: string, now: Date): { days: number; at: Date } {
  const at = new Date(created);
  if (Number.isNaN(at.getTime())) return { days: 0, at: now };
  return { days: Math.max(0, Math.round((startOfDay(now) - startOfDay(at)) / DAY_MS)), at };
}

export function drawerGroupOf(entry: HistoryListEntry, now: Date): DrawerGroup {
  if (entry.pinned) return 'pinned';
  const { days } = daysAgo(entry.created, now);
  if (days === 0) return 'today';
  if (days === 1) return 'yesterday';
  if (days < 7) return 'last7';
  if (days < 30) return 'last30';
  return 'older';
}

export function relativeTimeOf(created: string, now: Date): RelativeTime {
  const { days, at } = daysAgo(created, now);
  if (days === 0) return { kind: 'time', at };
  if (days === 1) return { kind: 'yesterday' };
  if (days < 7) return { kind: 'days', n: days };
  if (days < 30) return { kind: 'weeks', n: Math.floor(days / 7) };
  return { kind: 'date', at };
}

const GROUP_ORDER: readonly DrawerGroup[] = ['pinned', 'today', 'yesterday', 'last7', 'last30', 'older'];

// Filters by a case-insensitive title substring and groups in drawer order; each group keeps list order.
export function groupHistoryList(entries: readonly HistoryListEntry[], filter: string, now: Date): { group: DrawerGroup; entries: HistoryListEntry[] }[] {
  const needle = filter.trim().toLowerCase();
  const shown = entries.filter((entry) => needle === '' || entry.title.toLowerCase().includes(needle));
  return GROUP_ORDER.map((group) => ({ group, entries: shown.filter((entry) => drawerGroupOf(entry, now) === group) })).filter(
    (bucket) => bucket.entries.length > 0,
  );
}
