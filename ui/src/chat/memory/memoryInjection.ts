// Memory injection before a turn: recall for the user's words, rank by trust and recency, fit a token
// budget and hand the model one memory block. It never fails a turn: any error is the empty result.
//
// Private content never reaches the block: every hit inside a private folder is dropped before ranking,
// snippet and path included, and while the private set is not ready every hit counts as private.

import type { RecallHit, RecallRequestRecord, RecallResponse } from '../../shell';
import type { CloudRead } from '../capabilities/egressGuard';

export type MemoryMode = 'off' | 'smart' | 'always';

export const MEMORY_TOKEN_BUDGET = 6000;
export const MEMORY_SCORE_THRESHOLD = 0.25;
const MEMORY_CANDIDATES = 20;
const SHORT_TEXT_CHARS = 600;
const DAY_MS = 86_400_000;

/** A recalled hit, as the core's recall answers it. */
export type MemoryHit = RecallHit;
export type RecallRequest = RecallRequestRecord;
export type { RecallResponse };

export interface ScoredMemory {
  hit: MemoryHit;
  semanticScore: number;
  earnedConfidence: number;
  recency: number;
  score: number;
  tokenCost: number;
  isRawOre: boolean;
  body?: string;
}

export interface MemoryResult {
  memoryContext: string;
  memoryPaths: string[];
  budgeted: ScoredMemory[];
  boundaryEmpty?: true;
}

export interface MemoryPorts {
  recall(request: RecallRequest): Promise<RecallResponse>;
  isBlockedForCloud(path: string): boolean;
  readTextForCloud(path: string): Promise<CloudRead<'content'>>;
  now?(): number;
}

export interface ProjectScope {
  memberAbsPaths: string[];
}

const EMPTY_RESULT: MemoryResult = { memoryContext: '', memoryPaths: [], budgeted: [] };

export function estimateTokens(text: string): number {
  let cjk = 0;
  let other = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    const wide =
      (code >= 0x3040 && code <= 0x30ff) ||
      (code >= 0x3400 && code <= 0x4dbf) ||
      (code >= 0x4e00 && code <= 0x9fff) ||
      (code >= 0xf900 && code <= 0xfaff) ||
      (code >= 0xac00 && code <= 0xd7af);
    if (wide) cjk++;
    else other++;
  }
  return Math.ceil(1.5 * cjk + other / 4);
}

function shortText(hit: MemoryHit): string {
  const summary = hit.crystal_meta?.ai_summary?.trim();
  return (summary ? summary : (hit.snippet ?? '')).slice(0, SHORT_TEXT_CHARS);
}

function recencyOf(createdAt: string | undefined, now: number): number {
  if (createdAt === undefined) return 1;
  const at = Date.parse(createdAt);
  if (Number.isNaN(at)) return 1;
  const days = Math.max(0, (now - at) / DAY_MS);
  return Math.max(0.3, 0.5 ** (days / 180));
}

export function rankMemoryHits(hits: readonly MemoryHit[], now: number): ScoredMemory[] {
  const scored = hits
    .filter((hit) => hit.crystal_meta?.status !== 'archived')
    .map((hit): ScoredMemory => {
      const semanticScore = hit.trust_evidence?.confidence ?? 0;
      const earnedConfidence = hit.crystal_meta?.confidence ?? 0.5;
      const recency = recencyOf(hit.crystal_meta?.created_at, now);
      return {
        hit,
        semanticScore,
        earnedConfidence,
        recency,
        score: semanticScore * earnedConfidence * recency,
        tokenCost: estimateTokens(shortText(hit)),
        isRawOre: hit.crystal_meta?.type !== 'crystal',
      };
    });
  // Array.prototype.sort is stable, so equal scores of the same kind keep the recall order.
  return scored.sort((a, b) => b.score - a.score || Number(a.isRawOre) - Number(b.isRawOre));
}

export function fitMemoryBudget(candidates: readonly ScoredMemory[], budget = MEMORY_TOKEN_BUDGET): ScoredMemory[] {
  const kept: ScoredMemory[] = [];
  let total = 0;
  for (const candidate of candidates) {
    const cost = candidate.body ? estimateTokens(candidate.body) : candidate.tokenCost;
    if (total + cost > budget) continue;
    total += cost;
    kept.push({ ...candidate, tokenCost: cost });
  }
  return kept;
}

