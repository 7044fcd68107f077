// One message on screen. A user message shows its words, attachment cards and the notes for files
// that were withheld; an answer shows its status tags, reasoning, the rendered text and its actions.

import { Fragment, memo, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { openerService } from '../../shell';
import { displayUserMessage, type ChatMessage } from '../conversation';
import { NarrativeStepView } from '../steps/NarrativeStepView';
import { placeStepLines, type CardAnchor, type StepLine } from './stepLines';
import { AnswerMarkdown } from './AnswerMarkdown';
import { linkifyWikiReferences } from './answerLinks';
import type { LinkAction } from './answerPolicy';
import { ArtifactCards } from './ArtifactCards';
import { AttachmentCards } from './AttachmentCards';
import { copyText, crystalPreviewFor, resolveAnswerVaultImage } from './panelPorts';

export const COPIED_MS = 1200;

export interface MessageActions {
  onEdit?(message: ChatMessage): void;
  onContinue(message: ChatMessage): void;
  onInsert?(message: ChatMessage): void;
  /** Sends the repair request of an HTML artifact as a trusted action. */
  onRepair?(request: string): void;
}

// The vault's files as answers link to them, computed once per manifest rather than per message.
function useManifestFiles(): { files: string[]; fileSet: ReadonlySet<string> } {
  const manifest = useAppStore((s) => s.fileManifest);
  return useMemo(() => {
    const files = manifest.filter((entry) => !entry.isDir).map((entry) => entry.relativePath);
    return { files, fileSet: new Set(files) };
  }, [manifest]);
}

function useCopied(): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [
    copied,
    (text) => {
      void copyText(text).then(() => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      });
    },
  ];
}

function UserMessage(props: { message: ChatMessage; editable: boolean; actions: MessageActions; highlighted: boolean; extras: ReactNode }) {
  const t = useT();
  const vault = useAppStore((s) => s.vaultPath) ?? '';
  const shown = displayUserMessage(props.message.content, vault.replace(/\/+$/, ''));
  const [copied, copy] = useCopied();
  const notes = (['sanctum', 'oversize', 'unreadable'] as const).filter((key) => shown.withheld[key] > 0);
  return (
    <div className="chat-message chat-message--user" data-message-id={props.message.id} data-highlighted={props.highlighted ? 'true' : undefined}>
      <AttachmentCards attachments={shown.attachments} vault={vault} />
      {shown.text !== '' ? <div className="chat-message__text">{shown.text}</div> : null}
      {notes.map((key) => (
        <p key={key} className="chat-message__withheld" role="note">
          {t(`chat.unsent_${key}`, { count: shown.withheld[key] })}
        </p>
      ))}
      <div className="chat-message__actions">
        <button type="button" onClick={() => copy(shown.text)}>
          {copied ? t('chat.action_copied') : t('chat.action_copy')}
        </button>
        {props.editable && props.actions.onEdit ? (
          <button type="button" onClick={() => props.actions.onEdit!(props.message)}>
            {t('chat.action_edit')}
          </button>
        ) : null}
      </div>
      {props.extras}
    </div>
  );
}

function waitingLabel(phase: string | undefined, t: ReturnType<typeof useT>): string {
  if (phase === 'routing') return t('chat.indicator_routing');
  if (phase === 'thinking') return t('chat.indicator_thinking');
  return t('chat.indicator_connecting');
}

function Waiting(props: { phase: string | undefined }) {
  const t = useT();
  const [started] = useState(() => Date.now());
  const [now, setNow] = useState(started);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const seconds = Math.floor((now - started) / 1000);
  return (
    <span className="chat-message__waiting">
      {waitingLabel(props.phase, t)}
      {seconds > 2 ? ` ${t('chat.waiting_seconds', { seconds })}` : '...'}
    </span>
  );
}

function StepLineView(props: { step: StepLine }) {
  const { step } = props;
  return (
    <NarrativeStepView
      label={step.label}
      meta={step.meta}
      status={step.status}
      {...(step.detail !== undefined ? { detail: step.detail } : {})}
      {...(step.semantic ? { semantic: step.semantic } : {})}
    />
  );
}

/** The confirmation card's place in the answer: where the run paused, else after the text. */
function cardAnchorOf(message: ChatMessage): CardAnchor {
  const pending = message.pendingConfirm;
  return { afterContent: pending?.afterContent ?? message.content.length, afterSteps: pending?.afterSteps ?? Number.MAX_SAFE_INTEGER };
}

