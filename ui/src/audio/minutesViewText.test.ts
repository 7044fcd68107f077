import { describe, expect, it } from 'vitest';
import { clockText, levelBars, recordSections, timeLeftSec } from './minutesViewText';

describe('view texts', () => {
  it.each([
    { sec: 0, text: '00:00:00' },
    { sec: 75.9, text: '00:01:15' },
    { sec: 3661, text: '01:01:01' },
  ])('clock $sec → $text', ({ sec, text }) => {
    expect(clockText(sec)).toBe(text);
  });

  it.each([
    { elapsed: 10, done: 0, total: 4, left: null },
    { elapsed: 10, done: 1, total: 4, left: 30 },
    { elapsed: 10, done: 3, total: 4, left: 3 },
    { elapsed: 10, done: 4, total: 4, left: 0 },
  ])('time left after $done of $total in $elapsed s → $left', ({ elapsed, done, total, left }) => {
    expect(timeLeftSec(elapsed, done, total)).toBe(left);
  });

  it('cuts the record body at "## " lines', () => {
    expect(recordSections('intro\n## Quick note \n\nHello.\n\n## Notes\n\n- ▶ 01:15 — x\n##not a heading')).toEqual([
      { heading: null, body: 'intro' },
      { heading: 'Quick note', body: 'Hello.' },
      { heading: 'Notes', body: '- ▶ 01:15 — x\n##not a heading' },
    ]);
  });

  it('draws at least 12 bars, newest last, never below 2 px', () => {
    expect(levelBars([1, 0.25], 10)).toEqual([...new Array(10).fill(2), 26, 13]);
    expect(levelBars(new Array(200).fill(0), 100)).toHaveLength(20);
  });
});
