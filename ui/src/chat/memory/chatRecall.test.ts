import { describe, expect, it } from 'vitest';
import { buildLocalCapabilityHandlers, createEgressGuard, createRunContext, type HandlerEnvironment, type ScopeSource } from '../capabilities';
import { createRetrievalAgent } from '../../search';
import { createChatRecall } from './chatRecall';
import type { RecallResponse } from './memoryInjection';
import type { RecallCall } from './searchService';

const vault = '/v';
const isPrivate = (path: string) => path.startsWith('/v/private/') || path.startsWith('private/');

function recallHarness(options: { policyTimeout?: number; answer?: RecallResponse; embed?: (query: string) => Promise<readonly number[]> } = {}) {
  const calls: Array<[string, RecallCall['args']]> = [];
  const recall = createChatRecall({
    invokeRecall: async ({ command, args }) => {
      calls.push([command, args]);
      return options.answer ?? { groups: [] };
    },
    ...(options.embed ? { embedQuery: options.embed } : {}),
    recallTimeoutSecs: () => options.policyTimeout,
    isBlockedForCloud: isPrivate,
    readTextForCloud: async (path) => (isPrivate(path) ? { blocked: true, name: path } : { blocked: false, namespace: 'master', content: '' }),
    log: () => undefined,
  });
  return { recall, calls };
}

// The tool's compile runs the rules alone: no slot request and no recall through the agent.
const retrievalAgent = createRetrievalAgent({
  recall: { recall: () => Promise.reject(new Error('the tool recalls through its own port')) },
  fetch: () => Promise.reject(new Error('no model in search mode')),
  log: () => undefined,
});

function recallTool(recall: ReturnType<typeof createChatRecall>, scopeSource: ScopeSource | null) {
  const env: HandlerEnvironment = {
    vaultPath: vault,
    settings: {},
    invoke: async () => ({}),
    egress: createEgressGuard({ isPrivate, readText: async () => '', readBytes: async () => new Uint8Array() }),
    scopeSource,
    recall: recall.toolPort,
    retrievalAgent,
  };
  return buildLocalCapabilityHandlers(env).get('quor.cognitive.recall')!;
}

const toolArguments = { protocol_version: 'cfp/0.1', query: 'budget', profiles: ['default_search'], limit: 5 };

