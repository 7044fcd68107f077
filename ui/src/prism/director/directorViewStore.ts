// View state of the director: which modifications are undone, with the deck text each undo
// replaced (what its redo puts back). Not saved with the chat.

import { create } from 'zustand';

export interface DirectorViewState {
  undone: Readonly<Record<string, string>>;
  markUndone(id: string, text: string): void;
  markRedone(id: string): void;
  reset(): void;
}

export const useDirectorViewStore = create<DirectorViewState>()((set) => ({
  undone: {},
  markUndone: (id, text) => set((state) => ({ undone: { ...state.undone, [id]: text } })),
  markRedone: (id) =>
    set((state) => {
      const { [id]: _gone, ...rest } = state.undone;
      return { undone: rest };
    }),
  reset: () => set({ undone: {} }),
}));
