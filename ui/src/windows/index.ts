// Detached windows and panel resizing: what other features may import.
// A stand-in until the window openers land: it logs and opens nothing.

export async function openEditorInNewWindow(path: string, title?: string): Promise<void> {
  console.info('[NewWindow] Editor window error:', 'detached windows are not available yet', path, title ?? '');
}
