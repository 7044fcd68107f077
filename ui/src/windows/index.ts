// Detached windows and panel resizing: what other features may import.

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
export { AudioDetachedShell, PrismDetachedShell } from './DetachedPlaceholderShell';
export { EditorDetachedShell } from './EditorDetachedShell';
export { openAudioInNewWindow, openEditorInNewWindow } from './windowOpeners';
export { PrismOverlay } from './PrismOverlay';
