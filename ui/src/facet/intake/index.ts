// Media intake: importing a picked file, resolving vault paths, recall of vault media, and the
// reveal and export actions on an asset.

export { FacetAssetActions, NativeFacetAssetActionPort, type FacetAssetActionPort } from './FacetAssetActions';
export { FacetAssetResolver } from './FacetAssetResolver';
export { FACET_REFERENCE_MIME_TYPES, facetMimeTypeForPath, isFacetDiscoveryExcludedPath, lastPathComponent, toVaultRelative } from './facetIntakePaths';
export { FacetImportService, facetImportFailure, type FacetImportPortFace, type FacetImportResult } from './FacetImportService';
export { createFacetPageRecallPort, readFacetRecallAvailability } from './facetPageRecall';
export {
  FacetRecallService,
  SearchServiceFacetRecallPort,
  cfpAvailability,
  facet_recall_pending,
  type FacetRecallAvailability,
  type FacetRecallFacts,
  type FacetRecallHit,
  type FacetRecallPort,
  type FacetSearchLike,
} from './FacetRecallService';
export {
  NativeFacetImportPort,
  facetImportMarker,
  facetImportTargetName,
  mapFacetImportFailure,
  native_facet_import_shell,
  type FacetImportCopy,
  type FacetImportPhase,
  type FacetImportRequest,
  type FacetImportShell,
  type FacetImportTarget,
} from './NativeFacetImportPort';
