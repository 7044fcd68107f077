// What the Projects view shows: the vault's projects, the resolved members of the projects that
// were opened, which project is open and which one waits on its delete confirmation. Only the
// latest member resolution may store its result (`resolution` counts them).

import { create } from 'zustand';
import type { ProjectRecord } from './projectLedger';
import type { ResolvedMemberSet } from './memberResolution';

interface ProjectsState {
  readonly vaultPath: string | null;
  readonly projects: readonly ProjectRecord[];
  /** False until the first list of this vault arrived; the view shows nothing before. */
  readonly loaded: boolean;
  readonly resolved: Readonly<Record<string, ResolvedMemberSet>>;
  readonly resolution: number;
  readonly openId: string | null;
  readonly deleteId: string | null;
  /** The text of a failed action, shown until the next action or view. */
  readonly error: string | null;
  showVault(vaultPath: string | null): void;
  listLoaded(vaultPath: string, projects: readonly ProjectRecord[]): void;
  startResolution(): void;
  storeResolution(resolution: number, projectId: string, set: ResolvedMemberSet): void;
  replaceProject(project: ProjectRecord): void;
  openProject(projectId: string): void;
  closeProject(): void;
  askDelete(projectId: string): void;
  cancelDelete(): void;
  showError(error: string | null): void;
}

export const useProjectsStore = create<ProjectsState>()((set) => ({
  vaultPath: null,
  projects: [],
  loaded: false,
  resolved: {},
  resolution: 0,
  openId: null,
  deleteId: null,
  error: null,
  showVault: (vaultPath) =>
    set((s) => (s.vaultPath === vaultPath ? s : { vaultPath, projects: [], loaded: false, resolved: {}, openId: null, deleteId: null, error: null })),
  listLoaded: (vaultPath, projects) => set((s) => (s.vaultPath === vaultPath ? { projects: [...projects], loaded: true } : s)),
  startResolution: () => set((s) => ({ resolution: s.resolution + 1 })),
  storeResolution: (resolution, projectId, members) => set((s) => (s.resolution === resolution ? { resolved: { ...s.resolved, [projectId]: members } } : s)),
  replaceProject: (project) => set((s) => ({ projects: s.projects.map((entry) => (entry.id === project.id ? project : entry)) })),
  openProject: (openId) => set({ openId, error: null }),
  closeProject: () => set({ openId: null, error: null }),
  askDelete: (deleteId) => set({ deleteId }),
  cancelDelete: () => set({ deleteId: null }),
  showError: (error) => set({ error }),
}));
