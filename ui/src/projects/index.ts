// Projects: what other features may import.

export { AddToProjectSheet } from './AddToProjectSheet';
export { useAddToProjectStore, type AddToProjectRequest } from './addToProjectStore';
export { buildValidateCrystalClient, type CrystalGate } from '../memory';
export { addProjectFileMembers, coerceProject, listProjects, readProject, recordProvenance, serializeProject, type ProjectRecord } from './projectLedger';
export { addRelPathsToProject, createProjectFromRelPaths, onProjectMembershipChanged, toVaultRelativeMember } from './projectMembers';
export { ProjectsView } from './ProjectsView';
