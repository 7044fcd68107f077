// The project page's conversation actions: each edits the history note, then brings the chat's
// own list (and the conversation on screen, when it is the one changed) in line with the note.

import { openerService, useAppStore } from '../shell';
import { openHistoryNote, sortHistoryList, useChatStore, type HistoryListEntry } from '../chat';
import { useNavRequestStore } from '../vault';
import {
  deleteProjectSession,
  moveProjectSessionMembership,
  projectSessionPath,
  renameProjectSession,
  toggleProjectSessionPin,
  type SessionBrief,
} from './projectSessions';

function patchEntry(filename: string, patch: (entry: HistoryListEntry) => HistoryListEntry): void {
  const chat = useChatStore.getState();
  chat.setHistoryList(sortHistoryList(chat.historyList.map((entry) => (entry.filename === filename ? patch(entry) : entry))));
}

const isOnScreen = (filename: string) => useChatStore.getState().currentChatFilename === filename;

export async function pinSession(vaultPath: string, session: SessionBrief): Promise<void> {
  const now = new Date();
  const pinned = await toggleProjectSessionPin(vaultPath, session.filename, undefined, now);
  patchEntry(session.filename, (entry) => {
    const { pinnedAt: _was, ...rest } = entry;
    return pinned ? { ...rest, pinned, pinnedAt: now.toISOString() } : { ...rest, pinned };
  });
}

export async function renameSession(vaultPath: string, session: SessionBrief, title: string): Promise<void> {
  const trimmed = title.trim();
  await renameProjectSession(vaultPath, session.filename, trimmed);
  patchEntry(session.filename, (entry) => ({ ...entry, title: trimmed, titleManual: true }));
  if (isOnScreen(session.filename)) useChatStore.getState().setCurrentChat(session.filename, trimmed);
}

/** Moves the conversation to `toId`, or out of `fromId` when there is no target. */
export async function moveSession(vaultPath: string, session: SessionBrief, fromId: string, toId: string | null): Promise<void> {
  const projects = await moveProjectSessionMembership(vaultPath, session.filename, fromId, toId);
  patchEntry(session.filename, (entry) => ({ ...entry, projects }));
  // The conversation on screen runs under its project binding: it is read again with the new one.
  if (isOnScreen(session.filename)) await openHistoryNote(session.filename);
}

export function revealSession(vaultPath: string, session: SessionBrief): Promise<void> {
  return openerService.revealItemInDir(projectSessionPath(vaultPath, session.filename));
}

export async function deleteSession(vaultPath: string, session: SessionBrief): Promise<void> {
  await deleteProjectSession(vaultPath, session.filename);
  const chat = useChatStore.getState();
  chat.setHistoryList(chat.historyList.filter((entry) => entry.filename !== session.filename));
  if (isOnScreen(session.filename)) useChatStore.getState().startNewChat();
}

/** Asks the chat to show the conversation and brings the chat into view. */
export function openSessionInChat(vaultPath: string, session: SessionBrief): void {
  useNavRequestStore.getState().requestOpenSession(projectSessionPath(vaultPath, session.filename));
  useAppStore.getState().navigateTo('chat');
}
