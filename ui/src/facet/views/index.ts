// The media engine's desktop views: the workstation overlay, the runtime surface, the library
// and the viewer.
import './facet.css';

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
