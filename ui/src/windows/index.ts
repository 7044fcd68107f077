// Detached windows, panel resizing and the routing of files dropped onto the window: what other
// features may import.

export {
  deckLanguageBootState,
  prism_state_port,
  publishDeckLanguageState,
  ui_locale_port,
  validateDeckLanguageState,
  type DeckLanguageState,
  type NativePort,
} from './deckLanguage';
export { followAppearance, startDetachedWindow } from './detachedStart';
export { clampWidth, resolveWorkspacePanelWidth, type PanelSide } from './panelResize';
export { ResizeHandle, type ResizeHandleProps } from './ResizeHandle';
export { AudioDetachedShell, PrismDetachedShell, type PrismWindowHooks } from './DetachedPlaceholderShell';
export { openAudioInNewWindow, openEditorInNewWindow, openPrismInNewWindow } from './windowOpeners';
export { PrismOverlay } from './PrismOverlay';
export { DROP_PRIORITY, pageDropRouter, type DropPosition } from './dropRouter';
export { useDropZone, type DropZoneOptions } from './useDropZone';
