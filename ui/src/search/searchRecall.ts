// The page's retrieval agent over the page's recall client: the query vector from the embedding
// service (none without a key, or when the service fails: recall then runs without its vector
// layer), then the core's recall command. The sidebar's search has a shorter time-out than a
// chat turn's.

import { createSearchService, invokeCoreRecall } from '../chat';
import { createEmbeddingService, recallQueryVector } from '../embedding';
import type { RemoteSettings } from '../remote';
import { createRetrievalAgent, type PlanRecall } from './RetrievalAgent';

const recall_timeout_secs = 30;

type SearchService = ReturnType<typeof createSearchService>;

const embedding = createEmbeddingService();

// The vector of the last query: a search retried while the vault's indexes come up asks the
// service once, not once per attempt. An empty vector (no key, a failure) is asked again.
function lastQueryVector(vectorOf: (query: string) => Promise<readonly number[]>) {
  let last: { query: string; vector: readonly number[] } | null = null;
  return async (query: string): Promise<readonly number[]> => {
    if (last?.query === query) return last.vector;
    const vector = await vectorOf(query);
    last = vector.length > 0 ? { query, vector } : null;
    return vector;
  };
}

// One client per key and address, so the query vector is asked with the settings of the call.
let client: { readonly key: string; readonly service: SearchService } | null = null;
function clientFor(settings: RemoteSettings): SearchService {
  const key = JSON.stringify([settings.serverUrl ?? '', settings.apiKey ?? '']);
  if (client?.key !== key) {
    client = {
      key,
      service: createSearchService({
        embedQuery: lastQueryVector(recallQueryVector(embedding, () => settings)),
        invokeRecall: invokeCoreRecall,
        recallTimeoutSecs: () => recall_timeout_secs,
      }),
    };
  }
  return client.service;
}

/** The page's recall client: the query vector of the words, then the core's recall. */
export const pageRecall: PlanRecall = {
  recall: (request, vaultPath, settings) => clientFor(settings).recall(request, vaultPath),
};

export const RetrievalAgent = createRetrievalAgent({
  recall: pageRecall,
  fetch: (input, init) => fetch(input, init),
  log: (line, detail) => console.warn(line, detail),
});
