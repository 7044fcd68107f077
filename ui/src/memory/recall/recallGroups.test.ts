import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RecallHit } from '../../shell';
import { crystalHitDate, groupByDomain, groupByModality, groupByMonth, modifiedHitDate, type HitDate } from './recallGroups';
import { forgetModifiedTimes, modified_time_limit_ms, modifiedTime } from './modifiedTimes';
import { crystal, hit, testBucket } from './recallTestHits';

const paths = (hits: readonly RecallHit[]) => hits.map((h) => h.file_path);

describe('groupByDomain', () => {
  it('puts each crystal under its first non-blank domain, largest group first, equal sizes by name, the rest last', () => {
    const hits = [
      crystal('/v/1.md', ['  ', 'Zebra']),
      hit('/v/note.md'),
      crystal('/v/2.md', ['apple', 'Zebra']),
      crystal('/v/3.md', ['Zebra']),
      crystal('/v/4.md', ['Mango']),
      crystal('/v/5.md', []),
    ];
    const groups = groupByDomain(hits, (a, b) => a.localeCompare(b, 'en'));
    expect(groups.map((g) => [g.domain, paths(g.hits)])).toEqual([
      ['Zebra', ['/v/1.md', '/v/3.md']],
      ['apple', ['/v/2.md']],
      ['Mango', ['/v/4.md']],
      [null, ['/v/note.md', '/v/5.md']],
    ]);
  });
});

describe('groupByModality', () => {
  it('orders image, video, audio, document and leaves out kinds that do not occur', () => {
    const hits = [hit('/v/a.md'), hit('/v/b.mp3'), hit('/v/c.png'), hit('/v/d.md'), hit('/v/e.png')];
    expect(groupByModality(hits, testBucket).map((g) => [g.modality, paths(g.hits)])).toEqual([
      ['image', ['/v/c.png', '/v/e.png']],
      ['audio', ['/v/b.mp3']],
      ['document', ['/v/a.md', '/v/d.md']],
    ]);
  });
});

describe('groupByMonth', () => {
  it('groups newest month first, newest hit first, with modified-time dates marked approximate and undated hits last', () => {
    const may = Date.UTC(2026, 4, 20, 12);
    const mtimes = new Map([['/v/loose.md', may]]);
    const dateOf = (h: RecallHit): HitDate | null => crystalHitDate(h) ?? (mtimes.has(h.file_path) ? modifiedHitDate(mtimes.get(h.file_path)!) : null);
    const hits = [
      crystal('/v/march-early.md', [], '2026-03-02T09:00:00Z'),
      crystal('/v/bad.md', [], 'someday'),
      hit('/v/loose.md'),
      crystal('/v/march-late.md', [], '2026-03-28T09:00:00+08:00'),
      crystal('/v/jan.md', [], '2025-01-05'),
    ];
    const groups = groupByMonth(hits, dateOf);
    expect(groups.map((g) => [g.month, g.hits.map((d) => [d.hit.file_path, d.date?.approximate ?? null])])).toEqual([
      ['2026-05', [['/v/loose.md', true]]],
      [
        '2026-03',
        [
          ['/v/march-late.md', false],
          ['/v/march-early.md', false],
        ],
      ],
      ['2025-01', [['/v/jan.md', false]]],
      [null, [['/v/bad.md', null]]],
    ]);
  });
});

describe('modifiedTime', () => {
  afterEach(() => {
    forgetModifiedTimes();
    vi.useRealTimers();
  });

  it('asks each path once and keeps the answer', async () => {
    const stat = vi.fn(async () => ({ mtimeMs: 42 }));
    expect(await modifiedTime('/v/a.md', stat)).toBe(42);
    expect(await modifiedTime('/v/a.md', stat)).toBe(42);
    expect(stat).toHaveBeenCalledTimes(1);
  });

  it('counts a failed read or an answer later than the limit as no date, and keeps that too', async () => {
    vi.useFakeTimers();
    const slow = vi.fn(() => new Promise<{ mtimeMs: number }>((resolve) => setTimeout(() => resolve({ mtimeMs: 7 }), modified_time_limit_ms + 10)));
    const asked = modifiedTime('/v/slow.md', slow);
    await vi.advanceTimersByTimeAsync(modified_time_limit_ms);
    expect(await asked).toBeNull();
    await vi.advanceTimersByTimeAsync(20);
    expect(await modifiedTime('/v/slow.md', slow)).toBeNull();
    expect(slow).toHaveBeenCalledTimes(1);
    expect(await modifiedTime('/v/gone.md', () => Promise.reject(new Error('no such file')))).toBeNull();
  });
});
