// Which view answers a recall: a synthesis when the question asks for one in so many words, else
// the view whose score the hits earn highest. The scores are fixed numbers compared as they
// stand, so that a strong signal (a modality the user named, a time range) beats a shape the
// hits merely happen to have, and the plain list always stays as the last resort.

import type { RecallHit } from '../../shell';
import { crystalCreatedAt, crystalDomains, isCrystalHit } from './recallHits';
import type { RecallFilters, RecallModality, RecallViewKind, SynthesisKind } from './recallTypes';

const day_ms = 86_400_000;

// Letters are compared without regard to case; an item matches anywhere in the question unless
// it names a word boundary.
const evolution_wording: readonly RegExp[] = [
  /演化|演变|演进|变迁|历程/,
  /怎么(?:一步步|一路)?走/,
  /如何(?:发展|演变|演进)/,
  /发展轨迹|一路走来|走到今天|经历了/,
  /evolv/i,
  /over\s+time/i,
  /trajectory|progression/i,
  /\bhow\s+[\s\S]{0,24}?(?:chang|evolv|develop|progress)/i,
  /history\s+of/i,
];

const digest_wording: readonly RegExp[] = [
  /综合(?:看|来看|判断|一下|下)?/,
  /核心判断|我的判断/,
  /总结一?下/,
  /概括|归纳/,
  /梳理一?下|盘点一?下/,
  /怎么看待/,
  /我的观点|我的立场|我的主张|核心观点/,
  /summar(?:y|ize|ise)/i,
  /\boverview\b/i,
  /synthesi[sz]e/i,
  /my\s+(?:take|view|stance|position)\b/i,
  /core\s+(?:judg|view|belief)/i,
  /what\s+do\s+i\s+(?:think|believe)/i,
  /in\s+summary/i,
];

/** The synthesis the words ask for: evolution before digest; null when they ask for none. */
export function synthesisWording(query: string): SynthesisKind | null {
  const text = query.trim();
  if (evolution_wording.some((pattern) => pattern.test(text))) return 'evolution';
  if (digest_wording.some((pattern) => pattern.test(text))) return 'digest';
  return null;
}

export interface RecallStats {
  readonly count: number;
  readonly buckets: Readonly<Record<RecallModality, number>>;
  /** How many of image, audio and video occur. */
  readonly richModalityKinds: number;
  /** Share of hits that are not documents (0 without hits). */
  readonly nonDocumentShare: number;
  /** Crystal hits per domain; a hit counts once in each of its domains. */
  readonly domainCounts: Readonly<Record<string, number>>;
  readonly distinctDomains: number;
  /** Crystal hits with at least one domain. */
  readonly domainTaggedCount: number;
  /** The largest domain count over `domainTaggedCount` (0 without tagged hits). */
  readonly topDomainShare: number;
  /** Crystal hits with a readable creation time. */
  readonly datedCount: number;
  /** Days between the earliest and latest crystal creation time; 0 unless two are dated. */
  readonly timeSpanDays: number;
  readonly crystalShare: number;
}

export function recallStats(hits: readonly RecallHit[], bucketOf: (hit: RecallHit) => RecallModality): RecallStats {
  const buckets: Record<RecallModality, number> = { document: 0, image: 0, audio: 0, video: 0 };
  const domainCounts: Record<string, number> = {};
  let domainTaggedCount = 0;
  let crystals = 0;
  const dated: number[] = [];
  for (const hit of hits) {
    buckets[bucketOf(hit)] += 1;
    if (!isCrystalHit(hit)) continue;
    crystals += 1;
    const domains = [...new Set(crystalDomains(hit))];
    if (domains.length > 0) domainTaggedCount += 1;
    for (const domain of domains) domainCounts[domain] = (domainCounts[domain] ?? 0) + 1;
    const created = crystalCreatedAt(hit);
    if (created !== null) dated.push(Date.parse(created));
  }
  const count = hits.length;
  const top = Math.max(0, ...Object.values(domainCounts));
  const span = dated.length >= 2 ? (Math.max(...dated) - Math.min(...dated)) / day_ms : 0;
  return {
    count,
    buckets,
    richModalityKinds: [buckets.image, buckets.audio, buckets.video].filter((n) => n > 0).length,
    nonDocumentShare: count === 0 ? 0 : (count - buckets.document) / count,
    domainCounts,
    distinctDomains: Object.keys(domainCounts).length,
    domainTaggedCount,
    topDomainShare: domainTaggedCount === 0 ? 0 : top / domainTaggedCount,
    datedCount: dated.length,
    timeSpanDays: span,
    crystalShare: count === 0 ? 0 : crystals / count,
  };
}

/** What of the plan the choice reads. */
export interface RoutePlan {
  readonly modality: RecallModality | null;
  readonly filters: RecallFilters;
}

export type ScoredView = Exclude<RecallViewKind, 'synthesis'>;

export interface RecallRoute {
  readonly view: RecallViewKind;
  /** Set when `view` is "synthesis". */
  readonly synthesisKind: SynthesisKind | null;
  readonly scores: Readonly<Record<ScoredView, number>>;
}

const hasFilter = (filters: RecallFilters) => Object.values(filters).some((value) => value !== undefined);

/** Earlier views win a tie. */
const score_order: readonly ScoredView[] = ['multimodal', 'island', 'timeline', 'filter', 'semantic'];

export function recallScores(stats: RecallStats, plan: RoutePlan): Record<ScoredView, number> {
  if (stats.count === 0) return { multimodal: 0, island: 0, timeline: 0, filter: 0, semantic: 0.15 };
  const multimodal = plan.modality !== null ? 0.95 : stats.richModalityKinds >= 2 ? 0.9 : stats.nonDocumentShare >= 0.34 ? 0.8 : 0;
  const island =
    stats.domainTaggedCount >= 4 && stats.topDomainShare >= 0.6
      ? 0.85
      : stats.domainTaggedCount >= 6 && stats.distinctDomains >= 2 && stats.distinctDomains <= 5
        ? 0.7
        : 0;
  const timeline =
    plan.filters.time_range !== undefined
      ? 0.92
      : stats.datedCount >= 5 && stats.timeSpanDays >= 30
        ? 0.75
        : stats.datedCount >= 4 && stats.timeSpanDays >= 7
          ? 0.55
          : 0;
  const filter = hasFilter(plan.filters) || plan.modality !== null ? 0.5 : 0;
  return { multimodal, island, timeline, filter, semantic: 0.15 };
}

/** The view for the hits of a question. A plan with a modality never asks for a synthesis. */
export function routeRecall(hits: readonly RecallHit[], query: string, plan: RoutePlan, bucketOf: (hit: RecallHit) => RecallModality): RecallRoute {
  const scores = recallScores(recallStats(hits, bucketOf), plan);
  const wording = hits.length > 0 && plan.modality === null ? synthesisWording(query) : null;
  if (wording !== null) return { view: 'synthesis', synthesisKind: wording, scores };
  const top = Math.max(...score_order.map((view) => scores[view]));
  return { view: score_order.find((view) => scores[view] === top) ?? 'semantic', synthesisKind: null, scores };
}
