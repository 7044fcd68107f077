// Thumbnail scheduling between the media views and the core's thumbnail command.
export {
  entryKey,
  FacetSessionThumbnailCoordinator,
  MAX_ACTIVE_NATIVE_THUMBNAILS,
  MAX_SESSION_METADATA_ENTRIES,
  MAX_TRANSIENT_RETRIES,
  type FacetCoordinatorOptions,
  type FacetThumbnailAsset,
  type FacetThumbnailCorePort,
  type FacetThumbnailHandle,
  type FacetThumbnailPort,
  type FacetThumbnailPriority,
} from './FacetSessionThumbnailCoordinator';
export {
  FACET_LIBRARY_THUMBNAIL_CAPACITY,
  FACET_PROTOCOL_FAILURE_WINDOW_MS,
  FacetLibraryThumbnailScheduler,
  type FacetSchedulerOptions,
  type FacetTileAdmission,
  type FacetTileLease,
  type FacetTileState,
  type FacetTileSubscription,
} from './FacetLibraryThumbnailScheduler';
export { FACET_THUMBNAIL_BUCKETS, facetErrorCode, nextMediaRequestId, opaqueChars, smallerBucket } from './thumbnailRules';
export { thumbnailAdmissionPriority, thumbnailBucketForBounds, virtualRowThumbnailAdmission } from './admission';
