// The sidebar's file tree and the vault manifest: what other features may import.

export { expansionKey, hashVaultPath, loadTreeExpansionState, saveTreeExpansionState } from './expansionState';
export {
  buildFileTreeWithExpansionState,
  followWatcherMoves,
  loadSortMode,
  persistTreeExpansionState,
  publishManifest,
  saveSortMode,
  rescanFileTree,
  scanKeepingOpenFolders,
  setRescanHooks,
  watchVaultForTree,
} from './FileTreeService';
export {
  buildManifest,
  buildManifestWithTags,
  buildTagIndex,
  enrichManifestWithTags,
  fuzzyMatch,
  manifestEntryFor,
  normalizeTag,
  searchManifest,
  walkNumberOf,
  type TagIndexEntry,
  type TagPassOptions,
} from './manifest';
export { extractMergedTags, readMergedTags, tagsOfText } from './noteTags';
export { buildFileTreeWithExpandedPaths, closeAllBelow, isKnownLinkPath, markAllOpen, scanFileTree } from './scanFileTree';
export {
  FOLDER_PRIORITY,
  SYSTEM_FOLDERS,
  baseNameOf,
  collectExpandedPaths,
  compareNamesNaturally,
  compareScanOrder,
  extensionOfName,
  findNode,
  isCrystalNotePath,
  isDisplayableFile,
  isHiddenEntry,
  isPersonaFilePath,
  isQuorvantisInternalPath,
  isTimeSortMode,
  joinPath,
  parentOf,
  readSortMode,
  sort_modes,
  sortForDisplay,
  type SortMode,
} from './treeRules';
export { createFakeVaultFs, installVaultShell, type FakeVaultFs } from './fakeVaultFs';
