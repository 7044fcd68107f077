// The UI's recall client: a query vector from the embedding client, then the core's recall command.
// An empty vector is allowed (the core then runs without the vector layer) and is recorded as degraded.

import type { RecallRequest, RecallResponse } from "./memoryInjection";

export const SEARCH_TIMING_RING_CAP = 50;
export const DEFAULT_RECALL_TIMEOUT_SECS = 90;

export interface SearchTiming {
  embedMs: number;
  recallMs: number;
  totalMs: number;
  at: number;
  vectorDegraded: boolean;
}

export interface RecallCommandArgs {
  request: RecallRequest;
  queryVector: readonly number[];
  vaultPath: string;
  timeoutSecs: number;
  hostQueryContext?: unknown;
}

export interface SearchPorts {
  embedQuery(query: string): Promise<readonly number[]>;
  invokeRecall(command: "cfp_recall" | "cfp_recall_for_ai", args: RecallCommandArgs): Promise<RecallResponse>;
  // The server policy's `timeout.recall_intensive`, when the policy names one.
  recallTimeoutSecs(): number | undefined;
  clock?(): number;
  log?(line: string): void;
}

export function createSearchService(ports: SearchPorts) {
  const timings: SearchTiming[] = [];
  const clock = ports.clock ?? (() => performance.now());

  async function run(command: "cfp_recall" | "cfp_recall_for_ai", args: Omit<RecallCommandArgs, "queryVector">): Promise<RecallResponse> {
    const start = clock();
    const queryVector = await ports.embedQuery(args.request.query);
    const embedded = clock();
    const response = await ports.invokeRecall(command, { ...args, queryVector });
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
    recall(request: RecallRequest, vaultPath: string): Promise<RecallResponse> {
      return run("cfp_recall", { request, vaultPath, timeoutSecs: ports.recallTimeoutSecs() ?? DEFAULT_RECALL_TIMEOUT_SECS });
    },
    recallForAi(request: RecallRequest, vaultPath: string, timeoutSecs: number, hostQueryContext: unknown): Promise<RecallResponse> {
      return run("cfp_recall_for_ai", { request, vaultPath, timeoutSecs, hostQueryContext });
    },
    getRecentSearchTimings(): SearchTiming[] {
      return timings.map((timing) => ({ ...timing }));
    },
  };
}

export type SearchService = ReturnType<typeof createSearchService>;
