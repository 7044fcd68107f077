// The project tools of the assistant, as the chat's capability handlers call them. Whatever road
// the model names for an addition, a file it adds is recorded as added in a task unless the road
// is one the ledger knows.

import { isProvenanceVia } from './projectLedger';
import { addRelPathsToProject, type GateSettings, unstampMdFromProject } from './projectMembers';
import { resolveProjectCapability } from './projectBoundary';

export const projectToolPort = {
  async addRelPathsToProject(
    vaultPath: string,
    projectId: string,
    relPaths: readonly string[],
    via: string,
    settings: GateSettings,
  ): Promise<Record<string, unknown>> {
    return { ...(await addRelPathsToProject(vaultPath, projectId, relPaths, isProvenanceVia(via) ? via : 'agent', settings)) };
  },
  async unstampMdFromProject(vaultPath: string, projectId: string, relPaths: readonly string[], settings: GateSettings): Promise<Record<string, unknown>> {
    return { ...(await unstampMdFromProject(vaultPath, projectId, relPaths, settings)) };
  },
  resolveProjectCapability: (vaultPath: string, projectId: string) => resolveProjectCapability(vaultPath, projectId),
};
