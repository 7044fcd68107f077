// Memory search: the retrieval agent that plans a query and the search store behind the
// quick-open panel. What other features may import.

import { useAppStore } from '../shell';

/** Records that the full-text index of `vaultPath` was built (null: none is). */
export function setSearchIndexReadyVault(vaultPath: string | null): void {
  useAppStore.getState().setSearchIndexReadyVault(vaultPath);
}

export function searchIndexReadyVault(): string | null {
  return useAppStore.getState().searchIndexReadyVault;
}

export { LocatorRouter } from './LocatorRouter';
export { firstTagMatchPath, navHitsFor, tagMatches } from './navHits';
export {
  compileSearchPlan,
  tagOfQuery,
  type ConfidenceBand,
  type Modality,
  type PlanFilters,
  type SearchIntent,
  type SearchPlan,
  type TimeRangeFilter,
} from './searchPlan';
export {
  aiRecallRequest,
  createRetrievalAgent,
  type ConversationalCompileOptions,
  type RetrievalAgentService,
  type SearchCompileOptions,
} from './RetrievalAgent';
export { pageRecall, RetrievalAgent } from './searchRecall';
export { RetrievalAgentError, type QuerySlots, type RetrievalAgentErrorCode } from './slotExtraction';
export { parseTimeRange, type TimeRange } from './timeRange';
export { bucketOfHit, no_vault_error, search_history_key, useSearchStore, type ModalityFilter } from './searchStore';
