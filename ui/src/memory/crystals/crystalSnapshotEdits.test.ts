import { describe, expect, it } from 'vitest';
import { empty_stats, type CrystalCard } from './crystalCards';
import { patchCardConfidence, pruneArchived, pruneCrystalSnapshot, reassignCrystalDomains } from './crystalSnapshotEdits';
import { crystalCard } from './crystalTestRows';

const a = crystalCard('/v/a.md', { domain: 'ai' });
const b = crystalCard('/v/b.md', { domain: 'ai' });
const c = crystalCard('/v/c.md', { domain: 'sea' });

const island = (domain: string, ...crystals: CrystalCard[]) => ({ domain, count: crystals.length, crystals });
const state = () => ({
  islands: [island('ai', a, b), island('sea', { ...c }, { ...a, domain: 'sea' })],
  timeline: [
    { label: 'today', crystals: [a, b] },
    { label: '2026-01', crystals: [c] },
  ],
  stats: { ...empty_stats, total: 3, domains: 2, today: 2 },
  archived: [a, c],
});

const shape = (s: ReturnType<typeof state>) => ({
  islands: s.islands.map((entry) => [entry.domain, entry.count, entry.crystals.map((card) => `${card.filePath}@${card.domain}`)]),
  timeline: s.timeline.map((group) => [group.label, group.crystals.map((card) => `${card.filePath}@${card.domain}`)]),
  stats: s.stats,
});

describe('pruneCrystalSnapshot', () => {
  it('drops the cards everywhere, then the emptied islands and groups; total and domains follow, today stays', () => {
    expect(shape(pruneCrystalSnapshot(state(), ['/v/a.md', '/v/c.md']))).toEqual({
      islands: [['ai', 1, ['/v/b.md@ai']]],
      timeline: [['today', ['/v/b.md@ai']]],
      stats: { total: 1, domains: 1, today: 2 },
    });
  });

  it('leaves the snapshot as it was for a path it does not show', () => {
    expect(shape(pruneCrystalSnapshot(state(), ['/v/zzz.md']))).toEqual(shape(state()));
  });
});

describe('pruneArchived', () => {
  it('drops only that card from the archive', () => {
    expect(pruneArchived(state(), '/v/a.md').archived.map((card) => card.filePath)).toEqual(['/v/c.md']);
  });
});

describe('reassignCrystalDomains', () => {
  it('moves the card out of every island and to the front of each new one, trimmed and without repeats', () => {
    expect(shape(reassignCrystalDomains(state(), '/v/a.md', [' sea ', '', 'sky', 'sea']))).toEqual({
      islands: [
        ['ai', 1, ['/v/b.md@ai']],
        ['sea', 2, ['/v/a.md@sea', '/v/c.md@sea']],
        ['sky', 1, ['/v/a.md@sky']],
      ],
      timeline: [
        ['today', ['/v/a.md@sea', '/v/b.md@ai']],
        ['2026-01', ['/v/c.md@sea']],
      ],
      stats: { total: 3, domains: 3, today: 2 },
    });
  });

  it('finds a card shown only in the timeline, and drops emptied islands', () => {
    const only = { ...state(), islands: [island('sea', c)] };
    expect(shape(reassignCrystalDomains(only, '/v/c.md', ['ai'])).islands).toEqual([['ai', 1, ['/v/c.md@ai']]]);
    expect(shape(reassignCrystalDomains(only, '/v/b.md', ['ai'])).islands).toEqual([
      ['sea', 1, ['/v/c.md@sea']],
      ['ai', 1, ['/v/b.md@ai']],
    ]);
  });

  it('changes nothing for a crystal it does not show', () => {
    const before = state();
    expect(reassignCrystalDomains(before, '/v/zzz.md', ['ai'])).toBe(before);
  });
});

describe('patchCardConfidence', () => {
  it('sets the value and the weak marking wherever the card shows', () => {
    const patched = patchCardConfidence(state(), '/v/a.md', 0.65);
    const all = [...patched.islands.flatMap((entry) => entry.crystals), ...patched.timeline.flatMap((group) => group.crystals)].filter(
      (card) => card.filePath === '/v/a.md',
    );
    expect(all.map((card) => [card.conf, card.low])).toEqual([
      [0.65, false],
      [0.65, false],
      [0.65, false],
    ]);
    expect(patchCardConfidence(state(), '/v/b.md', 0.59).timeline[0]!.crystals[1]!.low).toBe(true);
  });
});
