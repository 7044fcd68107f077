// The crystal views of the Radiza Devu: what the memory feature exports of them. The topology
// view itself is loaded on first use from its own module (topology/TopologyView), so it is not
// exported from here.

export { CrystalMarkdown, type CrystalMarkdownProps } from './CrystalMarkdown';
export { citation_prefix, wikilink_prefix } from './crystalMarkdownRules';
export { SidebarMemoryCore, type MemoryTab, type SidebarMemoryCoreProps } from './SidebarMemoryCore';
export {
  CrystalIndexPendingError,
  archivedQuery,
  mapCrystalEntry,
  QUERY_PAGE_SIZE,
  visibleQuery,
  type CrystalCard,
  type CrystalIsland,
  type CrystalSnapshot,
  type CrystalStats,
  type TimelineGroup,
} from './crystalCards';
export { groupCrystalTimeline } from './crystalTimeline';
export { pruneArchived, pruneCrystalSnapshot, reassignCrystalDomains } from './crystalSnapshotEdits';
export { fetchArchivedCrystals, fetchCrystalSnapshot, type SnapshotOptions } from './crystalSnapshot';
export type { CrystalStatus, CrystalStoreState } from './crystalStore';
export { requestCrystalSnapshotRefresh, resetCrystalStore, useCrystalStore } from './CrystalSnapshotService';
export { loadCrystalDetail, sourceMessageKey, type CrystalDetail } from './crystalDetail';
export { buildTopoModel, type TopoEdge, type TopoModel, type TopoNode, type TopoStats } from './topology/topoModel';
export type { TopologyViewProps } from './topology/TopologyView';
export { openKnowledgeTopology, useCrystalCounters, useCrystalSnapshotLoad } from './useCrystalViews';
export {
  archiveCrystal,
  calculateConfidence,
  configureConfidenceValidator,
  confidenceBand,
  ENDORSE_CAP,
  ENDORSE_GAIN,
  normalizeConfidenceLog,
  previewConfidenceUpdate,
  PROVEN_CAP,
  PROVEN_GAIN,
  readConfidenceState,
  restoreCrystal,
  rounded,
  setCrystalDomain,
  updateConfidence,
  type ConfidenceBand,
  type ConfidenceFiles,
  type ConfidenceSignal,
  type ConfidenceUpdate,
  type SignalSource,
  type SignalType,
} from './confidence/UpdateConfidence';
export { useCrystalConfidence, type CrystalConfidence } from './confidence/useCrystalConfidence';
export { useArchiveCrystal, type ArchiveCrystalActions } from './confidence/useArchiveCrystal';
export { crystalFilesFor, refreshCrystalIndexPath } from './confidence/crystalFiles';
