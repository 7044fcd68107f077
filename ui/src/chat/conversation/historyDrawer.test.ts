import { describe, expect, it } from 'vitest';
import { groupHistoryList, relativeTimeOf } from './historyDrawer';
import type { HistoryListEntry } from './historyNote';

const NOW = new Date(2026, 11, 15, 8, 0, 0);
const local = (month: number, day: number, hour = 12): string => new Date(2026, month, day, hour).toISOString();

function entry(filename: string, created: string, extra: Partial<HistoryListEntry> = {}): HistoryListEntry {
  return { filename, title: filename, titleManual: false, created, mode: 'auto', pinned: false, messageCount: 2, projects: [], ...extra };
}

describe('history drawer', () => {
  it.each([
    ['earlier today', local(11, 15, 1), 'time'],
    ['late yesterday', local(11, 14, 23), 'yesterday'],
    ['three days ago', local(11, 12), 'days:3'],
    ['two weeks ago', local(11, 1), 'weeks:2'],
    ['months ago', local(5, 1), 'date'],
    ['unreadable date', 'someday', 'time'],
  ])('relative time of %s', (_label, created, expected) => {
    const time = relativeTimeOf(created, NOW);
    expect('n' in time ? `${time.kind}:${time.n}` : time.kind).toBe(expected);
  });

  it('groups in drawer order after a case-insensitive title filter', () => {
    const entries = [
      entry('Pinned Plan', local(0, 1), { pinned: true }),
      entry('plan today', local(11, 15, 2)),
      entry('Plan week', local(11, 10)),
      entry('Other', local(11, 15, 3)),
      entry('Old PLAN', local(0, 2)),
    ];
    expect(groupHistoryList(entries, 'plan', NOW).map(({ group, entries: list }) => [group, list.map((e) => e.filename)])).toEqual([
      ['pinned', ['Pinned Plan']],
      ['today', ['plan today']],
      ['last7', ['Plan week']],
      ['older', ['Old PLAN']],
    ]);
  });
});
