// Context continuity: the conversation's context atlas (base index, semantic layer, lookup and
// exact reads), the turn terminals, the continuity session a turn is sent with, the background
// index maintenance, the continuity decision and the continuity menu's operations.

export { canonicalContextMessagesSha256, canonicalJson, canonicalValue, sha256Text, type ContextMessage } from './canonical';
export {
  conversationCreatedAt,
  conversationRefFor,
  exactIdentifiers,
  isBareChatFilename,
  nextLogicalTimestamp,
  normalizedTerms,
  parseContextMessagesFromHistoryMarkdown,
} from './atlasMessages';
export type { AtlasFiles } from './atlasFiles';
export {
  atlasConversation,
  ensureContextSessionIdentity,
  isContextSessionId,
  readManifest,
  retireAtlas,
  type AtlasManifest,
  type AtlasStatus,
  type ContinuityPolicy,
} from './atlasStore';
export { ensureAtlasBaseIndex } from './atlasBaseIndex';
export { loadActiveAtlas, type ActiveAtlas } from './atlasDelivery';
export { lookupAtlas, rehydrateAtlas, buildActiveWorkingView } from './atlasLookup';
export { createChatOrdinalAtlas } from './chatOrdinalAtlas';
export { parseChatTurnTerminal, persistChatTurnTerminal, loadActiveContextArtifact, retireActiveContextArtifact } from './turnTerminal';
export {
  ATLAS_PROTOCOL_LINE,
  continuityMessages,
  continuityOwnerOf,
  openContinuitySession,
  readContinuityPolicy,
  rebuildContinuityFromHistory,
  refreshBaseIndex,
  resolveContinuityConflict,
  setContinuityPolicy,
  syncBaseIndex,
  type ContextContinuitySession,
  type ContinuityOwner,
  type SessionPorts,
  type TerminalAcceptance,
} from './continuitySession';
export {
  ATLAS_CHANGED_EVENT,
  COLD_MAINTENANCE_MESSAGE,
  INDEX_TASK_NAME,
  prepareTurnContinuity,
  queueForOwner,
  resumeContextIndexMaintenance,
  runContextIndexMaintenance,
  type AtlasChangedDetail,
  type MaintenanceFlowRecord,
  type MaintenanceOutcome,
  type MaintenancePorts,
} from './indexMaintenance';
export {
  atlasAuthorizationFromPlan,
  contextContinuityDecisionRequest,
  DECISION_REQUEST_SCHEMA,
  DECISION_SELECTION_SCHEMA,
  extractDecisionState,
  isContinuityOptionId,
  parseContextContinuityPlan,
  parseDecisionRequest,
  readDecisionState,
  selectDecision,
  serializeDecisionState,
  type ContextContinuityPlan,
  type DecisionOption,
  type DecisionRequest,
  type DecisionSelection,
  type DecisionState,
} from './decisionRecords';
export { atlasActiveStepId, continuityDecisionLabels, continuityStepLine, lastFinishedAnswer, withStepLine, type ContinuityStepLine } from './continuitySteps';
export { useContinuityStore, type ContinuityMenuState } from './continuityStore';
