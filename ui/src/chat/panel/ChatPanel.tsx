// The chat panel: the conversation on screen with its actions and rail, the history drawer, the
// context of the next message (picked, dropped or attached), the controls, and the input whose
// send button becomes a stop button while a turn streams.

import { useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useT } from '../../i18n';
import { ToastDock } from '../../shell';
import { useAppStore } from '../../shell';
import { dialogService } from '../../shell';
import { DROP_PRIORITY, useDropZone } from '../../windows';
import { PanelShownContext } from '../aipanel/panelShown';
import { HistoryDrawer, refreshHistoryList } from '../conversation/HistoryDrawer';
import { chatDraftKey, deriveConversationInputPolicy, useChatStore, type ChatMessage, type ContextItem } from '../conversation';
import { sendVoiceMessage, type RunningTurn, type TurnPorts, type VoiceRecording } from '../turn';
import { OUTSIDE_FILE_LIMIT_BYTES } from './contextItems';
import { ContextPicker, toggleContextItem } from './ContextPicker';
import { takePickerTrigger } from './contextPicker';
import { ControlsBar } from './ControlsBar';
import { intakeDroppedPaths, outsideItem, type DropPorts } from './dropIntake';
import { cutForEdit, editableMessageId, editDraftOf, prepareAnswerInsert, quoteIntoDraft } from './messageActions';
import { MessageView, type MessageActions } from './MessageView';
import { OrdinalRail } from './OrdinalRail';
import { ORDINAL_OPEN_EVENT } from './ordinalRail';
import { pageDropPorts, pageSendPorts } from './panelPorts';
import { sendWithContext, type ContextSendPorts } from './sendWithContext';
import { isVoiceUserMessage, pageVoiceRecorder, withVoiceAssets, type VoiceRecorderPort } from './voice';
import { VoiceInput } from './VoiceInput';
import { ConfirmationCard } from './ConfirmationCard';
import { DecisionCard } from './DecisionCard';
import { readDecisionRequest, type DecisionChoicePorts, type DecisionContinuation } from './decisionCard';
import { ContinuityMenu, type ContinuityMenuPorts } from './ContinuityMenu';
import { useNavRequestStore } from '../../vault';
import { stepRefStateKey } from '../steps/stepEvidence';
import { openChatOrdinalTarget, openRequestedSession } from './ordinalTarget';
import { ProjectControls } from './ProjectControls';
import {
  createPanelTurnPorts,
  decisionContinuation,
  insertAnswerIntoDocument,
  pageContinuity,
  persistChatSelection,
  retireContextAtlas,
  startTurnRecovery,
} from './turnWiring';
import './chatPanel.css';

export const PANEL_NOTICE_MS = 6000;
export const HIGHLIGHT_MS = 2200;

export interface ChatPanelProps {
  ports?: () => TurnPorts;
  sendPorts?: () => ContextSendPorts;
  dropPorts?: () => DropPorts;
  /** The system's file dialog; rejects when there is none. */
  pickFiles?: () => Promise<string | readonly string[] | null>;
  /** Prepares the confirmed insertion of an answer into the current document (the page's by default). */
  insertAnswer?(message: ChatMessage, text: string): Promise<void>;
  recorder?: VoiceRecorderPort;
  /**
   * What a message shows below it beyond the panel's own parts (e.g. a confirmation card); a turn
   * it resumes is handed to `track`, so the stop button and the list follow it.
   */
  messageExtras?(message: ChatMessage, track: (turn: RunningTurn) => void): ReactNode;
  /** What a choice on a decision card runs (the page's continuity by default). */
  decisionContinuation?(decisionId: string, track: (turn: RunningTurn) => void): DecisionContinuation | undefined;
  /** The continuity menu's reading and changes (the page's continuity by default). */
  continuityMenu?: ContinuityMenuPorts;
}

const drawer_ports = {
  retireContextAtlas: (contextSessionId: string, _reason: 'conversation_deleted', filename: string) => retireContextAtlas(filename, contextSessionId),
};

