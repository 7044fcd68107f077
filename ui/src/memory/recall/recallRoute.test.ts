import { describe, expect, it } from 'vitest';
import type { RecallHit } from '../../shell';
import { recallStats, routeRecall, synthesisWording } from './recallRoute';
import { crystal, hit, testBucket } from './recallTestHits';
import type { RecallFilters, RecallModality } from './recallTypes';

const day = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 86_400_000).toISOString();
const many = (n: number, make: (i: number) => RecallHit) => Array.from({ length: n }, (_, i) => make(i));
const route = (hits: RecallHit[], query = 'notes', modality: RecallModality | null = null, filters: RecallFilters = {}) =>
  routeRecall(hits, query, { modality, filters }, testBucket);

describe('synthesisWording', () => {
  it.each([
    ['这个想法的演化', 'evolution'],
    ['项目的演变', 'evolution'],
    ['方法演进', 'evolution'],
    ['城市变迁', 'evolution'],
    ['我的学习历程', 'evolution'],
    ['这件事怎么走到这一步', 'evolution'],
    ['怎么一步步走过来的', 'evolution'],
    ['怎么一路走', 'evolution'],
    ['如何发展', 'evolution'],
    ['如何演变成这样', 'evolution'],
    ['如何演进', 'evolution'],
    ['看看发展轨迹', 'evolution'],
    ['一路走来', 'evolution'],
    ['怎么走到今天', 'evolution'],
    ['经历了什么', 'evolution'],
    ['how my taste EVOLVED', 'evolution'],
    ['prices over   time', 'evolution'],
    ['career trajectory', 'evolution'],
    ['skill progression', 'evolution'],
    ['How did the harbour plan change', 'evolution'],
    ['how my notes on it changed', 'evolution'],
    ['how ' + 'a'.repeat(24) + 'change', 'evolution'],
    ['history of the harbour', 'evolution'],
    ['综合', 'digest'],
    ['综合来看', 'digest'],
    ['核心判断是什么', 'digest'],
    ['我的判断', 'digest'],
    ['总结下', 'digest'],
    ['总结一下 harbour', 'digest'],
    ['概括一下', 'digest'],
    ['归纳', 'digest'],
    ['梳理下', 'digest'],
    ['梳理一下', 'digest'],
    ['盘点一下', 'digest'],
    ['怎么看待远程工作', 'digest'],
    ['我的观点', 'digest'],
    ['我的立场', 'digest'],
    ['我的主张', 'digest'],
    ['核心观点', 'digest'],
    ['Summary of the harbour', 'digest'],
    ['summarize the harbour', 'digest'],
    ['summarise it', 'digest'],
    ['an overview please', 'digest'],
    ['synthesize my notes', 'digest'],
    ['synthesise', 'digest'],
    ['my take on it', 'digest'],
    ['My  stance', 'digest'],
    ['my position', 'digest'],
    ['core beliefs', 'digest'],
    ['core judgement', 'digest'],
    ['What do I think about tea', 'digest'],
    ['what do i believe', 'digest'],
    ['in summary', 'digest'],
    // Evolution is tested first.
    ['总结一下这个想法的演变', 'evolution'],
  ] as const)('%j asks for %s', (query, kind) => {
    expect(synthesisWording(query)).toBe(kind);
  });

  it.each([['harbour notes'], ['howl changes'], ['how ' + 'a'.repeat(25) + 'change'], ['overviews'], ['my viewpoint'], ['综述'], ['总结'], ['historyof']])(
    '%j asks for none',
    (query) => {
      expect(synthesisWording(query)).toBeNull();
    },
  );
});

