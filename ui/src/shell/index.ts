// The page-side shell: the typed road to the core's commands and the shell's services, window
// events, the application store and the settings file. What other features may import.
//
// The application root lives in ui/src/app and is not exported from here: it uses the message
// catalog and the vault features, which themselves import this module.

export { api_key_credential, loadApiKey, saveApiKey } from './ApiKeyService';
export { applyShellServerUrl } from './serverAddress';
export {
  default_embedding_caps,
  default_embedding_caps2,
  default_extension_whitelist,
  default_server_url,
  default_system_prompt,
  defaultSettings,
  initialAppData,
  useAppStore,
  type AppActions,
  type AppData,
  type AppState,
} from './appStore';
export { afterFirstScreen, isFirstScreenShown, markFirstScreenShown, useFirstScreenShown, whenPageIdle } from './firstScreen';
export { announcePathMoved, path_moved_event, touchesHeldPath, type PathMovedDetail } from './pathMoves';
export type {
  ActivePanel,
  AppSettings,
  EditorOverlay,
  EditorSession,
  EmbeddingCaps,
  EmbeddingCaps2,
  ManifestEntry,
  PendingLocator,
  ResolvedTheme,
  TabHistory,
  ThemeMode,
  TreeNode,
  VaultEntry,
} from './appTypes';
export { bytesToBase64, base64ToBytes } from './base64';
export {
  callService,
  connectShell,
  currentWindowLabel,
  emit,
  installTransport,
  invoke,
  listen,
  tryInvoke,
  type EventHandler,
  type ShellResult,
  type Unlisten,
} from './bridge';
export type { BridgeConfig, BridgeReply, BridgeRequest, EventSink, Transport } from './bridgeTypes';
export type {
  AiToolRequest,
  CommandAnswer,
  CommandArgs,
  CommandArgsParam,
  CommandError,
  CommandMap,
  CommandName,
  CrystalIndexEntry,
  CrystalIndexHealth,
  CrystalQuery,
  CrystalScanPlan,
  DocumentSaveAnswer,
  DocumentSaveRequest,
  EmbeddingMaintenanceToken,
  FacetCatalogWriteMetrics,
  FacetFileObservation,
  FacetHashAnswer,
  FacetMediaLeaseArgs,
  FacetMediaProbeResult,
  FacetMediaThumbnailResult,
  FacetMediaVideoLease,
  LocalModelRow,
  MarkdownNameAnswer,
  MarkdownNameRequest,
  NoArgs,
  ProjectFileObservation,
  ProjectMemberBatchResolution,
  ProjectMemberFingerprinted,
  ProjectMemberObserved,
  ProjectMemberHashExpectation,
  RecallArgs,
  RecallHit,
  RecallProtocolError,
  RecallRequestRecord,
  RecallResponse,
  VaultCapabilityError,
  VaultToolError,
} from './commands';
export { probeCore, type CorePing } from './CoreProbe';
export {
  createFakeCredentials,
  createFakeShell,
  createFakeStoreFiles,
  credentialKey,
  installFakeShell,
  type FakeCommandHandlers,
  type FakeCredentials,
  type FakeServiceHandlers,
  type FakeShell,
  type FakeShellOptions,
  type FakeStoreFiles,
} from './fakeShell';
export { normalizeUiPath, samePath } from './paths';
export { movedPath } from './tabRules';
export { createChain } from './serialChain';
export type {
  AskOptions,
  DialogFilter,
  DialogKind,
  DirEntry,
  FileStat,
  FsWatchEvent,
  OpenDialogOptions,
  SaveDialogOptions,
  ServiceMap,
  ServiceName,
  UpdateCheck,
  WatchId,
  WatchKind,
  WindowCreateOptions,
} from './serviceMap';
export {
  forgetSettingsFile,
  loadEditorSession,
  loadSetting,
  loadVaultList,
  loadVaultPath,
  openSettingsFile,
  persistVaultRelocation,
  readSelectedVaultPathAnchor,
  replaceSelectedVaultPath,
  saveEditorSession,
  saveSetting,
  saveVaultList,
  saveVaultPath,
  type VaultPathAnchor,
} from './SettingsFileService';
// Media kinds and the object URLs that show vault files: here rather than in the vault feature
// (which re-exports them), so that the features the vault imports can show media too.
export { extensionOf, getCachedMediaUrl, getMediaType, getMimeType, isMediaFile, resolveMediaUrl, type MediaType } from './mediaTypes';
export { settings_file_defaults, settings_file_name, type SettingsFileSchema, type SettingsKey } from './settingsSchema';
export {
  appService,
  credentialsService,
  dialogService,
  fsService,
  openerService,
  openKeyValueStore,
  pathService,
  processService,
  updaterService,
  windowService,
  type CredentialItem,
  type ShellKeyValueStore,
} from './shellServices';
export { repairJoinedPath, ShellFileService, shellFS, type ShellFileAccess } from './ShellFileService';
export { Toast, ToastDock } from './ToastDock';
export { facetLeaseUrl } from './leaseUrls';
export { useCorePing } from './useCorePing';
export {
  audio_engine_tab,
  facet_asset_prefix,
  facet_preview_prefix,
  isDocumentTab,
  isEngineTab,
  isFacetAssetId,
  knowledge_topology_tab,
  minutes_recording_tab,
  resolveWorkspaceSurface,
  type WorkspaceSurface,
} from './workspaceSurface';
// Text rules the memory services and the vault share: front matter, and content the system made.
export { AI_SYSTEM_DIRS, isAiSystemGenerated, isClippedContent, isPrismChatJson, originInVault, prepSourceContent, serializePrismChat } from './contentRules';
export { frontMatterRecordForRewrite, parseFrontMatterBlock, parseYamlBlock, splitFrontMatter, type FrontMatterValue } from './frontMatter';
export { currentHintPlatform, keyHint, type HintPlatform, type KeyChord } from './keyHints';
export { lazyView } from './lazyView';
export { FOREGROUND_QUIET_MS, foregroundQuiet, holdForegroundWork, resetForegroundWorkForTests, untilForegroundQuiet } from './foregroundWork';
