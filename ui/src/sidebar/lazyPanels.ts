// The sidebar's views and panels other than home and the file tree, each loaded the first time it
// opens: the memory views, the projects, the flow tasks, the capture view, the vault library,
// the private folders and the search panel are most of the sidebar's code, and the first screen
// shows none of them.

import type { FlowTasksPanelProps } from '../chat';
import type { SidebarMemoryCoreProps } from '../memory';
import { lazyView } from '../shell';

export const SidebarMemoryCore = lazyView<SidebarMemoryCoreProps>(() => import('../memory/crystals/SidebarMemoryCore').then((m) => m.SidebarMemoryCore));
export const ProjectsView = lazyView<{ readonly onOpenPath: (path: string) => void }>(() => import('../projects/ProjectsView').then((m) => m.ProjectsView));
export const FlowTasksPanel = lazyView<FlowTasksPanelProps>(() => import('../chat/flow/FlowTasksPanel').then((m) => m.FlowTasksPanel));
export const ZevurOvidView = lazyView<object>(() => import('../memory/capture/ZevurOvidView').then((m) => m.ZevurOvidView));
export const VaultLibraryPanel = lazyView<{ readonly onClose: () => void }>(() => import('../vault/VaultLibraryPanel').then((m) => m.VaultLibraryPanel));
export const SanctumPanel = lazyView<{ readonly vaultPath: string; readonly onClose: () => void }>(() =>
  import('../memory/sanctum/SanctumPanel').then((m) => m.SanctumPanel),
);
export const SearchPanel = lazyView<{ initialQuery: string | null; onClose: () => void }>(() => import('./SearchPanel').then((m) => m.SearchPanel));
