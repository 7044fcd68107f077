// Clears the per-vault state of the memory services when the open vault changes, so nothing of
// the previous vault is shown or sent for the next one. Stores of services that have not landed
// yet are added here as they land.

import { useAppStore } from '../shell';
import { resetCrystalStore } from './crystals/CrystalSnapshotService';
import { resetNightwatch } from './nightwatch/NightwatchService';
import { resetRecall } from './recall';

export interface PerVaultResetOptions {
  /** True when the settings runtime's memory and persona vertical owns the persona values. */
  readonly personaVerticalActive: boolean;
}

export function resetPerVaultStores(options: PerVaultResetOptions): void {
  const store = useAppStore.getState();
  store.setEmbeddingIndexProgress(null);
  store.clearEmbeddingRejects();
  resetCrystalStore();
  resetNightwatch();
  resetRecall();
  if (options.personaVerticalActive && store.vaultPath === null) {
    store.updateSettings({ memoryMode: 'smart', activePrompt: '', systemPrompt: '', personaAuthorityState: 'unbound' });
  }
}