describe('recallStats', () => {
  it('counts buckets, domains, dates and crystals', () => {
    const hits = [
      crystal('/v/a.md', ['Sea', 'Ports'], day(0)),
      crystal('/v/b.md', ['Sea', ' '], day(10)),
      crystal('/v/c.md', [], 'not a date'),
      hit('/v/photo.png'),
      hit('/v/talk.mp3'),
    ];
    expect(recallStats(hits, testBucket)).toEqual({
      count: 5,
      buckets: { document: 3, image: 1, audio: 1, video: 0 },
      richModalityKinds: 2,
      nonDocumentShare: 0.4,
      domainCounts: { Sea: 2, Ports: 1 },
      distinctDomains: 2,
      domainTaggedCount: 2,
      topDomainShare: 1,
      datedCount: 2,
      timeSpanDays: 10,
      crystalShare: 0.6,
    });
  });

  it('gives no span for one dated hit and no shares without hits', () => {
    expect(recallStats([crystal('/v/a.md', [], day(3))], testBucket)).toMatchObject({ datedCount: 1, timeSpanDays: 0 });
    expect(recallStats([], testBucket)).toMatchObject({ count: 0, nonDocumentShare: 0, topDomainShare: 0, crystalShare: 0 });
  });
});

describe('routeRecall', () => {
  const tenImages = many(10, (i) => hit(`/v/p${i}.png`));
  const sixInThree = many(6, (i) => crystal(`/v/c${i}.md`, [['Sea', 'Land', 'Air'][i % 3]!]));

  it.each([
    ['ten images and no filters', 'multimodal', tenImages, null, {}, { multimodal: 0.8 }],
    ['images and audio', 'multimodal', [hit('/v/a.png'), hit('/v/b.mp3'), hit('/v/c.md'), hit('/v/d.md'), hit('/v/e.md')], null, {}, { multimodal: 0.9 }],
    ['a modality hint', 'multimodal', [hit('/v/a.md')], 'document', {}, { multimodal: 0.95, filter: 0.5 }],
    ['one image in three', 'semantic', [hit('/v/a.png'), hit('/v/b.md'), hit('/v/c.md')], null, {}, { multimodal: 0 }],
    ['six crystals in three domains', 'island', sixInThree, null, {}, { island: 0.7 }],
    [
      'the same with a time range',
      'timeline',
      sixInThree,
      null,
      { time_range: { from: day(0), to: day(9), label: 'last 10 days' } },
      { timeline: 0.92, filter: 0.5 },
    ],
    [
      'four tagged, three in one domain',
      'island',
      [...many(3, (i) => crystal(`/v/s${i}.md`, ['Sea'])), crystal('/v/l.md', ['Land'])],
      null,
      {},
      { island: 0.85 },
    ],
    ['six crystals in six domains', 'semantic', many(6, (i) => crystal(`/v/c${i}.md`, [`D${i}`])), null, {}, { island: 0 }],
    ['five dated over thirty days', 'timeline', many(5, (i) => crystal(`/v/c${i}.md`, [], day(i * 8))), null, {}, { timeline: 0.75 }],
    ['four dated over seven days', 'timeline', many(4, (i) => crystal(`/v/c${i}.md`, [], day(i * 3))), null, {}, { timeline: 0.55 }],
    ['four dated over six days', 'semantic', many(4, (i) => crystal(`/v/c${i}.md`, [], day(i * 2))), null, {}, { timeline: 0 }],
    ['a domain filter', 'filter', [hit('/v/a.md')], null, { domain_raw: 'sea' }, { filter: 0.5 }],
    ['plain notes', 'semantic', [hit('/v/a.md')], null, {}, { semantic: 0.15 }],
  ] as const)('%s → %s', (_name, view, hits, modality, filters, scores) => {
    const found = route([...hits], 'notes', modality, filters);
    expect(found).toMatchObject({ view, synthesisKind: null, scores });
  });

  it('scores nothing but the plain list without hits, whatever the plan', () => {
    expect(route([], '总结一下', 'image', { time_range: { from: day(0), to: day(1), label: 'x' } })).toEqual({
      view: 'semantic',
      synthesisKind: null,
      scores: { multimodal: 0, island: 0, timeline: 0, filter: 0, semantic: 0.15 },
    });
  });

  it.each([
    ['总结一下 harbour', null, 'synthesis', 'digest'],
    ['how did the harbour evolve', null, 'synthesis', 'evolution'],
    ['总结一下 harbour', 'image', 'multimodal', null],
    ['how did the harbour evolve', 'image', 'multimodal', null],
  ] as const)('%j with modality %s → %s', (query, modality, view, kind) => {
    expect(route([hit('/v/harbour.md'), hit('/v/dock.png')], query, modality)).toMatchObject({ view, synthesisKind: kind });
  });
});
