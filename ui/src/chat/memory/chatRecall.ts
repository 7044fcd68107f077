// Recall as a chat turn uses it: the memory recalled before the turn through `cfp_recall`, and
// the port of the model's own recall tool through `cfp_recall_for_ai`. Both share one recall
// client, so their timings land in one ring. The query vector comes from the embedding client
// when the page has one; without it the core recalls without its vector layer.

import type { RecallPort } from '../capabilities/handlerEnvironment';
import type { CloudRead } from '../capabilities/egressGuard';
import type { AiToolRequest, RecallResponse } from '../../shell';
import { aiRecallRequest } from '../../search';
import { retrieveMemory, type MemoryMode, type ProjectScope } from './memoryInjection';
import { createSearchService, DEFAULT_RECALL_TIMEOUT_SECS, type RecallCall, type SearchService } from './searchService';

export interface ChatRecallPorts {
  invokeRecall(call: RecallCall): Promise<RecallResponse>;
  /** The embedding client's query vector; absent when the page has no embedding client. */
  embedQuery?: (query: string) => Promise<readonly number[]>;
  recallTimeoutSecs(): number | undefined;
  isBlockedForCloud(path: string): boolean;
  readTextForCloud(path: string): Promise<CloudRead<'content'>>;
  log?(line: string): void;
}

/** What a turn takes from the memory recalled for its message. */
export interface TurnMemory {
  context: string;
  fromPrivate: boolean;
  emptyBoundary: boolean;
}

const no_vector: readonly number[] = [];

export function createChatRecall(ports: ChatRecallPorts) {
  const search: SearchService = createSearchService({
    embedQuery: ports.embedQuery ?? (async () => no_vector),
    invokeRecall: ports.invokeRecall,
    recallTimeoutSecs: ports.recallTimeoutSecs,
    ...(ports.log ? { log: ports.log } : {}),
  });

  /** The memory block for a message; never fails (a failed recall is the empty block). */
  async function forTurn(vaultPath: string | null, message: string, mode: MemoryMode, project?: ProjectScope): Promise<TurnMemory> {
    const result = await retrieveMemory(
      {
        recall: (request) => search.recall(request, vaultPath ?? ''),
        isBlockedForCloud: ports.isBlockedForCloud,
        readTextForCloud: ports.readTextForCloud,
      },
      vaultPath,
      message,
      mode,
      project,
    );
    return {
      context: result.memoryContext,
      fromPrivate: result.memoryPaths.some((path) => ports.isBlockedForCloud(path)),
      emptyBoundary: result.boundaryEmpty === true,
    };
  }

  // The model's recall tool: the request as the tool checked it, with the words and profiles of
  // the retrieval agent's plan when it compiled one, the descriptor's time-out (the policy's when
  // the descriptor names none) and the host's scope as the query context.
  const toolPort: RecallPort = {
    async recallForAi(_settings, request, vaultPath, options) {
      const timeout = options.timeoutSecs ?? ports.recallTimeoutSecs() ?? DEFAULT_RECALL_TIMEOUT_SECS;
      const planned: AiToolRequest = isPlan(options.compiled) ? aiRecallRequest(options.compiled, request) : request;
      return { ...(await search.recallForAi(planned, vaultPath, timeout, options.scope)) };
    },
  };

  return { search, forTurn, toolPort };
}

export type ChatRecall = ReturnType<typeof createChatRecall>;

function isPlan(value: unknown): value is { query: string; profiles: readonly string[] } {
  if (typeof value !== 'object' || value === null) return false;
  const { query, profiles } = value as { query?: unknown; profiles?: unknown };
  return typeof query === 'string' && Array.isArray(profiles) && profiles.length > 0 && profiles.every((p) => typeof p === 'string');
}

/** Reads the stored memory mode; anything unknown is the default "smart". */
export function memoryModeOf(value: unknown): MemoryMode {
  return value === 'off' || value === 'always' || value === 'smart' ? value : 'smart';
}
