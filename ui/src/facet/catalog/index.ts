// The media engine's catalog: the strict client of the core's catalog commands, the vault walk
// and watch, and the service that turns them into catalog events for the runtime.
export * from './catalogTypes';
export * from './catalogRules';
export {
  clearFacetCatalogLocalState,
  commitFacetCatalogDelta,
  decodeMetrics,
  FACET_CATALOG_INDEX_COMMANDS,
  FacetCatalogIndexSession,
  invokeCatalog,
  NativeFacetCatalogIndexPort,
  type FacetCatalogAccess,
} from './catalogIndex';
export {
  changesForWatchEvent,
  NativeFacetCatalogPlatform,
  nativeFacetCatalogPlatform,
  vaultRelativeUnder,
  type FacetCatalogDirEntry,
  type FacetCatalogPlatform,
  type FacetCatalogPlatformDeps,
} from './NativeFacetCatalogPlatform';
export {
  catalogEntryFor,
  discoveredAsset,
  FacetCatalogRepositorySession,
  FacetCatalogService,
  readFacetCatalogSnapshot,
  type FacetCatalogRepository,
  type FacetCatalogScanArgs,
  type FacetCatalogSnapshotPage,
} from './FacetCatalogService';
