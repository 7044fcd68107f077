import { describe, expect, it } from 'vitest';
import { formatCrystalTime, groupCrystalTimeline, isOnLocalDay, parseCrystalTime, timelineLabel } from './crystalTimeline';
import { crystalCard } from './crystalTestRows';

// Local times: a Wednesday afternoon, the Monday of its week is the 9th.
const wednesday = new Date(2026, 2, 11, 15, 0);

describe('the timeline label of a day', () => {
  it.each([
    ['this morning', wednesday, '2026-03-11T08:00:00', 'today'],
    ['a bare date of today', wednesday, '2026-03-11', 'today'],
    ['late yesterday', wednesday, '2026-03-10T23:59:00', 'yesterday'],
    ['the Monday of the week', wednesday, '2026-03-09T00:00:00', 'this_week'],
    ['the Sunday before it', wednesday, '2026-03-08T12:00:00', 'this_month'],
    ['the first of the month', wednesday, '2026-03-01', 'this_month'],
    ['last month', wednesday, '2026-02-28T10:00:00', '2026-02'],
    ['last year', wednesday, '2025-12-31', '2025-12'],
    ['on a Sunday, its week began six days ago', new Date(2026, 2, 15, 9), '2026-03-09T10:00:00', 'this_week'],
    ['on a Monday, Sunday is yesterday', new Date(2026, 2, 9, 9), '2026-03-08T10:00:00', 'yesterday'],
    ['on a Monday, Saturday is earlier this month', new Date(2026, 2, 9, 9), '2026-03-07T10:00:00', 'this_month'],
    ["a week that began last month keeps that month's Monday", new Date(2026, 8, 2, 9), '2026-08-31T10:00:00', 'this_week'],
    ['the day before that Monday is its own month', new Date(2026, 8, 2, 9), '2026-08-30T10:00:00', '2026-08'],
  ])('%s', (_name, now, created, label) => {
    expect(timelineLabel(parseCrystalTime(created)!, now)).toBe(label);
  });
});

describe('groupCrystalTimeline', () => {
  it('orders the fixed groups first, then months newest first, keeping input order inside a group and leaving out what does not parse', () => {
    const cards = [
      crystalCard('/v/a.md', { createdAt: '2026-03-11T09:00:00' }),
      crystalCard('/v/old.md', { createdAt: '2025-11-02' }),
      crystalCard('/v/b.md', { createdAt: '2026-03-11T07:00:00' }),
      crystalCard('/v/nodate.md', { createdAt: '' }),
      crystalCard('/v/feb.md', { createdAt: '2026-02-14' }),
      crystalCard('/v/junk.md', { createdAt: 'someday' }),
      crystalCard('/v/impossible.md', { createdAt: '2026-02-30' }),
      crystalCard('/v/week.md', { createdAt: '2026-03-09T10:00:00' }),
      crystalCard('/v/yday.md', { createdAt: '2026-03-10T10:00:00' }),
    ];
    const groups = groupCrystalTimeline(cards, wednesday).map((group) => [group.label, group.crystals.map((card) => card.filePath)]);
    expect(groups).toEqual([
      ['today', ['/v/a.md', '/v/b.md']],
      ['yesterday', ['/v/yday.md']],
      ['this_week', ['/v/week.md']],
      ['2026-02', ['/v/feb.md']],
      ['2025-11', ['/v/old.md']],
    ]);
  });
});

describe('isOnLocalDay', () => {
  it.each([
    ['an instant of today', '2026-03-11T00:00:00', true],
    ['a date object of today', new Date(2026, 2, 11, 23, 59), true],
    ['tomorrow', '2026-03-12T00:00:00', false],
    ['a number', 20260311, false],
    ['nothing', undefined, false],
  ])('%s', (_name, value, expected) => {
    expect(isOnLocalDay(value, wednesday)).toBe(expected);
  });
});

describe('formatCrystalTime', () => {
  it.each([
    ['a text that is no date stays as written', 'next spring', 'next spring'],
    ['a bare date shows no time', '2026-03-11', 'Mar 11, 2026'],
    ['a local time shows its hour', '2026-03-11T09:05:00', 'Mar 11, 2026, 9:05 AM'],
  ])('%s', (_name, value, expected) => {
    expect(formatCrystalTime(value, 'en').replace(/\u202f/g, ' ')).toBe(expected);
  });
});
