// Memory services of the open vault: what other features may import.

export { buildSearchIndex } from './searchIndexClient';
export { resetPerVaultStores, type PerVaultResetOptions } from './perVaultStores';
export { initSanctumSet, refreshSanctumSet, resetSanctumSetService, sanctum_refresh_quiet_ms, sanctum_set_ready_event } from './sanctumSetService';
export { designateSanctum, hasOtherCopy, revokeSanctum, type Designation, type SanctumMarker } from './sanctumDesignation';
export { VaultEventBus, vaultEventBus, type VaultEventSubscriber, type VaultWatchStarter } from './vaultEventBus';
export {
  clearSanctumRoots,
  getSanctumRootsSnapshot,
  isSanctumPath,
  isSanctumSetReady,
  namespaceForPath,
  resolveDotSegments,
  setSanctumRoots,
  type VaultNamespace,
} from './sanctumSet';
export {
  crystal_index_changed_event,
  crystal_index_stale_vault_open,
  openCrystalIndex,
  refreshCrystalIndex,
  runCrystalWork,
  startCrystalIndexClient,
  type CrystalIndexChangedDetail,
} from './crystalIndexClient';
export { crystallizeFile, forgeCrystal, type ForgeRequest, type ForgeResult, type Notifier } from './crystallize/crystallizeClient';
export { reanchorToVault, relativeCrystalPath } from './crystallize/crystalRules';
export { ShellCoreAdapter } from './crystallize/ShellCoreAdapter';
export {
  addWatchedFolder,
  clearNightwatchSettingsCache,
  endorseProposal,
  getNightwatchSettings,
  maybeRunConnectionDiscovery,
  nightwatch_settings_changed_event,
  nudgeConnectionDiscoveryAfterCrystal,
  openNightwatchInbox,
  peekNightwatchSettings,
  rejectProposal,
  resetNightwatch,
  runConnectionDiscovery,
  runNightwatchDrain,
  setNightwatchSettings,
  startNightwatchDrain,
  undoRejectProposal,
  type NightwatchPorts,
} from './nightwatch/NightwatchService';
export { isWatched, type NightwatchSettings } from './nightwatch/nightwatchFiles';
export { useNightwatchStore, type NightwatchProposal } from './nightwatch/nightwatchStore';
export { NightwatchInbox } from './nightwatch/NightwatchInbox';
export { NightwatchStatusBar } from './nightwatch/NightwatchStatusBar';
export { forgeActiveFile, type Crystallizer } from './crystallize/forgeActiveFile';
export { useForgeStatusStore, type ForgeState } from './crystallize/forgeStatusStore';
export { ForgeStatus } from './crystallize/ForgeStatus';
export {
  getInjectablePool,
  getIsotopeInjection,
  isotopePoolSettled,
  parseInjectable,
  runIsotopeDrain,
  runIsotopeInjectionPool,
  type InjectableIsotope,
} from './isotopes';
export { registerCaptureTaskPort, ZevurOvidView, type CaptureTaskPort } from './capture';
export { displayDomain, domainDisplayAliases, domainStatusLine, ensureDomainTranslations, useDomainTranslations, type DomainSnapshot } from './domains';
export { basenameCountsOf, resolveDerivedCrystals, type DerivedCrystals, type DerivedCrystalsRequest } from './crystals/derivedCrystals';
export { assetRelPath, loadImageAnalysis, no_image_analysis, type ImageAnalysis } from './crystals/imageAnalysis';
export {
  archiveCrystal,
  buildTopoModel,
  calculateConfidence,
  configureConfidenceValidator,
  confidenceBand,
  CrystalIndexPendingError,
  CrystalMarkdown,
  crystalFilesFor,
  fetchCrystalSnapshot,
  groupCrystalTimeline,
  loadCrystalDetail,
  normalizeConfidenceLog,
  openKnowledgeTopology,
  previewConfidenceUpdate,
  pruneArchived,
  pruneCrystalSnapshot,
  readConfidenceState,
  reassignCrystalDomains,
  refreshCrystalIndexPath,
  requestCrystalSnapshotRefresh,
  restoreCrystal,
  setCrystalDomain,
  SidebarMemoryCore,
  updateConfidence,
  useArchiveCrystal,
  useCrystalConfidence,
  useCrystalCounters,
  useCrystalSnapshotLoad,
  useCrystalStore,
  type ArchiveCrystalActions,
  type ConfidenceBand,
  type ConfidenceFiles,
  type ConfidenceSignal,
  type ConfidenceUpdate,
  type CrystalCard,
  type CrystalConfidence,
  type CrystalDetail,
  type CrystalMarkdownProps,
  type CrystalSnapshot,
  type MemoryTab,
  type SidebarMemoryCoreProps,
  type TopoModel,
  type TopologyViewProps,
} from './crystals';
export { RecallPanel, registerRecallPorts, resetRecall, type RecallPorts } from './recall';
export { SanctumPanel } from './sanctum';
export { buildValidateCrystalClient, crystalGateFor, type CrystalGate } from './crystalGate';
