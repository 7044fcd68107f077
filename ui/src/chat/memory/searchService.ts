// The UI's one recall client, for the chat, the inline AI and the quick-open search: a query
// vector from the embedding client, then the core's recall command. An empty vector is allowed
// (the core then runs without the vector layer) and is recorded as degraded.

import { invoke, type AiToolRequest, type CommandArgs, type RecallRequestRecord, type RecallResponse } from '../../shell';

export const SEARCH_TIMING_RING_CAP = 50;
export const DEFAULT_RECALL_TIMEOUT_SECS = 90;

export interface SearchTiming {
  embedMs: number;
  recallMs: number;
  totalMs: number;
  at: number;
  vectorDegraded: boolean;
}

/** One call of a recall command, as the client sends it. */
export type RecallCall =
  | { readonly command: 'cfp_recall'; readonly args: CommandArgs<'cfp_recall'> }
  | { readonly command: 'cfp_recall_for_ai'; readonly args: CommandArgs<'cfp_recall_for_ai'> };

/** The core's recall commands: the page's `invokeRecall` port. */
export function invokeCoreRecall(call: RecallCall): Promise<RecallResponse> {
  return call.command === 'cfp_recall' ? invoke(call.command, call.args) : invoke(call.command, call.args);
}

export interface SearchPorts {
  embedQuery(query: string): Promise<readonly number[]>;
  invokeRecall(call: RecallCall): Promise<RecallResponse>;
  // The server policy's `timeout.recall_intensive`, when the policy names one.
  recallTimeoutSecs(): number | undefined;
  clock?(): number;
  log?(line: string): void;
}

export function createSearchService(ports: SearchPorts) {
  const timings: SearchTiming[] = [];
  const clock = ports.clock ?? (() => performance.now());

  async function run(query: string, call: (queryVector: readonly number[]) => RecallCall): Promise<RecallResponse> {
    const start = clock();
    const queryVector = await ports.embedQuery(query);
    const embedded = clock();
    const response = await ports.invokeRecall(call(queryVector));
    const end = clock();
    const timing: SearchTiming = {
      embedMs: embedded - start,
      recallMs: end - embedded,
      totalMs: end - start,
      at: Date.now(),
      vectorDegraded: queryVector.length === 0,
    };
    timings.push(timing);
    if (timings.length > SEARCH_TIMING_RING_CAP) timings.shift();
    (ports.log ?? console.info)(
      `[FTS-OPT-1] embed_ms=${Math.round(timing.embedMs)} recall_ms=${Math.round(timing.recallMs)} total_ms=${Math.round(timing.totalMs)} vector_degraded=${timing.vectorDegraded}`,
    );
    return response;
  }

  return {
    recall(request: RecallRequestRecord, vaultPath: string): Promise<RecallResponse> {
      const timeoutSecs = ports.recallTimeoutSecs() ?? DEFAULT_RECALL_TIMEOUT_SECS;
      return run(request.query, (queryVector) => ({ command: 'cfp_recall', args: { request, vaultPath, timeoutSecs, queryVector } }));
    },
    /** The model's recall tool; the request is the tool's arguments as its schema checked them. */
    recallForAi(request: AiToolRequest, vaultPath: string, timeoutSecs: number, hostQueryContext: unknown): Promise<RecallResponse> {
      const query = typeof request.query === 'string' ? request.query : '';
      return run(query, (queryVector) => ({ command: 'cfp_recall_for_ai', args: { request, vaultPath, timeoutSecs, hostQueryContext, queryVector } }));
    },
    getRecentSearchTimings(): SearchTiming[] {
      return timings.map((timing) => ({ ...timing }));
    },
  };
}

export type SearchService = ReturnType<typeof createSearchService>;
