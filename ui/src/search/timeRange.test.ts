import { describe, expect, it } from 'vitest';
import { parseTimeRange, readCount } from './timeRange';

// Local calendar days: the rules read the user's own clock, so the expectations do too.
const start = (y: number, m: number, d: number) => new Date(y, m - 1, d, 0, 0, 0, 0).toISOString();
const end = (y: number, m: number, d: number) => new Date(y, m - 1, d, 23, 59, 59, 999).toISOString();
const days = (from: [number, number, number], to: [number, number, number], label: string) => ({ from: start(...from), to: end(...to), label });

// 10:00 on Thursday 5 March 2026.
const now = new Date(2026, 2, 5, 10, 0, 0);

describe('time ranges at 10:00 on 5 March 2026', () => {
  it.each([
    ['近三天的笔记', days([2026, 3, 3], [2026, 3, 5], '近三天')],
    ['最近 10 日', days([2026, 2, 24], [2026, 3, 5], '最近 10 日')],
    ['notes from the last 3 days', days([2026, 3, 3], [2026, 3, 5], 'last 3 days')],
    ['past 2 weeks', days([2026, 2, 20], [2026, 3, 5], 'past 2 weeks')],
    ['过去两个礼拜', days([2026, 2, 20], [2026, 3, 5], '过去两个礼拜')],
    ['近十二个月', days([2025, 3, 5], [2026, 3, 5], '近十二个月')],
    ['last 1 month', days([2026, 2, 5], [2026, 3, 5], 'last 1 month')],
    ['过去二十年', days([2006, 3, 5], [2026, 3, 5], '过去二十年')],
    ['过去半年', days([2025, 9, 5], [2026, 3, 5], '半年')],
    ['近半月', days([2026, 2, 19], [2026, 3, 5], '半个月')],
    ['2026-01-02 到 2026-01-10', days([2026, 1, 2], [2026, 1, 10], '2026-01-02 到 2026-01-10')],
    ['2025-12-30~2026-01-02', days([2025, 12, 30], [2026, 1, 2], '2025-12-30~2026-01-02')],
    ['2025年11月到2026年2月', days([2025, 11, 1], [2026, 2, 28], '2025年11月到2026年2月')],
    ['2024年3月-5月', days([2024, 3, 1], [2024, 5, 31], '2024年3月-5月')],
    ['2024年2月', days([2024, 2, 1], [2024, 2, 29], '2024年2月')],
    ['2025年13月', days([2025, 12, 1], [2025, 12, 31], '2025年13月')],
    ['today', days([2026, 3, 5], [2026, 3, 5], '今天')],
    ['昨天开的会', days([2026, 3, 4], [2026, 3, 4], '昨天')],
    ['what I wrote last month', days([2026, 2, 1], [2026, 2, 28], '上个月')],
    ['本月', days([2026, 3, 1], [2026, 3, 31], '这个月')],
    ['去年', days([2025, 1, 1], [2025, 12, 31], '去年')],
    ['this year', days([2026, 1, 1], [2026, 12, 31], '今年')],
    ['3月到4月', days([2026, 3, 1], [2026, 4, 30], '3月到4月')],
    ['2023年的总结', days([2023, 1, 1], [2023, 12, 31], '2023年')],
  ])('%j', (text, expected) => {
    expect(parseTimeRange(text, now)).toEqual(expected);
  });

  it.each([
    ['a month in numerals alone', '十二月'],
    ['dates out of order', '2026-01-10 到 2026-01-02'],
    ['an impossible date', '2026-02-30 到 2026-03-02'],
    ['an unreadable count', '近十十天'],
    ['a count of nothing', 'last 0 days'],
    ['"last week" names no count', 'last week'],
    ['no time at all', 'kyoto harbour'],
  ])('%s: no range', (_name, text) => {
    expect(parseTimeRange(text, now)).toBeNull();
  });

  it('months back keep the date, clamped to the shorter month', () => {
    expect(parseTimeRange('半年', new Date(2026, 7, 31, 9))).toEqual(days([2026, 2, 28], [2026, 8, 31], '半年'));
    expect(parseTimeRange('近1个月', new Date(2026, 2, 31, 9))).toEqual(days([2026, 2, 28], [2026, 3, 31], '近1个月'));
  });

  it('January asks for December of the year before as last month', () => {
    expect(parseTimeRange('上月', new Date(2026, 0, 15))).toEqual(days([2025, 12, 1], [2025, 12, 31], '上个月'));
  });
});

describe('counts', () => {
  it.each([
    ['3', 3],
    ['三', 3],
    ['两', 2],
    ['十', 10],
    ['十二', 12],
    ['二十', 20],
    ['二十五', 25],
    ['十十', null],
    ['一二', null],
    ['百', null],
  ])('%j → %j', (text, expected) => {
    expect(readCount(text)).toBe(expected);
  });
});
