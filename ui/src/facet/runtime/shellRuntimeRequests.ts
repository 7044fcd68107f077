// The workspace's requests for the open vault's runtime, carried out once the runtime's code has
// loaded, in the order they were made (one module promise, so its callbacks run in that order).
// The runtime is started after the first screen rather than carried in the page's first chunk.

import type { FacetShellRuntimeRequest } from './FacetRuntimeManager';

const manager = () => import('./FacetRuntimeManager');

/** Acquires the runtime for `request`, or releases it for null. */
export function requestFacetShellRuntime(request: FacetShellRuntimeRequest | null): void {
  void manager()
    .then((m) => {
      if (request === null) m.releaseFacetShellRuntime();
      else m.acquireFacetShellRuntime(request);
    })
    .catch((err: unknown) => console.error('[Varaz] The vault runtime did not start:', err));
}
