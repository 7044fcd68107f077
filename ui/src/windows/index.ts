// Detached windows and panel resizing: what other features may import.

export { clampWidth, resolveWorkspacePanelWidth, type PanelSide } from './panelResize';
export { ResizeHandle, type ResizeHandleProps } from './ResizeHandle';
export { AudioDetachedShell, PrismDetachedShell } from './DetachedPlaceholderShell';
export { EditorDetachedShell } from './EditorDetachedShell';
export { openAudioInNewWindow, openEditorInNewWindow } from './windowOpeners';
