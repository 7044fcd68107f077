// Context items chosen for the next message and what they contribute when it is sent: text for
// the turn's context and files for its `files`. Every vault read goes through the egress guard's
// private test first, so nothing of a private folder is read for sending; what was left out is
// counted so the user message can say so.

import { bytesToBase64 } from '../../shell';
import type { AttachmentKind, AttachmentRef, ContextItem, ContextFileType, WithheldCounts } from '../conversation';
import type { PayloadFile } from '../turn';

export const VAULT_ITEM_LIMIT_BYTES = 48 * 1024 * 1024;
export const OUTSIDE_FILE_LIMIT_BYTES = 60 * 1024 * 1024;
export const FOLDER_TEXT_LIMIT_CHARS = 100_000;
export const CONTEXT_SEPARATOR = '\n\n---\n\n';

function extensionOf(name: string): string {
  const base = name.slice(name.lastIndexOf('/') + 1);
  const dot = base.lastIndexOf('.');
  return dot <= 0 ? '' : base.slice(dot + 1).toLowerCase();
}

const FILE_TYPES: ReadonlyArray<[ContextFileType, readonly string[]]> = [
  ['md', ['md', 'markdown', 'txt']],
  ['image', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg']],
  ['pdf', ['pdf']],
  ['audio', ['mp3', 'm4a', 'wav', 'ogg', 'flac', 'aac']],
];

export function fileTypeOf(name: string): ContextFileType {
  const ext = extensionOf(name);
  return FILE_TYPES.find(([, exts]) => exts.includes(ext))?.[0] ?? 'other';
}

const MIME_TYPES: Readonly<Record<string, string>> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  pdf: 'application/pdf',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  wav: 'audio/wav',
  ogg: 'audio/ogg',
};

export function mimeTypeOf(name: string): string {
  return MIME_TYPES[extensionOf(name)] ?? 'application/octet-stream';
}

export type CardKind = 'pdf' | 'image' | 'video' | 'audio' | 'text' | 'generic';

const CARD_KINDS: ReadonlyArray<[CardKind, readonly string[]]> = [
  ['pdf', ['pdf']],
  ['image', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'heic', 'heif', 'bmp', 'tif', 'tiff', 'svg']],
  ['video', ['mp4', 'mov', 'avi', 'mpeg', 'mpg', 'flv', 'wmv', '3gp', '3gpp', 'mkv']],
  ['audio', ['mp3', 'm4a', 'wav', 'aac', 'ogg', 'flac', 'opus', 'aiff', 'webm']],
  ['text', ['md', 'txt', 'csv', 'json', 'yaml', 'yml', 'html', 'css', 'js', 'ts', 'py', 'xml']],
];

export function cardKindOf(name: string): CardKind {
  const ext = extensionOf(name);
  return CARD_KINDS.find(([, exts]) => exts.includes(ext))?.[0] ?? 'generic';
}

export function referenceKindOf(name: string): AttachmentKind {
  const kind = cardKindOf(name);
  return kind === 'image' ? 'image' : kind === 'audio' ? 'audio' : 'file';
}

export function isMarkdownName(name: string): boolean {
  return ['md', 'markdown'].includes(extensionOf(name));
}

/** One file of the vault as the collection sees it (manifest order is listing order). */
export interface VaultFileEntry {
  relativePath: string;
  nameWithExt: string;
  isDir: boolean;
}

export interface ContextPorts {
  vaultPath: string;
  manifest: readonly VaultFileEntry[];
  isPrivate(absolutePath: string): boolean;
  readText(absolutePath: string): Promise<string>;
  readBytes(absolutePath: string): Promise<Uint8Array>;
  /** The size in bytes when it can be known without reading the file. */
  sizeOf?(absolutePath: string): Promise<number | null>;
}

export interface CollectedContext {
  /** The text blocks joined, without the user-context header. */
  text: string;
  files: PayloadFile[];
  withheld: Required<WithheldCounts>;
  /** References of the vault items that were sent, for the user message. */
  sentRefs: AttachmentRef[];
  /** Names of the folders that were sent. */
  sentFolders: string[];
}

