// View state of the deck editor: the column widths, the open quick-picker, present mode, and the
// conflict a save found (another window changed the deck file).

import { create } from 'zustand';

export const left_width = { default: 420, min: 200, max: 900 } as const;
export const right_width = { default: 390, min: 220, max: 600 } as const;

export interface EditorViewState {
  leftWidth: number;
  rightWidth: number;
  /** The quick-picker is open and adds its slide after this slide index. */
  quickPickerAfter: number | null;
  presenting: boolean;
  conflict: boolean;
  setLeftWidth(width: number): void;
  setRightWidth(width: number): void;
  openQuickPicker(after: number): void;
  closeQuickPicker(): void;
  setPresenting(on: boolean): void;
  setConflict(conflict: boolean): void;
}

export const useEditorViewStore = create<EditorViewState>()((set) => ({
  leftWidth: left_width.default,
  rightWidth: right_width.default,
  quickPickerAfter: null,
  presenting: false,
  conflict: false,
  setLeftWidth: (leftWidth) => set({ leftWidth }),
  setRightWidth: (rightWidth) => set({ rightWidth }),
  openQuickPicker: (quickPickerAfter) => set({ quickPickerAfter }),
  closeQuickPicker: () => set({ quickPickerAfter: null }),
  setPresenting: (presenting) => set({ presenting }),
  setConflict: (conflict) => set({ conflict }),
}));
