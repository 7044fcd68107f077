// The page's ports of the panel's inputs: vault reads and private tests for context collection
// and drops, the assets folder for attachments, and the clipboard for copy actions.

import { useAppStore } from '../../shell';
import { invoke } from '../../shell';
import { fsService } from '../../shell';
import { isBlockedForCloud } from '../capabilities';
import { resolveMediaUrl } from '../../vault';
import { canvasJpegEncoder } from '../turn/attachments';
import { crystalPreviewText } from './AnswerMarkdown';
import type { ContextPorts } from './contextItems';
import type { DropPorts } from './dropIntake';
import type { ContextSendPorts } from './sendWithContext';

async function sizeOf(path: string): Promise<number | null> {
  try {
    return (await fsService.stat(path)).size;
  } catch {
    return null;
  }
}

export function pageDropPorts(): DropPorts {
  return { isPrivate: isBlockedForCloud, readText: (path) => fsService.readTextFile(path), readBytes: (path) => fsService.readFile(path), sizeOf };
}

export function pageContextPorts(): ContextPorts {
  const app = useAppStore.getState();
  return {
    ...pageDropPorts(),
    vaultPath: app.vaultPath ?? '',
    manifest: app.fileManifest,
  };
}

export function pageSendPorts(): ContextSendPorts {
  return {
    context: pageContextPorts(),
    attachments: {
      files: {
        exists: (path) => fsService.exists(path),
        mkdir: (path) => fsService.mkdir(path, { recursive: true }),
        writeBytes: (path, bytes) => fsService.writeFile(path, bytes),
      },
      encodeJpeg: canvasJpegEncoder,
    },
  };
}

export { sizeOf as pageFileSize };

/** The core's pasteboard first, then the web view's clipboard, then a hidden text area. */
export async function copyText(text: string): Promise<void> {
  try {
    await invoke('write_clipboard_text', { text });
    return;
  } catch {
    // fall through to the page's own clipboard
  }
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // fall through to the copy command
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  document.execCommand('copy');
  area.remove();
}

function vaultAbsolute(path: string): string | null {
  const vault = useAppStore.getState().vaultPath;
  return vault ? `${vault.replace(/\/+$/, '')}/${path}` : null;
}

/** A vault image in an answer is shown only after the vault says it is a readable, non-private file. */
export async function resolveAnswerVaultImage(path: string): Promise<string | null> {
  const vaultPath = useAppStore.getState().vaultPath;
  const absolute = vaultAbsolute(path);
  if (!vaultPath || absolute === null) return null;
  try {
    await invoke('vault_ref_inspect_for_ui', { request: { path, include_revision: false, include_preview: false }, vaultPath });
  } catch {
    return null;
  }
  const url = await resolveMediaUrl(absolute);
  return url === '' ? null : url;
}

export async function crystalPreviewFor(path: string): Promise<string | null> {
  const absolute = vaultAbsolute(path);
  if (absolute === null || isBlockedForCloud(absolute)) return null;
  try {
    return crystalPreviewText(await fsService.readTextFile(absolute));
  } catch {
    return null;
  }
}