// A trusted action (the repair of an HTML artifact) carries the HTML method in its prompt.
function asTrustedHtmlAction(ports: TurnPorts): TurnPorts {
  return {
    ...ports,
    promptParts() {
      const parts = ports.promptParts();
      return { ...parts, html: { ...parts.html, trustedHtmlAction: true } };
    },
  };
}

function usePanelNotice(): [string | null, (text: string, ms?: number) => void] {
  const [notice, setNotice] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [
    notice,
    (text, ms = PANEL_NOTICE_MS) => {
      setNotice(text);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setNotice(null), ms);
    },
  ];
}

function ContextChips(props: { onOpenPicker(): void }) {
  const t = useT();
  const items = useChatStore((s) => s.selectedItems);
  const pickerOpen = useChatStore((s) => s.fileSearchOpen);
  // While nothing is picked, a hint offers the picker.
  if (items.length === 0) {
    return pickerOpen ? null : (
      <button type="button" className="chat-context__hint" onClick={props.onOpenPicker}>
        {t('chat.context_hint')}
      </button>
    );
  }
  return (
    <ul className="chat-context" data-testid="chat-context">
      {items.map((item) => (
        <li key={item.path} className="chat-context__item" data-type={item.type}>
          <span>{item.type === 'folder' ? `▸ ${item.name}` : item.name}</span>
          <button type="button" aria-label={t('chat.remove_item', { name: item.name })} onClick={() => toggleContextItem(item)}>
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}

export function ChatPanel(props: ChatPanelProps) {
  const t = useT();
  const messages = useChatStore((s) => s.messages);
  const indicator = useChatStore((s) => s.memoryIndicator);
  const drawerOpen = useChatStore((s) => s.historyDrawerOpen);
  const pickerOpen = useChatStore((s) => s.fileSearchOpen);
  const activePanel = useAppStore((s) => s.activePanel);
  const shown = useContext(PanelShownContext);
  const vaultPath = useAppStore((s) => s.vaultPath);
  const currentFile = useChatStore((s) => s.currentChatFilename);
  // The draft belongs to its conversation: switching away and back finds it again.
  const draftKey = chatDraftKey(vaultPath ?? '', currentFile);
  const draft = useChatStore((s) => s.drafts[draftKey] ?? '');
  const setDraft = (next: string | ((current: string) => string)) => {
    const store = useChatStore.getState();
    const key = chatDraftKey(useAppStore.getState().vaultPath ?? '', store.currentChatFilename);
    store.setDraft(key, typeof next === 'function' ? next(store.drafts[key] ?? '') : next);
  };
  const [editing, setEditing] = useState<string | null>(null);
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const [notice, showNotice] = usePanelNotice();
  const [recordingVoice, setRecordingVoice] = useState(false);
  const [continuityOpen, setContinuityOpen] = useState(false);
  const continuityMenu = useMemo<ContinuityMenuPorts>(() => props.continuityMenu ?? pageContinuity(), [props.continuityMenu]);
  const running = useRef<RunningTurn | null>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const policy = deriveConversationInputPolicy(messages);
  const streaming = policy.activity === 'streaming';
  const editable = editableMessageId(messages);

  const setPicker = (open: boolean) => useChatStore.getState().setMenuOpen('fileSearch', open);

  // Dropped and picked paths take the same road: a private file is refused by name, unread.
  function takeInPaths(paths: readonly string[]) {
    void intakeDroppedPaths(paths, (props.dropPorts ?? pageDropPorts)()).then((intake) => {
      for (const item of intake.items) useChatStore.getState().addSelectedItem(item);
      const refused = [
        ...(intake.privateNames.length > 0 ? [t('chat.private_not_sent', { names: intake.privateNames.join(', ') })] : []),
        ...intake.tooLarge.map((name) => t('chat.file_too_large', { name })),
        ...intake.unreadable.map((name) => t('chat.file_unreadable', { name })),
      ];
      if (refused.length > 0) showNotice(refused.join(' · '));
    });
  }

  useDropZone({ ref: panelRef, priority: DROP_PRIORITY.chat, onDrop: takeInPaths });

  // The system's file dialog gives paths, so a file picked from a private folder is refused like
  // a dropped one; without the dialog the page's own file input is the fallback.
  async function pickFiles() {
    let chosen: string | readonly string[] | null;
    try {
      chosen = await (props.pickFiles ?? (() => dialogService.open({ multiple: true, title: t('chat.attach_file') })))();
    } catch {
      fileInput.current?.click();
      return;
    }
    const paths = chosen === null ? [] : typeof chosen === 'string' ? [chosen] : [...chosen];
    if (paths.length > 0) takeInPaths(paths);
  }

  // The stored model choice is kept from the first render; a turn left running by an earlier
  // page is finished into its note.
  useEffect(() => {
    persistChatSelection();
    startTurnRecovery();
  }, []);

  // A conversation whose atlas took a new revision marks its last finished answer.
  useEffect(() => pageContinuity().listenForAtlasChanges(), []);

  // Opening an ordinal scrolls its message into the middle and marks it for a moment; one from a
  // step's evidence is checked and its conversation opened first.
  useEffect(() => {
    const onOpen = (event: Event) => {
      const detail = (event as CustomEvent<{ kind?: string; ordinal?: number }>).detail;
      if (detail?.kind === 'chat_ordinal') {
        void openChatOrdinalTarget(detail).then((failed) => failed && showNotice(t(stepRefStateKey(failed.state))));
        return;
      }
      if (detail?.kind !== 'chat_ordinal_current' || typeof detail.ordinal !== 'number') return;
      const counted = useChatStore.getState().messages.filter((message) => message.role === 'user' || message.role === 'assistant');
      const target = counted[detail.ordinal - 1];
      if (!target) return;
      listRef.current?.querySelector(`[data-message-id="${target.id}"]`)?.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
      setHighlighted(target.id);
      setTimeout(() => setHighlighted((current) => (current === target.id ? null : current)), HIGHLIGHT_MS);
    };
    window.addEventListener(ORDINAL_OPEN_EVENT, onOpen);
    return () => window.removeEventListener(ORDINAL_OPEN_EVENT, onOpen);
  }, []);

  // Another view asked for a conversation (a run's origin in the Flow): it opens here.
  const sessionToOpen = useNavRequestStore((s) => s.sessionToOpen);
  useEffect(() => {
    if (sessionToOpen !== null) void openRequestedSession().catch((error: unknown) => console.warn('[chat] session not opened:', error));
  }, [sessionToOpen]);

  // The list follows the vault's notes: refreshed when the window gains focus.
  useEffect(() => {
    const onFocus = () => void refreshHistoryList();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);

  // Ctrl/Cmd+F inside the chat opens the drawer with its search; elsewhere it stays the editor's.
  const onPanelKeyDown = (event: React.KeyboardEvent) => {
    if ((event.metaKey || event.ctrlKey) && !event.shiftKey && event.key.toLowerCase() === 'f' && activePanel === 'chat') {
      event.preventDefault();
      useChatStore.getState().setMenuOpen('historyDrawer', true);
    }
  };

  async function send(trustedAction?: string) {
    if (streaming || policy.activity === 'waiting_confirmation') return;
    const text = trustedAction ?? draft;
    if (text.trim() === '') return;
    const ports = trustedAction === undefined ? (props.ports ?? createPanelTurnPorts)() : asTrustedHtmlAction((props.ports ?? createPanelTurnPorts)());
    const state = useChatStore.getState();
    // A send refused for want of a key leaves the edited conversation as it was.
    if (editing !== null && ports.hasApiKey()) {
      state.replaceMessages(cutForEdit(state.messages, editing));
      setEditing(null);
    }
    const items: ContextItem[] = trustedAction === undefined && ports.hasApiKey() ? [...state.selectedItems] : [];
    if (trustedAction === undefined) setDraft('');
    state.closeAllMenus();
    if (items.length > 0) state.clearSelectedItems();
    startTurn(await sendWithContext({ ports, typed: text, items, send: (props.sendPorts ?? pageSendPorts)() }));
  }

  function startTurn(turn: RunningTurn) {
    running.current = turn;
    void turn.done
      .catch((error: unknown) => console.error('[chat] turn failed outside its own handling:', error))
      .finally(() => {
        if (running.current === turn) running.current = null;
        void refreshHistoryList();
      });
  }

  function sendVoice(recording: VoiceRecording) {
    if (streaming || policy.activity === 'waiting_confirmation') return;
    const send = (props.sendPorts ?? pageSendPorts)();
    useChatStore.getState().closeAllMenus();
    startTurn(sendVoiceMessage(withVoiceAssets((props.ports ?? createPanelTurnPorts)(), send.attachments.files, send.context.vaultPath), recording));
  }

  async function attachFiles(files: FileList | null) {
    for (const file of Array.from(files ?? [])) {
      if (file.size > OUTSIDE_FILE_LIMIT_BYTES) {
        showNotice(t('chat.file_too_large', { name: file.name }));
        continue;
      }
      const bytes = new Uint8Array(await file.arrayBuffer());
      useChatStore.getState().addSelectedItem(outsideItem(file.name, bytes, file.type));
    }
  }

  const latestActions = {
    onEdit(message: ChatMessage) {
      setEditing(message.id);
      setDraft(editDraftOf(message.content));
    },
    onContinue(message: ChatMessage) {
      setDraft((current) => quoteIntoDraft(current, message.content));
    },
    onRepair(request: string) {
      void send(request);
    },
    onInsert(message: ChatMessage) {
      // One card waits at a time: the insertion is not offered while another confirmation is pending.
      if (policy.activity === 'waiting_confirmation') return;
      const prepared = prepareAnswerInsert(message.content);
      if (!prepared.ok) return showNotice(t('chat.insert_too_large'));
      void (props.insertAnswer ?? insertAnswerIntoDocument)(message, prepared.text).catch((error: unknown) => {
        console.warn('[chat] insertion not prepared:', error);
        showNotice(t('chat.insert_prepare_failed'));
      });
    },
  };
  // Messages keep one set of actions that always runs the panel's current ones.
  const actionsRef = useRef(latestActions);
  actionsRef.current = latestActions;
  // A card's choice goes on with the turn that waits for it: the live turn, or after a reload the
  // continuation kept for it; a card with neither (a note from another device) says so.
  const decisionPorts = (message: ChatMessage) => (): DecisionChoicePorts => {
    const ports = (props.ports ?? createPanelTurnPorts)();
    const request = readDecisionRequest(message.pendingDecision?.request);
    const continuation = request ? (props.decisionContinuation ?? decisionContinuation)(request.decision_id, startTurn) : undefined;
    return { conversation: ports.conversation, saveConversation: ports.saveConversation, ...(continuation ? { continuation } : {}) };
  };
  const actions = useMemo<MessageActions>(
    () => ({
      onEdit: (message) => actionsRef.current.onEdit(message),
      onContinue: (message) => actionsRef.current.onContinue(message),
      onInsert: (message) => actionsRef.current.onInsert(message),
      onRepair: (request) => actionsRef.current.onRepair(request),
    }),
    [],
  );

  return (
    <div className="chat-panel" ref={panelRef} data-testid="chat-panel" onKeyDown={onPanelKeyDown}>
      <header className="chat-panel__header">
        <button type="button" aria-expanded={drawerOpen} onClick={() => useChatStore.getState().setMenuOpen('historyDrawer', !drawerOpen)}>
          {t('chat.history_open')}
        </button>
        <button
          type="button"
          disabled={streaming}
          onClick={() => {
            useChatStore.getState().startNewChat();
            setEditing(null);
          }}
        >
          {t('chat.history_new_chat')}
        </button>
        {currentFile !== null ? (
          <button type="button" aria-expanded={continuityOpen} onClick={() => setContinuityOpen(!continuityOpen)}>
            {t('chat.context_menu_open')}
          </button>
        ) : null}
      </header>
      {drawerOpen ? <HistoryDrawer ports={drawer_ports} /> : null}
      {continuityOpen && currentFile !== null ? <ContinuityMenu chatFilename={currentFile} ports={continuityMenu} /> : null}
      <div className="chat-panel__body">
        <div className="chat-panel__messages" role="log" ref={listRef}>
          {messages.length === 0 ? (
            <p className="workspace__placeholder">{t('chat.empty_state')}</p>
          ) : (
            messages.map((message, index) => (
              <div key={message.id} className="chat-panel__entry">
                <MessageView
                  message={message}
                  editable={message.id === editable}
                  actions={actions}
                  highlighted={message.id === highlighted}
                  afterVoice={isVoiceUserMessage(messages[index - 1])}
                  extras={props.messageExtras ? props.messageExtras(message, startTurn) : <ConfirmationCard message={message} onResumed={startTurn} />}
                />
                {message.pendingDecision ? <DecisionCard message={message} ports={decisionPorts(message)} /> : null}
              </div>
            ))
          )}
        </div>
        <OrdinalRail messages={messages} />
      </div>
      {/* The window's toasts come up here, above the composer, and push nothing of it aside. */}
      {shown ? <ToastDock rank={1} /> : null}
      {indicator ? (
        <div className="chat-panel__notice" role="status">
          {indicator.label}
        </div>
      ) : null}
      {notice ? (
        <div className="chat-panel__notice chat-panel__notice--panel" role="alert">
          {notice}
        </div>
      ) : null}
      {editing !== null ? (
        <div className="chat-panel__editing" role="status">
          <span>{t('chat.edit_banner')}</span>
          <button
            type="button"
            onClick={() => {
              setEditing(null);
              setDraft('');
            }}
          >
            {t('chat.edit_cancel')}
          </button>
        </div>
      ) : null}
      {pickerOpen ? <ContextPicker onClose={() => setPicker(false)} /> : null}
      <ContextChips onOpenPicker={() => setPicker(true)} />
      <ControlsBar onNotice={showNotice} />
      <ProjectControls onNotice={(text) => showNotice(text)} />
      <form
        className="chat-panel__input"
        onSubmit={(event) => {
          event.preventDefault();
          void send();
        }}
      >
        <button type="button" className="chat-panel__at" aria-label={t('chat.picker_title')} aria-expanded={pickerOpen} onClick={() => setPicker(!pickerOpen)}>
          @
        </button>
        <button type="button" className="chat-panel__attach" aria-label={t('chat.attach_file')} onClick={() => void pickFiles()}>
          +
        </button>
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          data-testid="chat-file-input"
          onChange={(event) => {
            void attachFiles(event.target.files);
            event.target.value = '';
          }}
        />
        <VoiceInput
          recorder={props.recorder ?? pageVoiceRecorder}
          disabled={streaming || policy.activity === 'waiting_confirmation'}
          onRecordingChange={setRecordingVoice}
          onSend={sendVoice}
          onError={(text) => showNotice(text)}
        />
        <textarea
          hidden={recordingVoice}
          value={draft}
          placeholder={t('chat.input_placeholder')}
          onChange={(event) => {
            const next = event.target.value;
            const opened = takePickerTrigger(draft, next, event.target.selectionStart ?? next.length);
            if (opened !== null) {
              setDraft(opened);
              setPicker(true);
              return;
            }
            setDraft(next);
          }}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
              event.preventDefault();
              void send();
            }
          }}
        />
        {policy.draft !== 'ready' && draft.trim() !== '' ? (
          <span className="chat-panel__held" role="status">
            {t(policy.draft === 'held_for_confirmation' ? 'chat.draft_held_confirmation' : 'chat.draft_held_response')}
          </span>
        ) : null}
        {recordingVoice ? null : streaming ? (
          <button type="button" onClick={() => running.current?.stop()}>
            {t('chat.stop')}
          </button>
        ) : (
          <button type="submit" disabled={policy.activity === 'waiting_confirmation'}>
            {t('chat.send')}
          </button>
        )}
      </form>
    </div>
  );
}
