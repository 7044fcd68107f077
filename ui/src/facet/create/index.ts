// Media creation through the remote service: the run driver, its task transport, the pending
// store that lets a restart resume runs, and the generation preflight.

export { FACET_POLL_INTERVAL_MS, FacetCreateService, type FacetCreateServiceDeps, type FacetCreateStartRequest } from './FacetCreateService';
export {
  FacetConfirmedCancelBoundary,
  FacetOperationError,
  FacetResumeError,
  FacetTransportError,
  facetCodeInMessage,
  facetEnvelope,
  facet_retryable_codes,
  isFacetErrorCode,
  isRetryableFacetCode,
  normalizeFacetError,
} from './facetErrors';
export { pageFacetGenerationPreflight } from './facetPagePreflight';
export { facetGenerationPreflight, facet_preflight_pending, type FacetGenerationCapability, type FacetGenerationPreflight } from './facetGenerationPreflight';
export {
  parseFacetCancelAnswer,
  parseFacetResultMeta,
  parseFacetSubmitAnswer,
  parseFacetTaskAcceptance,
  parseFacetTaskSnapshot,
  facet_task_statuses,
  type FacetSubmitAnswer,
  type FacetTaskSnapshot,
  type FacetTaskStatus,
} from './facetTaskContract';
export { FACET_RESULT_LIMIT, HttpFacetTaskTransport, type FacetResultBytes, type FacetTaskSubmission, type FacetTaskTransport } from './HttpFacetTaskTransport';
export {
  LocalStorageFacetPendingRunStore,
  facetPendingStoreKey,
  type FacetPendingRunEntry,
  type FacetPendingRunStore,
} from './LocalStorageFacetPendingRunStore';
