import { describe, expect, it } from 'vitest';
import {
  estimateTokens,
  fitMemoryBudget,
  rankMemoryHits,
  retrieveMemory,
  toBoundaryAbsPaths,
  type MemoryHit,
  type MemoryPorts,
  type RecallRequest,
  type ScoredMemory,
} from './memoryInjection';

const NOW = Date.parse('2026-12-15T00:00:00Z');
const daysAgo = (days: number): string => new Date(NOW - days * 86_400_000).toISOString();

function crystal(path: string, trust: number, extra: MemoryHit['crystal_meta'] = {}): MemoryHit {
  return {
    file_path: path,
    snippet: `snippet of ${path}`,
    trust_evidence: { confidence: trust },
    crystal_meta: { type: 'crystal', confidence: 0.8, ...extra },
  };
}
function ore(path: string, trust: number): MemoryHit {
  return { file_path: path, snippet: `ore ${path}`, trust_evidence: { confidence: trust } };
}

function ports(hits: MemoryHit[], files: Record<string, string> = {}, privatePaths: (path: string) => boolean = () => false) {
  const requests: RecallRequest[] = [];
  const reads: string[] = [];
  const memoryPorts: MemoryPorts = {
    async recall(request) {
      requests.push(request);
      return { groups: [{ profile_id: 'default_search', hits: request.query_context ? hits : [] }] };
    },
    isBlockedForCloud: privatePaths,
    async readTextForCloud(path) {
      reads.push(path);
      if (privatePaths(path)) return { blocked: true, name: path };
      const content = files[path];
      if (content === undefined) throw new Error('unreadable');
      return { blocked: false, content, namespace: 'master' };
    },
    now: () => NOW,
  };
  return { memoryPorts, requests, reads };
}

describe('memory ranking', () => {
  it.each([
    ['undated crystal', crystal('a.md', 0.9), 0.72],
    ['crystal dated 180 days ago', crystal('a.md', 0.9, { created_at: daysAgo(180) }), 0.36],
    ['crystal five years old is held at the floor', crystal('a.md', 0.9, { created_at: daysAgo(5 * 365) }), 0.216],
    ['unparsable date counts as fresh', crystal('a.md', 0.9, { created_at: 'soon' }), 0.72],
    ['raw ore without meta', ore('b.md', 0.6), 0.3],
  ])('%s', (_label, hit, score) => {
    expect(rankMemoryHits([hit], NOW)[0]?.score).toBeCloseTo(score, 6);
  });

  it('drops archived hits and puts a crystal before raw ore of the same score', () => {
    const ranked = rankMemoryHits([ore('ore.md', 0.4), crystal('gone.md', 1, { status: 'archived' }), crystal('c.md', 0.25)], NOW);
    expect(ranked.map((candidate) => candidate.hit.file_path)).toEqual(['c.md', 'ore.md']);
  });

  it('skips a candidate that would overrun the budget and goes on', () => {
    const candidate = (cost: number): ScoredMemory => ({
      hit: ore(`${cost}.md`, 1),
      semanticScore: 1,
      earnedConfidence: 1,
      recency: 1,
      score: 1,
      tokenCost: cost,
      isRawOre: true,
    });
    expect(fitMemoryBudget([candidate(5000), candidate(2000), candidate(900)]).map((kept) => kept.tokenCost)).toEqual([5000, 900]);
  });

  it.each([
    ['', 0],
    ['记忆系统架构设计abcdefgh', 14],
    ['abcde', 2],
  ])('estimates %j', (text, tokens) => {
    expect(estimateTokens(text)).toBe(tokens);
  });

  it('joins boundary paths once each', () => {
    expect(toBoundaryAbsPaths('C:\\v\\', ['\\a\\b.md', '/a/b.md', '', 'c.md'])).toEqual(['C:/v/a/b.md', 'C:/v/c.md']);
  });
});

describe('retrieveMemory', () => {
  const weak = ore('weak.md', 0.498); // 0.498 × 0.5 = 0.249

  it.each([
    ['smart mode under the threshold injects nothing', 'smart', 0],
    ['always mode injects the same hits', 'always', 1],
    ['off mode does not recall', 'off', 0],
  ] as const)('%s', async (_label, mode, injected) => {
    const { memoryPorts } = ports([weak], { 'weak.md': 'body' });
    expect((await retrieveMemory(memoryPorts, '/v', 'q', mode)).memoryPaths).toHaveLength(injected);
  });

  it('uses the core insight of a crystal and the body of raw ore in the block', async () => {
    const files = {
      '/v/c.md': '---\ntype: crystal\n---\n## 1. Core Insight (short)\n> Memory   is\n> archived,\n\n\n\nnever deleted.\n## 2. Next\nnot this',
      '/v/o.md': '---\na: 1\n---\n\nRaw   ore text\n',
    };
    const { memoryPorts } = ports([crystal('/v/c.md', 0.9), ore('/v/o.md', 0.9)], files);
    const result = await retrieveMemory(memoryPorts, '/v', 'q');
    expect(result.memoryContext).toContain('- [[c]] (已结晶记忆·已验证): Memory is archived, never deleted.\n- [[o]] (未结晶原矿·未验证线索): Raw ore text\n');
    expect(result.memoryContext.startsWith('<memory_context>\n')).toBe(true);
    expect(result.memoryContext.endsWith('</memory_context>\n\n')).toBe(true);
  });

  it('leaves out every private hit, snippet and path, before ranking', async () => {
    const secret = { ...crystal('/v/Private/plan.md', 1), snippet: 'MARKER-7f3' };
    const { memoryPorts, reads } = ports([secret, ore('/v/o.md', 0.3)], { '/v/o.md': 'open' }, (path) => path.includes('/Private/'));
    const result = await retrieveMemory(memoryPorts, '/v', 'q');
    expect(result.memoryContext).not.toContain('MARKER-7f3');
    expect(result.memoryPaths).toEqual([]);
    expect(reads).toEqual([]);
    const always = await retrieveMemory(memoryPorts, '/v', 'q', 'always');
    expect(always.memoryPaths).toEqual(['/v/o.md']);
    expect(always.memoryContext).not.toContain('plan');
  });

  it('answers the project-empty block when the project matches nothing', async () => {
    const { memoryPorts, requests } = ports([]);
    const result = await retrieveMemory(memoryPorts, '/v', 'q', 'smart', { memberAbsPaths: ['/v/p.md'] });
    expect(result).toMatchObject({ memoryPaths: [], budgeted: [], boundaryEmpty: true });
    expect(result.memoryContext).toContain('No memory inside that project matched this question.');
    expect(requests.map((request) => [request.limit, request.query_context])).toEqual([
      [50, { scope_intent: 'project', project_boundary: { member_paths: ['/v/p.md'] } }],
      [500, undefined],
    ]);
  });

  it('turns a recall failure into the empty result', async () => {
    const failing: MemoryPorts = { ...ports([]).memoryPorts, recall: () => Promise.reject(new Error('down')) };
    expect(await retrieveMemory(failing, '/v', 'q')).toEqual({ memoryContext: '', memoryPaths: [], budgeted: [] });
  });
});
