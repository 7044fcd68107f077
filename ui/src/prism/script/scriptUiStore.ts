// View state of the script editor: the floating selection toolbar's place, the image-settings
// popover's request and the focus-mode switch.

import { create } from 'zustand';
import type { ImageSettingsRequest } from './scriptDecorations';

export interface ScriptUiState {
  floating: { x: number; y: number } | null;
  popover: ImageSettingsRequest | null;
  focusMode: boolean;
  showFloating(at: { x: number; y: number }): void;
  hideFloating(): void;
  openPopover(request: ImageSettingsRequest): void;
  closePopover(): void;
  setFocusMode(on: boolean): void;
}

export const useScriptUiStore = create<ScriptUiState>()((set) => ({
  floating: null,
  popover: null,
  focusMode: false,
  showFloating: (floating) => set({ floating }),
  hideFloating: () => set({ floating: null }),
  openPopover: (popover) => set({ popover }),
  closePopover: () => set({ popover: null }),
  setFocusMode: (focusMode) => set({ focusMode }),
}));
