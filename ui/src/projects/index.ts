// Projects: what other features may import.

export { AddToProjectSheet } from './AddToProjectSheet';
export { useAddToProjectStore, type AddToProjectRequest } from './addToProjectStore';
export { offerFileToProject, offerFolderToProject, offerRecallHitsToProject } from './addToProjectOpeners';
export {
  archiveCrystal,
  buildValidateCrystalClient,
  calculateConfidence,
  configureConfidenceValidator,
  confidenceBand,
  normalizeConfidenceLog,
  previewConfidenceUpdate,
  readConfidenceState,
  restoreCrystal,
  setCrystalDomain,
  updateConfidence,
  useArchiveCrystal,
  useCrystalConfidence,
  type CrystalGate,
} from '../memory';
export {
  addProjectFileMembers,
  coerceProject,
  listProjects,
  readProject,
  recordProvenance,
  serializeProject,
  type ProjectRecord,
  type ProvenanceVia,
} from './projectLedger';
export { addRelPathsToProject, createProjectFromRelPaths, landExternalFile, unstampMdFromProject } from './projectMembers';
export { emitProjectMembershipChanged, expandFolderToMembers, onProjectMembershipChanged, toVaultRelativeMember } from './memberResolution';
export {
  resolveConversationScope,
  resolveProjectBoundary,
  resolveProjectCapability,
  type ConversationProjectScope,
  type ProjectBoundary,
} from './projectBoundary';
export { projectToolPort } from './projectToolPort';
export { ProjectsView } from './ProjectsView';