describe("the recall tool's port", () => {
  it.each([
    { name: "the descriptor's time-out, global scope", descriptorTimeout: 30, policy: 45, scope: null, timeout: 30, context: { scope_intent: 'global' } },
    {
      name: "the policy's time-out without one in the descriptor",
      descriptorTimeout: undefined,
      policy: 45,
      scope: null,
      timeout: 45,
      context: { scope_intent: 'global' },
    },
    { name: '90 s when neither names one', descriptorTimeout: undefined, policy: undefined, scope: null, timeout: 90, context: { scope_intent: 'global' } },
    {
      name: 'a bound project sends its members as the boundary',
      descriptorTimeout: 20,
      policy: undefined,
      scope: { boundProjectId: 'proj-1', memberAbsPaths: ['/v/a.md'], snapshotAvailable: true },
      timeout: 20,
      context: { scope_intent: 'project', project_boundary: { member_paths: ['/v/a.md'] } },
    },
  ])('$name', async ({ descriptorTimeout, policy, scope, timeout, context }) => {
    const answer: RecallResponse = { groups: [{ profile_id: 'default_search', hits: [{ file_path: 'notes/a.md', snippet: 's' }] }] };
    const h = recallHarness({ policyTimeout: policy, answer });
    const handler = recallTool(h.recall, scope);
    const descriptor = { id: 'quor.cognitive.recall', ...(descriptorTimeout !== undefined ? { default_timeout: descriptorTimeout } : {}) };
    const result = await handler(
      { call_id: 'c1', capability_id: 'quor.cognitive.recall', arguments: toolArguments, run: createRunContext({ run_id: 'r', step_n: 1 }) },
      descriptor as never,
    );
    expect(result.status).toBe('ok');
    expect(result.output).toEqual(answer);
    expect(h.calls).toEqual([
      [
        'cfp_recall_for_ai',
        {
          request: { protocol_version: 'cfp/0.1', query: 'budget', profiles: ['default_search'], limit: 5 },
          vaultPath: vault,
          timeoutSecs: timeout,
          hostQueryContext: context,
          queryVector: [],
        },
      ],
    ]);
  });

  it("recalls with the plan's words and profiles: a modality word narrows the profiles to that medium", async () => {
    const h = recallHarness();
    const handler = recallTool(h.recall, null);
    const args = { protocol_version: 'cfp/0.1', query: 'harbour screenshots', profiles: ['default_search'], limit: 7 };
    await handler({ call_id: 'c', capability_id: 'quor.cognitive.recall', arguments: args, run: createRunContext({ run_id: 'r', step_n: 1 }) }, {
      id: 'quor.cognitive.recall',
    } as never);
    expect(h.calls[0]![1]).toMatchObject({ request: { protocol_version: 'cfp/0.1', query: 'harbour screenshots', profiles: ['search_images'], limit: 7 } });
  });

  it('turns a recall error value into a failed result the model reads', async () => {
    const recall = createChatRecall({
      invokeRecall: () => Promise.reject({ error_code: 'sanctum_not_ready', message: 'not ready' }),
      recallTimeoutSecs: () => undefined,
      isBlockedForCloud: isPrivate,
      readTextForCloud: async () => ({ blocked: true, name: 'x' }),
      log: () => undefined,
    });
    const result = await recallTool(recall, null)(
      { call_id: 'c', capability_id: 'quor.cognitive.recall', arguments: toolArguments, run: createRunContext({ run_id: 'r', step_n: 1 }) },
      { id: 'quor.cognitive.recall' } as never,
    );
    expect(result).toMatchObject({ status: 'failed', error: { code: 'sanctum_not_ready' } });
  });
});

describe('memory for a turn', () => {
  const crystal = (file_path: string) => ({
    file_path,
    snippet: `about ${file_path}`,
    trust_evidence: { confidence: 0.9 },
    crystal_meta: { type: 'crystal', confidence: 0.8 },
  });

  it.each([
    { name: 'a shared crystal is injected', hits: [crystal('/v/notes/plan.md')], mode: 'smart' as const, injected: ['[[plan]]'], notIn: [] as string[] },
    { name: 'a private hit never reaches the block', hits: [crystal('/v/private/secret.md')], mode: 'always' as const, injected: [], notIn: ['secret'] },
    { name: 'memory off recalls nothing', hits: [crystal('/v/notes/plan.md')], mode: 'off' as const, injected: [], notIn: ['plan'] },
  ])('$name', async ({ hits, mode, injected, notIn }) => {
    const h = recallHarness({ answer: { groups: [{ profile_id: 'default_search', hits }] } });
    const memory = await h.recall.forTurn(vault, 'what is the plan', mode);
    for (const text of injected) expect(memory.context).toContain(text);
    if (injected.length === 0) expect(memory.context).toBe('');
    for (const text of notIn) expect(memory.context).not.toContain(text);
    expect(memory.fromPrivate).toBe(false);
    expect(h.calls.length).toBe(mode === 'off' ? 0 : 1);
  });

  it('asks the embedding client for the query vector when there is one, and recalls on without it when it fails', async () => {
    const embedded = recallHarness({ embed: async () => [0.5, 0.25] });
    await embedded.recall.forTurn(vault, 'q', 'smart');
    expect(embedded.calls[0]![1]).toMatchObject({
      queryVector: [0.5, 0.25],
      timeoutSecs: 90,
      request: { query: 'q', query_context: { scope_intent: 'global' } },
    });

    const failing = recallHarness({ embed: () => Promise.reject(new Error('embedding down')) });
    expect(await failing.recall.forTurn(vault, 'q', 'smart')).toEqual({ context: '', fromPrivate: false, emptyBoundary: false });
    expect(failing.calls).toEqual([]);
  });
});