function coreInsight(text: string): string | null {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const start = lines.findIndex((line) => /^##\s*1\.\s*Core Insight/.test(line));
  if (start < 0) return null;
  const section: string[] = [];
  for (const line of lines.slice(start + 1)) {
    if (line.startsWith('## ') || line.startsWith('---')) break;
    section.push(line.replace(/^(?:> ?)+/, ''));
  }
  const result = section
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  return result === '' ? null : result;
}

function withoutFrontMatter(text: string): string | null {
  const rest = text.replace(/^---\r?\n[\s\S]*?\r?\n---(?:\r?\n|$)/, '').trim();
  return rest === '' ? null : rest;
}

function normaliseBody(text: string): string {
  const flat = text
    .replace(/\s*\n\s*/g, ' ')
    .replace(/[ \t]{2,}/g, ' ')
    .trim();
  return flat.length > SHORT_TEXT_CHARS ? `${flat.slice(0, SHORT_TEXT_CHARS).trimEnd()}…` : flat;
}

async function readMemoryBody(candidate: ScoredMemory, ports: MemoryPorts): Promise<ScoredMemory> {
  const body = shortText(candidate.hit);
  try {
    const read = await ports.readTextForCloud(candidate.hit.file_path);
    if (read.blocked || !read.content) return { ...candidate, body };
    const text = candidate.isRawOre ? withoutFrontMatter(read.content) : coreInsight(read.content);
    return { ...candidate, body: text ? normaliseBody(text) : body };
  } catch {
    return { ...candidate, body };
  }
}

function entryName(path: string): string {
  const name = path.replace(/\\/g, '/').split('/').pop() ?? path;
  return name.replace(/\.md$/i, '');
}

export function formatMemoryContext(kept: readonly ScoredMemory[]): string {
  if (kept.length === 0) return '';
  const entries = kept.map((candidate) => {
    const label = candidate.isRawOre ? '(未结晶原矿·未验证线索)' : '(已结晶记忆·已验证)';
    return `- [[${entryName(candidate.hit.file_path)}]] ${label}: ${candidate.body ?? shortText(candidate.hit)}`;
  });
  return (
    [
      '<memory_context>',
      '以下是从你过往笔记召回的记忆 (预算器按信任度 × 时新排序):',
      '',
      ...entries,
      '',
      'IMPORTANT: 引用任何记忆时用 [[filename]] 格式 (双方括号·无 .md 扩展名·如上 [[ ]] 所示) 以便 UI 渲染可点击链接。【已结晶】是已验证记忆; 【未结晶原矿】是尚未沉淀的线索, 引用时须说明其未验证, 勿当已确证事实陈述。',
      '</memory_context>',
    ].join('\n') + '\n\n'
  );
}

export const PROJECT_EMPTY_MEMORY_BLOCK = [
  '<memory_context>',
  '(This conversation is scoped to a project. No memory inside that project matched this question.)',
  "(Say so plainly. Do NOT answer from general knowledge as if it came from the user's notes,",
  ' and do NOT invent file names or citations.)',
  '</memory_context>',
].join('\n');

function allHits(response: RecallResponse): MemoryHit[] {
  return response.groups.flatMap((group) => group.hits);
}

export async function retrieveMemory(
  ports: MemoryPorts,
  vaultPath: string | null,
  query: string,
  mode: MemoryMode = 'smart',
  project?: ProjectScope,
): Promise<MemoryResult> {
  if (mode === 'off' || !vaultPath) return EMPTY_RESULT;
  try {
    const request: RecallRequest = {
      protocol_version: 'cfp/0.1',
      query,
      profiles: ['default_search'],
      limit: 50,
      query_context: project ? { scope_intent: 'project', project_boundary: { member_paths: project.memberAbsPaths } } : { scope_intent: 'global' },
    };
    const recalled = allHits(await ports.recall(request));
    if (project && recalled.length === 0) {
      try {
        const unscoped = allHits(await ports.recall({ protocol_version: 'cfp/0.1', query, profiles: ['default_search'], limit: 500 }));
        const members = new Set(project.memberAbsPaths);
        console.info(`[QMC] project recall empty: unscoped=${unscoped.length} members=${unscoped.filter((hit) => members.has(hit.file_path)).length}`);
      } catch {
        // diagnostics only
      }
      return { memoryContext: PROJECT_EMPTY_MEMORY_BLOCK, memoryPaths: [], budgeted: [], boundaryEmpty: true };
    }
    const shareable = recalled.filter((hit) => !ports.isBlockedForCloud(hit.file_path));
    const ranked = rankMemoryHits(shareable, ports.now?.() ?? Date.now());
    const best = ranked[0]?.score ?? 0;
    if (mode !== 'always' && best < MEMORY_SCORE_THRESHOLD) return EMPTY_RESULT;
    const candidates = await Promise.all(ranked.slice(0, MEMORY_CANDIDATES).map((candidate) => readMemoryBody(candidate, ports)));
    const kept = fitMemoryBudget(candidates);
    const used = kept.reduce((sum, candidate) => sum + candidate.tokenCost, 0);
    console.info(`[QMC] memory hits=${recalled.length} candidates=${candidates.length} injected=${kept.length} tokens=${used}/${MEMORY_TOKEN_BUDGET}`);
    return { memoryContext: formatMemoryContext(kept), memoryPaths: kept.map((candidate) => candidate.hit.file_path), budgeted: kept };
  } catch (error) {
    console.error('[QMC] retrieveMemory error:', error);
    return EMPTY_RESULT;
  }
}

export function toBoundaryAbsPaths(vaultRoot: string, relativePaths: readonly string[]): string[] {
  const root = vaultRoot.replace(/\\/g, '/').replace(/\/+$/, '');
  const seen = new Set<string>();
  for (const relative of relativePaths) {
    const path = relative.replace(/\\/g, '/').replace(/^\/+/, '');
    if (path !== '') seen.add(`${root}/${path}`);
  }
  return [...seen];
}
