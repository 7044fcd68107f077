// Varaz, the media engine: what the application uses of it.
export { requestFacetShellRuntime } from './runtime/shellRuntimeRequests';
export { FacetAssetTab, FacetRuntimeSurface, FacetWorkstationOverlay, requestFacetWorkstationOpen } from './views';
