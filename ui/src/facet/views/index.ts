// The media engine's desktop views: the workstation overlay, the runtime surface, the library
// and the viewer. Their stylesheet is imported by the two views that show them (the overlay and
// the surface), not here: a bundler that skips a barrel whose exports it resolves directly would
// drop it.

export { FacetAssetTab } from './FacetAssetTab';
export { FacetLibrary, FacetLibraryMedia } from './FacetLibrary';
export { FACET_UNSUPPORTED_EVENT, FacetRuntimeSurface, type FacetRuntimeSurfaceProps } from './FacetRuntimeSurface';
export { FacetViewer } from './FacetViewer';
export { FACET_OPEN_EVENT, FacetWorkstationOverlay, requestFacetWorkstationOpen } from './FacetWorkstationOverlay';
export * from './mosaicRules';
export {
  disposeFacetLibraryThumbnailSchedulerForSession,
  FacetLibraryThumbnailSchedulerProvider,
  facetLibraryThumbnailSchedulerForSession,
  useFacetLibraryThumbnail,
  useFacetLibraryThumbnailScheduler,
  useScheduledFacetLibraryThumbnail,
} from './thumbnailHooks';
