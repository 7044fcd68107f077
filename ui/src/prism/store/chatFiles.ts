// The director chat of each deck, kept in "chat/<deck id>.json" inside the deck folder. The
// snapshots of slides a message carries are left out: they can be large and are rebuilt from
// the deck text; attachments are never saved.

import { deckIdFromPath } from '../deck/parse';
import { prismFolder } from '../assets/assetFiles';
import { fsService } from '../../shell';

export const CHAT_DIR = 'chat';

export interface DirectorMessage {
  /** Kind prefix and time: "user-", "status-", "img-", "mod-", "done-" or "err-" and ms. */
  id?: string;
  role: 'user' | 'assistant' | 'system';
  content: string;
  /** ms since the epoch. */
  timestamp?: number;
  canUndo?: boolean;
  /** Slide numbers from 1 that a request changed. */
  slidesChanged?: number[];
  beforeSlides?: unknown;
  afterSlides?: unknown;
  beforeSnapshot?: unknown;
  afterSnapshot?: unknown;
  [key: string]: unknown;
}

export interface ReferencedNote {
  path: string;
  name: string;
}

export interface DeckChatState {
  directorMessages: DirectorMessage[];
  directorInputText: string;
  directorCrystalEnabled: boolean;
  directorReferencedNotes: ReferencedNote[];
}

export interface ChatFiles {
  mkdir(path: string): Promise<void>;
  readTextFile(path: string): Promise<string>;
  writeTextFile(path: string, contents: string): Promise<void>;
}

const shell_chat_files: ChatFiles = {
  mkdir: (path) => fsService.mkdir(path, { recursive: true }),
  readTextFile: (path) => fsService.readTextFile(path) as Promise<string>,
  writeTextFile: (path, contents) => fsService.writeTextFile(path, contents),
};

let chat_files: ChatFiles = shell_chat_files;

/** Replaces the file calls (tests); with no argument restores the shell's. */
export function configureChatFiles(files?: ChatFiles): void {
  chat_files = files ?? shell_chat_files;
}

export function chatFilePath(vaultPath: string, deckPath: string): string | null {
  const id = deckIdFromPath(deckPath);
  return id ? `${prismFolder(vaultPath)}/${CHAT_DIR}/${id}.json` : null;
}

export async function saveChatState(vaultPath: string | null | undefined, deckPath: string | null | undefined, state: DeckChatState): Promise<void> {
  if (!vaultPath || !deckPath) return;
  const path = chatFilePath(vaultPath, deckPath);
  if (!path) return;
  const record = {
    directorMessages: state.directorMessages.map(({ beforeSlides: _b, afterSlides: _a, beforeSnapshot: _bs, afterSnapshot: _as, ...rest }) => rest),
    directorInputText: state.directorInputText,
    directorCrystalEnabled: state.directorCrystalEnabled,
    directorReferencedNotes: state.directorReferencedNotes,
  };
  try {
    await chat_files.mkdir(`${prismFolder(vaultPath)}/${CHAT_DIR}`).catch(() => undefined);
    await chat_files.writeTextFile(path, JSON.stringify(record, null, 2));
  } catch (err) {
    console.error('[Vovov] saving the director chat failed:', err);
  }
}

export async function loadChatState(vaultPath: string, deckPath: string): Promise<Partial<DeckChatState> | null> {
  const path = chatFilePath(vaultPath, deckPath);
  if (!path) return null;
  try {
    const raw: unknown = JSON.parse(await chat_files.readTextFile(path));
    return typeof raw === 'object' && raw !== null && !Array.isArray(raw) ? (raw as Partial<DeckChatState>) : null;
  } catch {
    return null;
  }
}

let pending: ReturnType<typeof setTimeout> | null = null;

export function debouncedSaveChatState(vaultPath: string, deckPath: string, state: () => DeckChatState): void {
  cancelDebouncedSave();
  pending = setTimeout(() => {
    pending = null;
    void saveChatState(vaultPath, deckPath, state());
  }, 1000);
}

export function cancelDebouncedSave(): void {
  if (pending !== null) clearTimeout(pending);
  pending = null;
}
