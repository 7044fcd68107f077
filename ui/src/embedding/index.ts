// The embedding feature's UI services that other features read: the pulled foundry manifest and
// policy, the query vector of recall, the vault's background embedding pass with its progress
// views, and the embedding upkeep of changed files.

export {
  createFoundryService,
  foundry_interval_ms,
  startFoundryWorkers,
  windowFoundry,
  mirrorFileName,
  policyYaml,
  type FoundryPorts,
  type FoundryService,
  type MirrorFiles,
} from './FoundryService';
export {
  initialFoundryData,
  recallTimeoutSecs,
  useFoundryStore,
  type FoundryManifest,
  type FoundryOrchestration,
  type FoundryPolicy,
  type FoundryState,
  type PullStatus,
} from './foundryStore';
export {
  createEmbeddingService,
  EMBED_TIMEOUT_MS,
  EmbedAnswerError,
  EmbedRejectError,
  generateEmbeddingEventId,
  recallQueryVector,
  type EmbeddedText,
  type EmbeddingPorts,
  type EmbeddingService,
} from './EmbeddingService';
export {
  _fanOutToEmbeddingService,
  loadEmbeddingWhitelist,
  openEmbeddingStoreAndIndex,
  reindexFile,
  runEmbeddingIndex,
  runEmbeddingIndexForMaintenance,
  startEmbeddingClient,
} from './embeddingRun';
export { EmbeddingIndexBar } from './EmbeddingIndexBar';
export { progressPercent } from './embeddingRules';
export { IndexingHint } from './IndexingHint';
export type { EmbeddingIndexProgress, PassCounters } from './embeddingTypes';
