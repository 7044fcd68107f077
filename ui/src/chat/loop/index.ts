// The compose loop of a chat turn: step outputs, the loop with its follow-ups and egress gate,
// the confirmation card as data, pending runs and the turn driver.

export { ChatTurnOutputError, parseChatTurnOutput, type ChatTurnOutput, type ToolRequest } from './chatTurnOutput';
export {
  assertToolRequestsWithinTurn,
  composeLoop,
  type ArtifactAnswer,
  type ComposeLoop,
  type ComposeLoopOptions,
  type Decision,
  type LoopOutcome,
  type LoopRequest,
  type LoopStart,
  type PausedState,
  type Provenance,
  type StepInput,
  type StepReport,
  type StepSubmitter,
  type ToolResultEntry,
} from './composeLoop';
export {
  buildConfirmationCard,
  cardKindFor,
  resolveCardChoice,
  type CardChoice,
  type CardFact,
  type CardKind,
  type CardOption,
  type ConfirmationCard,
} from './confirmationCard';
export { deriveAtlasExactReadFollowUps, deriveProducedArtifact, deriveProjectStampFollowUp, type ProducedArtifact } from './followUps';
export {
  membershipPolicyFor,
  OFFLINE_MODEL_CAPABILITY_ALLOWLIST,
  resolveMaxSteps,
  resolveModelCapabilityAllowlist,
  type MembershipEffect,
  type OrchestrationPolicy,
} from './loopPolicy';
export { executeRestoredApproval, type RestoredApprovalSummary } from './pendingRunApproval';
export {
  createMemoryPendingRuns,
  latestPendingRun,
  PENDING_RUN_SCHEMA_VERSION,
  pendingRunOf,
  type PendingRun,
  type PendingRunPort,
  type ScopeSnapshot,
} from './pendingRuns';
export { runChatTurn, type ContinuityPorts, type TurnDriverOptions, type TurnDriverResult } from './turnDriver';