function absoluteOf(vault: string, relative: string): string {
  return `${vault.replace(/\/+$/, '')}/${relative.replace(/^\/+/, '')}`;
}

function decodeBase64Text(data: string): string {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let idx = 0; idx < binary.length; idx++) bytes[idx] = binary.charCodeAt(idx);
  return new TextDecoder().decode(bytes);
}

/**
 * The folder's Markdown files (not private, in listing order) as "### name" blocks, stopping
 * before the text would pass the limit. Private files below it are counted, never read.
 */
export async function folderBlock(folder: ContextItem, ports: ContextPorts, withheld: Required<WithheldCounts>): Promise<string> {
  const prefix = `${folder.path.replace(/\/+$/, '')}/`;
  const parts: string[] = [];
  let total = 0;
  let truncated = false;
  for (const entry of ports.manifest) {
    if (entry.isDir || !entry.relativePath.startsWith(prefix) || !isMarkdownName(entry.nameWithExt)) continue;
    const absolute = absoluteOf(ports.vaultPath, entry.relativePath);
    if (ports.isPrivate(absolute)) {
      withheld.sanctum += 1;
      continue;
    }
    let content: string;
    try {
      content = await ports.readText(absolute);
    } catch {
      withheld.unreadable += 1;
      continue;
    }
    const fragment = `### ${entry.nameWithExt}\n${content}`;
    const added = (parts.length > 0 ? 2 : 0) + fragment.length;
    if (total + added > FOLDER_TEXT_LIMIT_CHARS) {
      truncated = true;
      break;
    }
    parts.push(fragment);
    total += added;
  }
  return `[Folder: ${folder.name}]\n${parts.join('\n\n')}${truncated ? '\n\n[Truncated]' : ''}`;
}

async function vaultFileSize(ports: ContextPorts, absolute: string): Promise<number | null> {
  try {
    return (await ports.sizeOf?.(absolute)) ?? null;
  } catch {
    return null;
  }
}

export async function collectContext(items: readonly ContextItem[], ports: ContextPorts): Promise<CollectedContext> {
  const blocks: string[] = [];
  const files: PayloadFile[] = [];
  const withheld = { sanctum: 0, oversize: 0, unreadable: 0 };
  const sentRefs: AttachmentRef[] = [];
  const sentFolders: string[] = [];

  for (const item of items) {
    if (item.type === 'external') {
      if (item.fileType === 'md') blocks.push(`[${item.name}]\n${decodeBase64Text(item.base64Data ?? '')}`);
      else files.push({ name: item.name, type: item.fileType, mimeType: item.mimeType ?? mimeTypeOf(item.name), data: item.base64Data ?? '' });
      continue;
    }
    const absolute = absoluteOf(ports.vaultPath, item.path);
    if (ports.isPrivate(absolute)) {
      withheld.sanctum += 1;
      continue;
    }
    if (item.type === 'folder') {
      blocks.push(await folderBlock(item, ports, withheld));
      sentFolders.push(item.name);
      continue;
    }
    if (item.fileType === 'md') {
      try {
        blocks.push(`[${item.name}]\n${await ports.readText(absolute)}`);
      } catch {
        withheld.unreadable += 1;
        continue;
      }
    } else {
      const known = await vaultFileSize(ports, absolute);
      if (known !== null && known > VAULT_ITEM_LIMIT_BYTES) {
        withheld.oversize += 1;
        continue;
      }
      let bytes: Uint8Array;
      try {
        bytes = await ports.readBytes(absolute);
      } catch {
        withheld.unreadable += 1;
        continue;
      }
      if (bytes.length > VAULT_ITEM_LIMIT_BYTES) {
        withheld.oversize += 1;
        continue;
      }
      const ext = extensionOf(item.name);
      files.push({ name: item.name, type: ext === '' ? 'application/octet-stream' : ext, mimeType: mimeTypeOf(item.name), data: bytesToBase64(bytes) });
    }
    sentRefs.push({ name: item.name, path: item.path, kind: referenceKindOf(item.name) });
  }
  return { text: blocks.join(CONTEXT_SEPARATOR), files, withheld, sentRefs, sentFolders };
}
