// The AI chat: the assistant's panel, the recall client, and the inline AI's client and rules.
// What other features may import. Each line names the module it exports from, not a sub-folder's
// index, so that a feature importing the recall client does not load the chat panel, which the
// workspace loads lazily by its path.

export { AIPanel } from './aipanel/AIPanel';
export { createEgressGuard } from './capabilities/egressGuard';
export * from './dizazed';
export { createSearchService, invokeCoreRecall } from './memory/searchService';
export { retrieveMemory, type MemoryMode } from './memory/memoryInjection';
export { AnswerMarkdown, type AnswerMarkdownProps } from './panel/AnswerMarkdown';
export { effortFallbackOf } from './panel/controls';
export { createTaskClient } from './task/taskClient';
export { useChatStore } from './conversation/chatStore';
export {
  normalizeSessionProjects,
  parseSessionHistoryEpoch,
  parseSessionProjects,
  parseSessionScope,
  retargetSessionProject,
  rewriteSessionProjects,
  sessionHistoryEpochForLoad,
  sessionHistoryEpochLine,
  sessionProjectsLines,
  sessionScopeLine,
  dropTrailingBlank,
  joinSessionNote,
  removeFirst,
  splitSessionNote,
  type NoteParts,
  type SessionScope,
} from './conversation/sessionProjectLines';
export { openHistoryNote } from './conversation/HistoryDrawer';
export {
  HISTORY_DIR,
  SESSION_HISTORY_EPOCH_KEY,
  SESSION_PROJECTS_KEY,
  SESSION_SCOPE_KEY,
  quoteTitle,
  sortHistoryList,
  unquoteValue,
  type HistoryListEntry,
} from './conversation/historyNote';
export { FlowTasksPanel, type FlowTasksPanelProps } from './flow/FlowTasksPanel';
export type { FlowOrigin } from './flow/flowLabels';
export {
  flowSingleTaskRunId,
  loadFlowPresentationRecord,
  resolveFlowArtifactPath,
  sanitizeFlowPresentationArtifacts,
  toFlowVaultRelativePath,
  upsertFlowPresentationRecord,
  type FlowArtifact,
  type FlowPresentationRecord,
  type FlowRecordPatch,
  type FlowStep,
} from './flow/flowRecords';
export { useFlowTaskRegistry } from './flow/useFlowTaskRegistry';
