// The generation preflight of the page: the foundry manifest this window pulled, asked for once
// when it has not been pulled yet, and the key the runtime was made with.

import { useFoundryStore, windowFoundry } from '../../embedding';
import { facetGenerationPreflight, type FacetGenerationPreflight } from './facetGenerationPreflight';

export function pageFacetGenerationPreflight(apiKey: string | null | undefined): Promise<FacetGenerationPreflight> {
  const now = facetGenerationPreflight(apiKey, useFoundryStore.getState().manifest);
  if (now.phase !== 'capability_checking') return Promise.resolve(now);
  return new Promise((resolve) => {
    const unsubscribe = useFoundryStore.subscribe((state) => {
      const next = facetGenerationPreflight(apiKey, state.manifest);
      if (next.phase === 'capability_checking') return;
      unsubscribe();
      resolve(next);
    });
    if (useFoundryStore.getState().manifest.status !== 'pulling')
      void windowFoundry()
        .triggerManifestPull()
        .catch(() => undefined);
  });
}
