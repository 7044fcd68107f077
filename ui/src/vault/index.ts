// Vault utilities shared by many features, and the vault picker: what other features may import.

export { AI_SYSTEM_DIRS, isAiSystemGenerated, isClippedContent, isPrismChatJson, originInVault, prepSourceContent, serializePrismChat } from '../shell';
export { clearFileListCache, findFileInVault } from './fileFinder';
export { frontMatterRecordForRewrite, parseYamlBlock, splitFrontMatter, type FrontMatterValue } from '../shell';
export { mergeNoteFrontMatter, readNoteFrontMatter, type FrontMatterRecord } from './noteFrontMatter';
export { extensionOf, getCachedMediaUrl, getMediaType, getMimeType, isMediaFile, resolveMediaUrl, type MediaType } from '../shell';
export { getFileName, getTitle, parseMD, type ParsedNote } from './noteTitle';
export { buildDocumentFinalizedPayload, computeRevisionMarker, type DocumentFinalizedPayload } from './revisionMarker';
export { VaultPicker } from './VaultPicker';
export { VaultWatcherCore, type VaultWatcherCoreOptions } from './VaultWatcherCore';
export { VaultSelector } from './VaultSelector';
export { useNavRequestStore, type FlowRunRequest } from './navRequestStore';
export { isSingleComponentName, lastPathComponent, renamedFileName } from './vaultNames';
export { VaultLibraryPanel } from './VaultLibraryPanel';
export { removeLibraryEntry, renameLibraryEntry } from './VaultLibraryService';
export { createVault, openLocalVault, openVaultFromSelector, rememberVault } from './VaultSelectionService';
export {
  beginVaultSwitchRequest,
  cancelActiveVaultSwitch,
  completeVaultSwitchRequest,
  executeVaultSwitch,
  isCurrentVaultSwitchRequest,
  isVaultSwitchPending,
  mainSettingsParticipant,
  startDesktopVaultSwitch,
  storeSwitchRuntime,
  switch_messages,
  type SettingsParticipant,
  type VaultSwitchOptions,
  type VaultSwitchOutcome,
  type VaultSwitchPhase,
  type VaultSwitchRuntime,
} from './vaultSwitch';
