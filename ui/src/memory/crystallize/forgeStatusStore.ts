// What Forge Crystal shows: the state of the last forge, its line, and the crystallizer's own
// last notice beneath it.

import { create } from 'zustand';

export type ForgeState = 'idle' | 'processing' | 'complete' | 'notice' | 'error';

interface ForgeStatusState {
  readonly state: ForgeState;
  readonly message: string | null;
  /** The crystallizer's last notice ("⬡ …"), kept after the forge ends. */
  readonly notice: string | null;
  publish(state: ForgeState, message: string): void;
  setNotice(notice: string | null): void;
}

export const useForgeStatusStore = create<ForgeStatusState>()((set) => ({
  state: 'idle',
  message: null,
  notice: null,
  publish: (state, message) => set({ state, message }),
  setNotice: (notice) => set({ notice }),
}));
