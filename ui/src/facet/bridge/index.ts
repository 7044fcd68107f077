// The bridge between the media runtime and its views: the snapshot contract and the commands.
export { assetViewModel, FacetRuntimeBridge, type FacetCommand, type FacetNavigationIntent, type FacetShellPort } from './FacetRuntimeBridge';
export {
  FACET_RUNTIME_CONTRACT_REVISION,
  validateDesktopSnapshot,
  type FacetAssetViewModel,
  type FacetBack,
  type FacetCfpState,
  type FacetContractIssue,
  type FacetLibraryState,
  type FacetLibraryView,
  type FacetRoute,
  type FacetSnapshot,
  type FacetView,
  type FacetViewerView,
} from './snapshotContract';
