// The two side-panel widths of the main workspace and whether a splitter is being dragged.
// Kept for the life of the page only: a committed width is not persisted.

import { create } from 'zustand';
import { clampWidth } from '../windows';

export const sidebar_width = { initial: 320, min: 180, max: 720 } as const;
export const ai_panel_width = { initial: 480, min: 280, max: 1200 } as const;

interface WorkspaceLayoutState {
  readonly sidebarWidth: number;
  readonly aiPanelWidth: number;
  readonly isResizing: boolean;
  setSidebarWidth(width: number): void;
  setAiPanelWidth(width: number): void;
  setResizing(resizing: boolean): void;
}

export const useWorkspaceLayoutStore = create<WorkspaceLayoutState>()((set) => ({
  sidebarWidth: sidebar_width.initial,
  aiPanelWidth: ai_panel_width.initial,
  isResizing: false,
  setSidebarWidth: (width) => set({ sidebarWidth: clampWidth(width, sidebar_width.min, sidebar_width.max) }),
  setAiPanelWidth: (width) => set({ aiPanelWidth: clampWidth(width, ai_panel_width.min, ai_panel_width.max) }),
  setResizing: (isResizing) => set({ isResizing }),
}));
