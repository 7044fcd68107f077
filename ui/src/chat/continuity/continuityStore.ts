// What the continuity views show: the decisions whose choice is being applied (their cards take
// no second choice meanwhile), and the continuity menu of the conversation on screen.

import { create } from 'zustand';
import type { AtlasStatus, ContinuityPolicy } from './atlasStore';

export interface ContinuityMenuNotice {
  readonly kind: 'success' | 'error';
  readonly text: string;
}

export interface ContinuityMenuState {
  /** The conversation the menu reads; null for a conversation without a note yet. */
  readonly filename: string | null;
  /** Null before the first reading and for a conversation without an atlas manifest. */
  readonly policy: ContinuityPolicy | null;
  readonly status: AtlasStatus | null;
  readonly loading: boolean;
  readonly busy: boolean;
  readonly notice: ContinuityMenuNotice | null;
}

interface ContinuityStore {
  readonly choosing: Readonly<Record<string, true>>;
  readonly menu: ContinuityMenuState;
  beginChoice(decisionId: string): void;
  endChoice(decisionId: string): void;
  menuReading(filename: string | null): void;
  menuRead(filename: string | null, reading: { policy: ContinuityPolicy; status: AtlasStatus } | null): void;
  menuBusy(busy: boolean): void;
  menuNotice(notice: ContinuityMenuNotice | null): void;
}

const closed_menu: ContinuityMenuState = { filename: null, policy: null, status: null, loading: false, busy: false, notice: null };

export const useContinuityStore = create<ContinuityStore>()((set) => ({
  choosing: {},
  menu: closed_menu,
  beginChoice: (decisionId) => set((state) => ({ choosing: { ...state.choosing, [decisionId]: true } })),
  endChoice: (decisionId) =>
    set((state) => {
      const { [decisionId]: _done, ...rest } = state.choosing;
      return { choosing: rest };
    }),
  menuReading: (filename) =>
    set((state) => ({ menu: { ...state.menu, filename, loading: true, ...(filename !== state.menu.filename ? { policy: null, status: null } : {}) } })),
  menuRead: (filename, reading) =>
    set((state) =>
      // A reading of a conversation the user has since left is dropped.
      state.menu.filename !== filename ? {} : { menu: { ...state.menu, loading: false, policy: reading?.policy ?? null, status: reading?.status ?? null } },
    ),
  menuBusy: (busy) => set((state) => ({ menu: { ...state.menu, busy } })),
  menuNotice: (notice) => set((state) => ({ menu: { ...state.menu, notice } })),
}));
