// The recall port of the page: availability from the application and search stores, hits from
// the page's search service (query vector from the embedding client, then the core's recall).

import { createSearchService, invokeCoreRecall } from '../../chat';
import { createEmbeddingService, recallQueryVector, recallTimeoutSecs, useFoundryStore } from '../../embedding';
import type { RemoteSettings } from '../../remote';
import { useSearchStore } from '../../search';
import { useAppStore } from '../../shell';
import { cfpAvailability, SearchServiceFacetRecallPort, type FacetRecallAvailability } from './FacetRecallService';

export function readFacetRecallAvailability(): FacetRecallAvailability {
  const app = useAppStore.getState();
  return cfpAvailability({
    apiKey: app.settings.apiKey,
    vaultPath: app.vaultPath,
    searchIndexReadyVault: app.searchIndexReadyVault,
    searchError: useSearchStore.getState().error,
  });
}

let embedding: ReturnType<typeof createEmbeddingService> | null = null;

export function createFacetPageRecallPort(
  settings: RemoteSettings,
  vaultPath: string,
  readAvailability: () => FacetRecallAvailability = readFacetRecallAvailability,
): SearchServiceFacetRecallPort {
  embedding ??= createEmbeddingService();
  const search = createSearchService({
    embedQuery: recallQueryVector(embedding, () => settings),
    invokeRecall: invokeCoreRecall,
    recallTimeoutSecs: () => recallTimeoutSecs(useFoundryStore.getState().policy),
  });
  return new SearchServiceFacetRecallPort(settings, vaultPath, readAvailability, search);
}
