// Varaz, the media engine: what the application uses of it.
export { acquireFacetShellRuntime, releaseFacetShellRuntime } from './runtime';
export { FacetAssetTab, FacetRuntimeSurface, FacetWorkstationOverlay, requestFacetWorkstationOpen } from './views';
