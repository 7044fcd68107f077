// The editor's toast, kept outside the document view: a toast about a save must outlive the
// view, which is rebuilt when its tab follows the saved copy.

import { create } from 'zustand';

interface ToastState {
  readonly text: string | null;
  show(text: string): void;
}

export const toast_ms = 2800;

export const useEditorToast = create<ToastState>((set, get) => ({
  text: null,
  show(text) {
    set({ text });
    setTimeout(() => {
      if (get().text === text) set({ text: null });
    }, toast_ms);
  },
}));
