// Copying a path, a prompt or a link: the core's pasteboard first, then the page's clipboard.

import { invoke } from '../../shell';

export async function copyToClipboard(text: string): Promise<void> {
  try {
    await invoke('write_clipboard_text', { text });
  } catch {
    await navigator.clipboard.writeText(text);
  }
}
