// Local calendar days of crystal times, and the timeline's grouping by them. A crystal's time is
// whatever its note says (`created_at`, or the date its file name carries); what does not parse
// as a date has no day and is left out of every day-based count and group.

import type { CrystalCard, TimelineGroup } from './crystalCards';

const date_only = /^(\d{4})-(\d{2})-(\d{2})$/;

/**
 * The instant a note's time text names, or null. A bare date is a day of the reader's calendar,
 * not midnight in Greenwich, so it never slides into the day before west of it.
 */
export function parseCrystalTime(value: unknown): Date | null {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  if (typeof value !== 'string' || value.trim() === '') return null;
  const text = value.trim();
  const day = date_only.exec(text);
  if (day) {
    const [year, month, date] = [Number(day[1]), Number(day[2]), Number(day[3])];
    const local = new Date(year, month - 1, date);
    return local.getMonth() === month - 1 && local.getDate() === date ? local : null;
  }
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : new Date(ms);
}

/** The time in the reader's words, or the text as written when it is not a date. */
export function formatCrystalTime(value: string, locale: string): string {
  const date = parseCrystalTime(value);
  if (date === null) return value;
  return date_only.test(value.trim())
    ? new Intl.DateTimeFormat(locale, { dateStyle: 'medium' }).format(date)
    : new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(date);
}

const pad = (n: number) => String(n).padStart(2, '0');

/** YYYY-MM-DD of the local calendar day. */
export function localDateKey(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function startOfDay(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/** Whether the time text falls on the local day of `now`. */
export function isOnLocalDay(value: unknown, now: Date): boolean {
  const date = parseCrystalTime(value);
  return date !== null && localDateKey(date) === localDateKey(now);
}

const fixed_order = ['today', 'yesterday', 'this_week', 'this_month'] as const;

/** The group of one local day, seen from `now`. */
export function timelineLabel(date: Date, now: Date): string {
  const day = startOfDay(date);
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  if (day === today.getTime()) return 'today';
  if (day === new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1).getTime()) return 'yesterday';
  // Monday starts the week: Sunday (0) is six days after it.
  const sinceMonday = (today.getDay() + 6) % 7;
  if (day >= new Date(today.getFullYear(), today.getMonth(), today.getDate() - sinceMonday).getTime()) return 'this_week';
  if (day >= new Date(today.getFullYear(), today.getMonth(), 1).getTime()) return 'this_month';
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}`;
}

/** Cards grouped by their day; the fixed groups first, then older months newest first. */
export function groupCrystalTimeline(cards: readonly CrystalCard[], now: Date): TimelineGroup[] {
  const groups = new Map<string, CrystalCard[]>();
  for (const card of cards) {
    const date = parseCrystalTime(card.createdAt);
    if (date === null) continue;
    const label = timelineLabel(date, now);
    const group = groups.get(label);
    if (group) group.push(card);
    else groups.set(label, [card]);
  }
  const fixed = fixed_order.filter((label) => groups.has(label));
  const months = [...groups.keys()].filter((label) => !(fixed_order as readonly string[]).includes(label)).sort((a, b) => (a < b ? 1 : a > b ? -1 : 0));
  return [...fixed, ...months].map((label) => ({ label, crystals: groups.get(label)! }));
}