function AnswerMessage(props: { message: ChatMessage; actions: MessageActions; highlighted: boolean; afterVoice: boolean; extras: ReactNode }) {
  const t = useT();
  const { message } = props;
  const { files, fileSet } = useManifestFiles();
  const vault = useAppStore((s) => s.vaultPath);
  const activeFile = useAppStore((s) => s.activeFile);
  const [copied, copy] = useCopied();
  const [menuOpen, setMenuOpen] = useState(false);
  const onLink = (action: Exclude<LinkAction, { kind: 'text' }>) => {
    if (action.kind === 'open') void openerService.openUrl(action.url);
    else if (vault) useAppStore.getState().openTab(`${vault.replace(/\/+$/, '')}/${action.path}`);
  };
  const tags = (message.statusPhases ?? []).filter((phase) => phase.phase !== 'thinking');
  const finished = !message.isStreaming;
  const canInsert = activeFile !== null && !(message.pendingConfirm && message.pendingConfirm.settled === null);
  return (
    <div
      className="chat-message chat-message--assistant"
      data-message-id={message.id}
      data-streaming={message.isStreaming ? 'true' : undefined}
      data-highlighted={props.highlighted ? 'true' : undefined}
    >
      {tags.length > 0 ? (
        <div className="chat-message__tags">
          {tags.map((phase, index) => (
            <span key={`${phase.phase}:${index}`} className="chat-message__tag">
              {phase.content || phase.phase}
            </span>
          ))}
        </div>
      ) : null}
      {message.thinkingContent ? (
        <details className="chat-message__thinking">
          <summary>{t('chat.thinking_process')}</summary>
          <div>{message.thinkingContent}</div>
        </details>
      ) : null}
      {message.content === '' && message.isStreaming ? (
        <>
          {props.extras}
          {props.afterVoice ? <span className="chat-message__waiting">{t('chat.voice_processing')}</span> : <Waiting phase={message.currentPhase} />}
        </>
      ) : (
        placeStepLines(message.content, message.narrativeActions, props.extras === undefined ? undefined : cardAnchorOf(message), t).map((fragment, index) =>
          fragment.kind === 'card' ? (
            <Fragment key="card">{props.extras}</Fragment>
          ) : fragment.kind === 'text' ? (
            <AnswerMarkdown
              key={`text:${index}`}
              text={linkifyWikiReferences(fragment.text, files)}
              manifest={fileSet}
              onLink={onLink}
              resolveVaultImage={resolveAnswerVaultImage}
              crystalPreview={crystalPreviewFor}
              copyCode={copyText}
            />
          ) : (
            <StepLineView key={`step:${fragment.step.id}:${index}`} step={fragment.step} />
          ),
        )
      )}
      {message.htmlArtifactProgress && message.isStreaming ? <p className="chat-message__html-progress">{t('chat.html_progress')}</p> : null}
      <ArtifactCards artifacts={message.artifacts} streaming={message.isStreaming === true} onRepair={(request) => props.actions.onRepair?.(request)} />
      {message.isStreaming ? <span className="chat-message__generating">{t('chat.generating')}</span> : null}
      {finished && message.content !== '' ? (
        <div className="chat-message__actions">
          <button type="button" onClick={() => copy(message.content)}>
            {copied ? t('chat.action_copied') : t('chat.action_copy_response')}
          </button>
          <button type="button" aria-expanded={menuOpen} onClick={() => setMenuOpen((open) => !open)}>
            {t('chat.action_more')}
          </button>
          {menuOpen ? (
            <div className="chat-message__menu" role="menu">
              {canInsert && props.actions.onInsert ? (
                <button type="button" role="menuitem" onClick={() => (setMenuOpen(false), props.actions.onInsert!(message))}>
                  {t('chat.action_insert')}
                </button>
              ) : null}
              <button type="button" role="menuitem" onClick={() => (setMenuOpen(false), props.actions.onContinue(message))}>
                {t('chat.action_continue')}
              </button>
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

interface MessageViewProps {
  message: ChatMessage;
  editable: boolean;
  actions: MessageActions;
  highlighted?: boolean;
  afterVoice?: boolean;
  /** What the message shows beyond its own parts: on an answer, its confirmation card, in turn order. */
  extras?: ReactNode;
}

function MessageViewInner(props: MessageViewProps) {
  if (props.message.role === 'user')
    return (
      <UserMessage message={props.message} editable={props.editable} actions={props.actions} highlighted={props.highlighted === true} extras={props.extras} />
    );
  if (props.message.role === 'system') {
    return (
      <div className="chat-message chat-message--system">
        {props.message.content}
        {props.extras}
      </div>
    );
  }
  return (
    <AnswerMessage
      message={props.message}
      actions={props.actions}
      highlighted={props.highlighted === true}
      afterVoice={props.afterVoice === true}
      extras={props.extras}
    />
  );
}

// While an answer streams only its own message changes; the others keep their rendering. The
// actions read the panel's state when called, so a new set of the same actions changes nothing;
// the extras are made from the message, so they change only with it.
export const MessageView = memo(
  MessageViewInner,
  (before, after) =>
    before.message === after.message &&
    before.editable === after.editable &&
    before.highlighted === after.highlighted &&
    before.afterVoice === after.afterVoice,
);
