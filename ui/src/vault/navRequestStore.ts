// Cross-view navigation requests: a view asks another to show something it owns (the memory
// view's projects, a chat session, a flow run), and the owner takes the request over and
// clears it. The requester never reaches into the owner's state.

import { create } from 'zustand';
import { normalizeUiPath } from '../shell';

export interface FlowRunRequest {
  /** Backslashes as "/", trailing "/" removed. */
  readonly vaultPath: string;
  readonly runId: string;
}

interface NavRequestState {
  readonly target: 'memory-projects' | null;
  readonly sessionToOpen: string | null;
  readonly flowRunToOpen: FlowRunRequest | null;
  requestMemoryProjects(): void;
  clear(): void;
  requestOpenSession(path: string): void;
  clearSession(): void;
  requestOpenFlowRun(vaultPath: string, runId: string): void;
  /** Clears only when no id is given or it names the pending run. */
  clearFlowRun(runId?: string): void;
}

export const useNavRequestStore = create<NavRequestState>()((set) => ({
  target: null,
  sessionToOpen: null,
  flowRunToOpen: null,
  requestMemoryProjects: () => set({ target: 'memory-projects' }),
  clear: () => set({ target: null }),
  requestOpenSession: (sessionToOpen) => set({ sessionToOpen }),
  clearSession: () => set({ sessionToOpen: null }),
  requestOpenFlowRun: (vaultPath, runId) => set({ flowRunToOpen: { vaultPath: normalizeUiPath(vaultPath), runId } }),
  clearFlowRun: (runId) => set((s) => (runId === undefined || s.flowRunToOpen?.runId === runId ? { flowRunToOpen: null } : s)),
}));
