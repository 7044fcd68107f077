// The media-engine runtime of the open vault and the functions that hand it to the views.
export {
  FacetMediaSurfaces,
  FacetRuntime,
  FacetRuntimeError,
  facetRuntimeEpochText,
  MAX_COALESCED_WATCHER_CHANGES,
  FACET_CANCELLABLE_RUN_STATUSES,
  type FacetCatalogProjection,
  type FacetCreateBack,
  type FacetCreateEntry,
  type FacetCreateReference,
  type FacetDiscoveryAnswer,
  type FacetDiscoveryLease,
  type FacetErrorEnvelope,
  type FacetMediaSurfaceLease,
  type FacetRuntimeConfig,
  type FacetRuntimeEvent,
  type FacetRuntimeSettings,
} from './FacetRuntime';
export {
  acquireFacetShellRuntime,
  acquireFacetShellRuntimeMediaSurface,
  FacetRuntimeManager,
  releaseFacetShellRuntime,
  suspendFacetShellRuntimeMediaSession,
  type FacetShellRuntimeRequest,
} from './FacetRuntimeManager';
export { FacetViewerVideoPort, type FacetVideoHandle } from './FacetViewerVideoPort';
