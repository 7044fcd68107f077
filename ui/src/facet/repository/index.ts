// The per-vault repository of the media engine and the narrow ports it works through.

export {
  FACET_RECORD_BATCH_LIMIT,
  FacetRepositoryError,
  FacetVaultRepository,
  REFERENCE_IMPORT_LIMIT,
  mediaTypeForMime,
  normalizeFacetVaultRoot,
  type FacetAssetListing,
  type FacetClosableThumbnailPort,
  type FacetThumbnailPortRequest,
  type FacetCatalogSnapshotPage,
  type FacetCatalogSnapshotRequest,
  type FacetCatalogSnapshotResult,
  type FacetViewerVideoPort,
  type FacetDiscoverRequest,
  type FacetDiscoverResult,
  type FacetReferenceWire,
  type FacetVaultRepositoryOptions,
} from './FacetVaultRepository';
export type {
  FacetCancellableSha256Answer,
  FacetCatalogEntryFace,
  FacetCatalogReaderFace,
  FacetCatalogReaderOpener,
  FacetMediaLease,
  FacetViewerVideoAcquire,
  FacetCorePortFace,
  FacetFileObservation,
  FacetFilePortFace,
  FacetMediaCommitAnswer,
  FacetRecordWriteOutcome,
  FacetSha256Answer,
} from './facetPorts';
export { MemoryFacetCorePort, MemoryVault, sha256Hex, type MemoryWrite } from './memoryFacetPorts';
