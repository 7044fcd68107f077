import { describe, expect, it } from 'vitest';
import { createSearchService, SEARCH_TIMING_RING_CAP, type RecallCall } from './searchService';

const request = { protocol_version: 'cfp/0.1' as const, query: 'q', profiles: ['default_search'], limit: 50 };

describe('search service', () => {
  it.each([
    ['policy timeout and a real vector', 42, [0.1, 0.2], 42, false],
    ['no policy and an empty vector', undefined, [], 90, true],
  ])('recall with %s', async (_label, policy, vector, timeout, degraded) => {
    const calls: [string, RecallCall['args']][] = [];
    const lines: string[] = [];
    let tick = 0;
    const service = createSearchService({
      embedQuery: async () => vector,
      invokeRecall: async ({ command, args }) => {
        calls.push([command, args]);
        return { groups: [] };
      },
      recallTimeoutSecs: () => policy,
      clock: () => (tick += 10.4),
      log: (line) => lines.push(line),
    });
    await service.recall(request, '/v');
    expect(calls).toEqual([['cfp_recall', { request, vaultPath: '/v', timeoutSecs: timeout, queryVector: vector }]]);
    expect(service.getRecentSearchTimings()[0]).toMatchObject({ vectorDegraded: degraded });
    expect(lines).toEqual([`[FTS-OPT-1] embed_ms=10 recall_ms=10 total_ms=21 vector_degraded=${degraded}`]);
  });

  it("passes the caller's time-out and host context to the AI recall, and keeps the last timings only", async () => {
    const calls: [string, RecallCall['args']][] = [];
    const service = createSearchService({
      embedQuery: async () => [1],
      invokeRecall: async ({ command, args }) => (calls.push([command, args]), { groups: [] }),
      recallTimeoutSecs: () => undefined,
      log: () => undefined,
    });
    for (let i = 0; i < SEARCH_TIMING_RING_CAP + 3; i++) await service.recallForAi(request, '/v', 7, { host: 'chat' });
    expect(calls[0]).toEqual(['cfp_recall_for_ai', { request, vaultPath: '/v', timeoutSecs: 7, hostQueryContext: { host: 'chat' }, queryVector: [1] }]);
    expect(service.getRecentSearchTimings()).toHaveLength(SEARCH_TIMING_RING_CAP);
  });

  it('fails with the embedding error', async () => {
    const service = createSearchService({
      embedQuery: () => Promise.reject(new Error('embed down')),
      invokeRecall: async () => ({ groups: [] }),
      recallTimeoutSecs: () => undefined,
    });
    await expect(service.recall(request, '/v')).rejects.toThrow('embed down');
  });
});
