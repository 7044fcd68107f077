// The per-vault repository of the media engine and the narrow ports it works through.

export {
  FacetRepositoryError,
  FacetVaultRepository,
  REFERENCE_IMPORT_LIMIT,
  mediaTypeForMime,
  normalizeFacetVaultRoot,
  type FacetAssetListing,
  type FacetDiscoverRequest,
  type FacetDiscoverResult,
  type FacetReferenceWire,
  type FacetVaultRepositoryOptions,
} from './FacetVaultRepository';
export type {
  FacetCancellableSha256Answer,
  FacetCorePortFace,
  FacetFileObservation,
  FacetFilePortFace,
  FacetMediaCommitAnswer,
  FacetSha256Answer,
} from './facetPorts';
export { MemoryFacetCorePort, MemoryVault, sha256Hex, type MemoryWrite } from './memoryFacetPorts';
