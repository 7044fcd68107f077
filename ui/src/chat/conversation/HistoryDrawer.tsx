// The history drawer: the conversations of the vault grouped by day, filtered by title, with pin,
// rename and delete. Opening a row loads its note into the conversation on screen.

import { useEffect, useMemo, useRef, useState } from 'react';
import { getCurrentLocale } from '../../i18n';
import { useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { shellFS } from '../../shell';
import { dialogService, fsService } from '../../shell';
import { useChatStore } from './chatStore';
import { deleteHistoryNote, listHistoryNotes, loadHistoryNote, renameHistoryNote, toggleHistoryPin, type LoadedNote } from './historyFiles';
import { groupHistoryList, relativeTimeOf, type RelativeTime } from './historyDrawer';
import type { HistoryListEntry } from './historyNote';
import type { ChatMessage } from './messageTypes';
import { isChatMode } from './modes';
import { getActiveConversationTurn } from './turnSnapshots';
import { attachPendingConfirmation, replacedTargetOf } from './pendingConfirmation';
import { vaultPendingRuns } from '../flow/pendingRunFiles';

const pending_runs = vaultPendingRuns(() => useAppStore.getState().vaultPath);

/** The note's messages with the card of a run of it that still waits, when one does. */
async function withWaitingCard(vault: string, filename: string, messages: ChatMessage[]): Promise<ChatMessage[]> {
  const waiting = await pending_runs.forChat(filename).catch(() => null);
  if (!waiting) return messages;
  const target = replacedTargetOf(waiting.awaiting);
  const replaced =
    target === null
      ? undefined
      : await shellFS.readFile(`${vault.replace(/\/+$/, '')}/${target}`).then(
          (text) => text.length,
          () => undefined,
        );
  return attachPendingConfirmation(messages, waiting, replaced);
}

type Translate = ReturnType<typeof useT>;

export function relativeTimeLabel(time: RelativeTime, t: Translate, locale: string): string {
  switch (time.kind) {
    case 'time':
      return time.at.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit', hour12: locale.startsWith('en') });
    case 'yesterday':
      return t('chat.history_yesterday');
    case 'days':
      return t('chat.history_days_ago', { n: time.n });
    case 'weeks':
      return t('chat.history_weeks_ago', { n: time.n });
    case 'date':
      return time.at.toLocaleDateString(locale, { month: 'short', day: 'numeric' });
  }
}

export function modeLabel(mode: string, t: Translate): string {
  return isChatMode(mode) ? t(`chat.mode_${mode}`) : mode;
}

export async function refreshHistoryList(): Promise<void> {
  const vault = useAppStore.getState().vaultPath;
  if (!vault) return;
  useChatStore.getState().setHistoryList(await listHistoryNotes(shellFS, vault));
}

type NoteOpenedListener = (filename: string, note: LoadedNote) => void;
const noteOpenedListeners = new Set<NoteOpenedListener>();

/**
 * Tells `listener` of every note the drawer puts on screen, before it shows: whoever saves the
 * conversation must adopt the note's context session id, or the next save is refused as a
 * conflict with the note's owner. Answers the function that stops listening.
 */
export function onHistoryNoteOpened(listener: NoteOpenedListener): () => void {
  noteOpenedListeners.add(listener);
  return () => noteOpenedListeners.delete(listener);
}

/** Shows a note of the vault: a running turn of it shows its live copy instead. */
export async function openHistoryNote(filename: string): Promise<void> {
  const vault = useAppStore.getState().vaultPath;
  if (!vault) return;
  const loaded = await loadHistoryNote(shellFS, vault, filename);
  for (const listener of noteOpenedListeners) listener(filename, loaded);
  // A running turn of the note shows its live copy; a run that waits on a card shows the card.
  const running = getActiveConversationTurn(vault, filename);
  const messages = running ?? (await withWaitingCard(vault, filename, loaded.messages));
  const chat = useChatStore.getState();
  chat.replaceMessages(messages);
  chat.setCurrentChat(filename, loaded.title);
  chat.setProjectBinding({ project: loaded.project, scope: loaded.projectScope, epoch: loaded.historyEpoch });
  if (isChatMode(loaded.mode)) chat.setMode(loaded.mode);
  chat.setMenuOpen('historyDrawer', false);
}

/** What deleting a conversation does beyond its note: the panel hands in the atlas retirement. */
export interface HistoryDrawerPorts {
  retireContextAtlas?(contextSessionId: string, reason: 'conversation_deleted', filename: string): Promise<void>;
}

function DrawerRow(props: {
  entry: HistoryListEntry;
  current: boolean;
  focused: boolean;
  now: Date;
  onOpen(): void;
  onFocus(): void;
  ports?: HistoryDrawerPorts | undefined;
}) {
  const t = useT();
  const { entry } = props;
  const [renaming, setRenaming] = useState(false);
  const [title, setTitle] = useState(entry.title);
  const vault = useAppStore((s) => s.vaultPath) ?? '';
  const after = (work: Promise<unknown>) => void work.catch(() => undefined).then(refreshHistoryList);

  const rename = () => {
    setRenaming(false);
    const next = title.trim();
    if (next === '' || next === entry.title) return;
    after(
      renameHistoryNote(shellFS, vault, entry.filename, next).then(() => {
        if (useChatStore.getState().currentChatFilename === entry.filename) useChatStore.getState().setCurrentChat(entry.filename, next);
      }),
    );
  };
  const remove = async () => {
    const ok = await dialogService.confirm({ message: t('chat.delete_chat_modal_body', { title: entry.title }), kind: 'warning' }).catch(() => false);
    if (!ok) return;
    after(
      deleteHistoryNote(
        shellFS,
        { remove: (path) => fsService.remove(path), clearPendingRuns: (filename) => pending_runs.clearForChat(filename), ...props.ports },
        vault,
        entry.filename,
      ).then(() => {
        if (useChatStore.getState().currentChatFilename === entry.filename) useChatStore.getState().startNewChat();
      }),
    );
  };

  return (
    <li
      className="chat-drawer__row"
      data-testid="chat-history-row"
      data-filename={entry.filename}
      data-current={props.current ? 'true' : undefined}
      data-focused={props.focused ? 'true' : undefined}
    >
      {renaming ? (
        <input
          autoFocus
          aria-label={t('chat.history_rename')}
          value={title}
          onChange={(event) => setTitle(event.target.value)}
          onBlur={rename}
          onKeyDown={(event) => {
            if (event.key === 'Enter') rename();
            if (event.key === 'Escape') setRenaming(false);
          }}
        />
      ) : (
        <button type="button" className="chat-drawer__open" onClick={props.onOpen} onFocus={props.onFocus}>
          <span className="chat-drawer__title">{entry.title}</span>
          <span className="chat-drawer__time">{relativeTimeLabel(relativeTimeOf(entry.created, props.now), t, getCurrentLocale())}</span>
          <span className="chat-drawer__mode">{modeLabel(entry.mode, t)}</span>
        </button>
      )}
      <button type="button" onClick={() => after(toggleHistoryPin(shellFS, vault, entry.filename))}>
        {entry.pinned ? t('chat.history_unpin') : t('chat.history_pin')}
      </button>
      <button type="button" onClick={() => setRenaming(true)}>
        {t('chat.history_rename')}
      </button>
      <button type="button" onClick={() => void remove()}>
        {t('chat.history_delete')}
      </button>
    </li>
  );
}

export function HistoryDrawer(props: { ports?: HistoryDrawerPorts } = {}) {
  const t = useT();
  const list = useChatStore((s) => s.historyList);
  const current = useChatStore((s) => s.currentChatFilename);
  const [filter, setFilter] = useState('');
  const [focus, setFocus] = useState(0);
  const listRef = useRef<HTMLDivElement>(null);
  const now = useMemo(() => new Date(), [list]);
  const groups = groupHistoryList(list, filter, now);
  const flat = groups.flatMap((group) => group.entries);

  useEffect(() => {
    void refreshHistoryList();
  }, []);

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (flat.length > 0) setFocus((at) => (at + (event.key === 'ArrowDown' ? 1 : flat.length - 1)) % flat.length);
    } else if (event.key === 'Enter' && (event.target as HTMLElement).classList.contains('chat-drawer__search') && flat[focus]) {
      event.preventDefault();
      void openHistoryNote(flat[focus]!.filename);
    } else if (event.key === 'Escape') {
      useChatStore.getState().setMenuOpen('historyDrawer', false);
    }
  };

  let index = -1;
  return (
    <div className="chat-drawer" role="dialog" aria-label={t('chat.history_open')} ref={listRef} onKeyDown={onKeyDown}>
      <input
        autoFocus
        className="chat-drawer__search"
        placeholder={t('chat.history_search')}
        value={filter}
        onChange={(event) => (setFilter(event.target.value), setFocus(0))}
      />
      {flat.length === 0 ? <p className="chat-drawer__empty">{t('chat.history_empty')}</p> : null}
      {groups.map((group) => (
        <section key={group.group}>
          <h4>{t(`chat.history_group_${group.group}`)}</h4>
          <ul>
            {group.entries.map((entry) => {
              index += 1;
              const at = index;
              return (
                <DrawerRow
                  key={entry.filename}
                  entry={entry}
                  now={now}
                  current={entry.filename === current}
                  focused={at === focus}
                  onFocus={() => setFocus(at)}
                  ports={props.ports}
                  onOpen={() => void openHistoryNote(entry.filename).catch((error: unknown) => console.warn('[chat] note not opened:', error))}
                />
              );
            })}
          </ul>
        </section>
      ))}
    </div>
  );
}
