// The time ranges a conversational query names ("近三天", "last 2 weeks", "2025年3月", "去年"),
// read by fixed rules against the local calendar. A range runs from local midnight of its first
// day to the last millisecond of its last day; the first rule that matches decides.

export interface TimeRange {
  readonly from: string;
  readonly to: string;
  readonly label: string;
}

const cjk_digits: Readonly<Record<string, number>> = { 〇: 0, 零: 0, 一: 1, 二: 2, 两: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9 };

/** A count in digits or Chinese numerals ("3", "三", "十", "十二", "二十", "二十五"); null when unreadable. */
export function readCount(text: string): number | null {
  if (/^\d+$/.test(text)) return Number.parseInt(text, 10);
  const ten = text.indexOf('十');
  if (ten < 0) return text.length === 1 && text in cjk_digits ? cjk_digits[text]! : null;
  const before = text.slice(0, ten);
  const after = text.slice(ten + 1);
  if (before.length > 1 || after.length > 1) return null;
  if ((before !== '' && !(before in cjk_digits)) || (after !== '' && !(after in cjk_digits))) return null;
  return (before === '' ? 1 : cjk_digits[before]!) * 10 + (after === '' ? 0 : cjk_digits[after]!);
}

const count = '(\\d+|[〇零一二两三四五六七八九十]+)';
const recent = '(?:最近|近|过去)';
const separator = '\\s*(?:到|至|~|-|－|—)\\s*';

const startOfDay = (y: number, m: number, d: number) => new Date(y, m, d, 0, 0, 0, 0);
const endOfDay = (y: number, m: number, d: number) => new Date(y, m, d, 23, 59, 59, 999);
const daysInMonth = (y: number, m: number) => new Date(y, m + 1, 0).getDate();
const clampMonth = (m: number) => Math.min(12, Math.max(1, m)) - 1;

// The same calendar date `months` back, the day clamped to the shorter month.
function monthsBack(now: Date, months: number): Date {
  const total = now.getFullYear() * 12 + now.getMonth() - months;
  const y = Math.floor(total / 12);
  const m = total - y * 12;
  return startOfDay(y, m, Math.min(now.getDate(), daysInMonth(y, m)));
}

const range = (from: Date, to: Date, label: string): TimeRange => ({ from: from.toISOString(), to: to.toISOString(), label });
const today = (now: Date) => endOfDay(now.getFullYear(), now.getMonth(), now.getDate());
const daysBack = (now: Date, days: number) => startOfDay(now.getFullYear(), now.getMonth(), now.getDate() - days);
const wholeMonths = (y1: number, m1: number, y2: number, m2: number, label: string) =>
  range(startOfDay(y1, m1, 1), endOfDay(y2, m2, daysInMonth(y2, m2)), label);

function validDate(y: number, m: number, d: number): Date | null {
  if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m - 1)) return null;
  return startOfDay(y, m - 1, d);
}

type Rule = readonly [RegExp, (match: RegExpExecArray, now: Date) => TimeRange | null];

// A rule with a count: the count is the match's first group of digits or numerals.
function counted(pattern: string, english: string, build: (n: number, now: Date, label: string) => TimeRange): Rule[] {
  const run = (match: RegExpExecArray, now: Date) => {
    const n = readCount(match[1]!);
    return n === null || n < 1 ? null : build(n, now, match[0]);
  };
  return [
    [new RegExp(`${recent}\\s*${count}\\s*${pattern}`), run],
    [new RegExp(`\\b(?:last|past)\\s+(\\d+)\\s+${english}\\b`, 'i'), run],
  ];
}

const rules: readonly Rule[][] = [
  [[/半年/, (_m, now) => range(monthsBack(now, 6), today(now), '半年')]],
  [[/半个?月/, (_m, now) => range(daysBack(now, 14), today(now), '半个月')]],
  counted('(?:天|日)', 'days?', (n, now, label) => range(daysBack(now, n - 1), today(now), label)),
  counted('个?(?:周|星期|礼拜)', 'weeks?', (n, now, label) => range(daysBack(now, 7 * n - 1), today(now), label)),
  counted('个?月', 'months?', (n, now, label) => range(monthsBack(now, n), today(now), label)),
  counted('年', 'years?', (n, now, label) => range(monthsBack(now, 12 * n), today(now), label)),
  [
    [
      new RegExp(`(\\d{4})-(\\d{1,2})-(\\d{1,2})${separator}(\\d{4})-(\\d{1,2})-(\\d{1,2})`),
      (m) => {
        const from = validDate(+m[1]!, +m[2]!, +m[3]!);
        const to = validDate(+m[4]!, +m[5]!, +m[6]!);
        if (from === null || to === null || from > to) return null;
        return range(from, endOfDay(to.getFullYear(), to.getMonth(), to.getDate()), m[0]);
      },
    ],
  ],
  [[new RegExp(`(\\d{4})年(\\d{1,2})月${separator}(\\d{4})年(\\d{1,2})月`), (m) => wholeMonths(+m[1]!, clampMonth(+m[2]!), +m[3]!, clampMonth(+m[4]!), m[0])]],
  [[new RegExp(`(\\d{4})年(\\d{1,2})月${separator}(\\d{1,2})月`), (m) => wholeMonths(+m[1]!, clampMonth(+m[2]!), +m[1]!, clampMonth(+m[3]!), m[0])]],
  [[/(\d{4})年(\d{1,2})月/, (m) => wholeMonths(+m[1]!, clampMonth(+m[2]!), +m[1]!, clampMonth(+m[2]!), m[0])]],
  [[/今天|\btoday\b/i, (_m, now) => range(daysBack(now, 0), today(now), '今天')]],
  [[/昨天|\byesterday\b/i, (_m, now) => range(daysBack(now, 1), endOfDay(now.getFullYear(), now.getMonth(), now.getDate() - 1), '昨天')]],
  [[/上个?月|\blast month\b/i, (_m, now) => wholeMonths(now.getFullYear(), now.getMonth() - 1, now.getFullYear(), now.getMonth() - 1, '上个月')]],
  [[/这个?月|本月|\bthis month\b/i, (_m, now) => wholeMonths(now.getFullYear(), now.getMonth(), now.getFullYear(), now.getMonth(), '这个月')]],
  [[/去年|\blast year\b/i, (_m, now) => wholeMonths(now.getFullYear() - 1, 0, now.getFullYear() - 1, 11, '去年')]],
  [[/今年|\bthis year\b/i, (_m, now) => wholeMonths(now.getFullYear(), 0, now.getFullYear(), 11, '今年')]],
  [
    [
      new RegExp(`(\\d{1,2})月${separator}(\\d{1,2})月`),
      (m, now) => wholeMonths(now.getFullYear(), clampMonth(+m[1]!), now.getFullYear(), clampMonth(+m[2]!), m[0]),
    ],
  ],
  [[/(\d{4})年(?!\s*\d{1,2}月)/, (m) => wholeMonths(+m[1]!, 0, +m[1]!, 11, m[0])]],
];

/** The range the first matching rule reads from `text` at `now`, or null. */
export function parseTimeRange(text: string, now: Date): TimeRange | null {
  for (const group of rules) {
    for (const [pattern, build] of group) {
      const match = pattern.exec(text);
      if (match === null) continue;
      const found = build(match, now);
      if (found !== null) return found;
    }
  }
  return null;
}
