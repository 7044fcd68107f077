// The journalled transaction that takes a generation run into the vault, and its recovery.

export {
  FacetTransactionCoordinator,
  FacetTransactionError,
  facetFinalPath,
  facetResultExtension,
  facetStagingPath,
  type FacetAllocateRequest,
  type FacetCommitResult,
  type FacetRecoveryAction,
  type FacetRecoveryInspection,
  type FacetRunAndTransaction,
  type FacetTaskAcceptance,
  type FacetTaskResumer,
  type FacetTransactionBoundary,
} from './FacetTransactionCoordinator';
