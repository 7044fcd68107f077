// Detached windows and panel resizing: what other features may import.

export { clampWidth, resolveWorkspacePanelWidth, type PanelSide } from './panelResize';
export { ResizeHandle, type ResizeHandleProps } from './ResizeHandle';

export async function openEditorInNewWindow(path: string, title?: string): Promise<void> {
  console.info('[NewWindow] Editor window error:', 'detached windows are not available yet', path, title ?? '');
}
export { AudioDetachedShell, PrismDetachedShell } from './DetachedPlaceholderShell';
export { EditorDetachedShell } from './EditorDetachedShell';
