// The memory search store behind the quick-open panel: what other features may import.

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
export { compileSearchPlan, tagOfQuery, type Modality, type SearchIntent, type SearchPlan } from './searchPlan';
export { bucketOfHit, no_vault_error, search_history_key, useSearchStore, type ModalityFilter } from './searchStore';
