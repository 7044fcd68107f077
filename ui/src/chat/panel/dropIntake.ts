// Paths dropped on the chat, or files picked through the file input, become outside context
// items carrying their bytes. A dropped path in a private folder is refused before anything of it
// is read; the refusal names the files.

import { bytesToBase64 } from '../../shell';
import type { ContextItem } from '../conversation';
import { fileTypeOf, mimeTypeOf, OUTSIDE_FILE_LIMIT_BYTES } from './contextItems';

export interface DropPorts {
  isPrivate(absolutePath: string): boolean;
  readText(absolutePath: string): Promise<string>;
  readBytes(absolutePath: string): Promise<Uint8Array>;
  sizeOf(absolutePath: string): Promise<number | null>;
}

export interface DropIntake {
  items: ContextItem[];
  /** Names of the private files refused. */
  privateNames: string[];
  tooLarge: string[];
  unreadable: string[];
}

function baseName(path: string): string {
  const trimmed = path.replace(/\\/g, '/').replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

export function outsideItem(name: string, bytes: Uint8Array, mimeType?: string): ContextItem {
  return {
    type: 'external',
    path: `external://${name}`,
    name,
    fileType: fileTypeOf(name),
    base64Data: bytesToBase64(bytes),
    mimeType: mimeType && mimeType !== '' ? mimeType : mimeTypeOf(name),
  };
}

export async function intakeDroppedPaths(paths: readonly string[], ports: DropPorts): Promise<DropIntake> {
  const intake: DropIntake = { items: [], privateNames: [], tooLarge: [], unreadable: [] };
  for (const path of paths) {
    const name = baseName(path);
    if (ports.isPrivate(path)) {
      intake.privateNames.push(name);
      continue;
    }
    try {
      if (fileTypeOf(name) === 'md') {
        intake.items.push(outsideItem(name, new TextEncoder().encode(await ports.readText(path))));
        continue;
      }
      const size = await ports.sizeOf(path).catch(() => null);
      if (size !== null && size > OUTSIDE_FILE_LIMIT_BYTES) {
        intake.tooLarge.push(name);
        continue;
      }
      const bytes = await ports.readBytes(path);
      if (bytes.length > OUTSIDE_FILE_LIMIT_BYTES) {
        intake.tooLarge.push(name);
        continue;
      }
      intake.items.push(outsideItem(name, bytes));
    } catch {
      intake.unreadable.push(name);
    }
  }
  return intake;
}
