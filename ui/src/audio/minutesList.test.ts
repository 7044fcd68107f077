import { describe, expect, it } from 'vitest';
import { durationText, groupMinutes, minutesStats, type MinutesEntry } from './minutesList';

function entry(title: string, timestamp: number | null, status: MinutesEntry['status'] = 'draft'): MinutesEntry {
  return { filePath: `/v/Minutes/${title}.md`, fileName: `${title}.md`, title, durationSec: null, mode: null, status, speakerCount: 0, timestamp };
}

const now = new Date(2026, 11, 14, 15, 30).getTime();
const midnight = new Date(2026, 11, 14).getTime();
const weekStart = new Date(2026, 11, 8).getTime();

describe('grouping by local day', () => {
  it.each([
    { name: 'exactly local midnight today', ts: midnight, group: 'today' },
    { name: 'a second before midnight', ts: midnight - 1000, group: 'week' },
    { name: 'six days before midnight today', ts: weekStart, group: 'week' },
    { name: 'a second before that', ts: weekStart - 1000, group: 'earlier' },
    { name: 'no timestamp', ts: null, group: 'earlier' },
  ])('$name → $group', ({ ts, group }) => {
    expect(groupMinutes([entry('x', ts)], now).map((g) => g.id)).toEqual([group]);
  });

  it('orders groups and entries newest first, undated last by title, and hides empty groups', () => {
    const groups = groupMinutes([entry('b', null), entry('old', weekStart - 5), entry('a', null), entry('t1', midnight + 1), entry('t2', midnight + 2)], now);
    expect(groups.map((g) => [g.id, g.entries.map((e) => e.title)])).toEqual([
      ['today', ['t2', 't1']],
      ['earlier', ['old', 'a', 'b']],
    ]);
  });

  it('counts today, not sealed and all', () => {
    const stats = minutesStats([entry('a', midnight, 'sealed'), entry('b', midnight - 1), entry('c', null, 'transcribing')], now);
    expect(stats).toEqual({ today: 1, pending: 2, total: 3 });
  });
});

describe('duration text', () => {
  it.each([
    { sec: null, text: '—' },
    { sec: Number.NaN, text: '—' },
    { sec: 0, text: '0:00' },
    { sec: 95.6, text: '1:35' },
    { sec: 3599, text: '59:59' },
    { sec: 3600, text: '1:00:00' },
    { sec: 36_061, text: '10:01:01' },
  ])('$sec → $text', ({ sec, text }) => {
    expect(durationText(sec)).toBe(text);
  });
});
