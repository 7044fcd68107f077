// The host of a turn that was still running on the server when the page went away: it reopens
// the turn's note, puts the user's message back only when it is not already the last one, and
// lets the answer stream into the same place as a live turn would. Every end leaves the note
// saved with a visible text; the service forgets its kept result only after that save.

import type { ChatMessage } from '../conversation';
import type { TaskFrame } from '../../remote';
import type { ContinuityResumeRecord, RecoveryHost } from '../task';
import { applyDisplayFrame, createAnswerSlots, type FrameScheduler } from './answerSlots';
import type { ConversationPort } from './sendTurn';
import { errorFrameText, NO_LONGER_RECOVERABLE_TEXT, RECOVERING_TEXT, RECOVERY_FAILED_TEXT, terminalFailedText } from './turnTexts';
import { t } from '../../i18n';
import type { FlowRecordPatch } from '../flow/flowRecords';
import { turnSettledPatch } from '../flow/turnFlow';

export interface RecoveryPorts {
  conversation: ConversationPort;
  /** Loads the note into the conversation on screen. */
  openNote(filename: string): Promise<void>;
  /** An empty conversation with a provisional title, for a turn whose note was never written. */
  startConversation(userMessage: string): void;
  saveConversation(): Promise<string>;
  /** A "title_ready" frame of the turn's title session while titling is open. */
  onTitleReady?(frame: TaskFrame, sessionId: string): void;
  /**
   * A turn that waits for the user's continuity choice: shows its card on the recovered answer
   * and keeps what resumes it. Without it the choice cannot be recovered.
   */
  onContinuityDecision?(answerId: string, output: Record<string, unknown>, record: ContinuityResumeRecord): Promise<void>;
  /** A recovered result that carries a turn terminal: accepted by the note's continuity. */
  onTurnResult?(
    answerId: string | null,
    output: Record<string, unknown>,
    meta: { billingEventId: string | null; stepN: number | null; chatFilename: string | null },
  ): Promise<void>;
  frames?: FrameScheduler;
  log?(message: string, error: unknown): void;
  /** Writes into the recovered run's flow record (its title kept). */
  recordFlow?(runId: string, patch: FlowRecordPatch): void;
}

/** Where the recovered answer goes: the trailing answer to the user's message, else a new one. */
export function placeRecoveredTurn(conversation: ConversationPort, userMessage: string | null): string {
  const messages = conversation.messages();
  const last = messages.at(-1);
  const beforeLast = messages.at(-2);
  const isTheMessage = (entry: ChatMessage | undefined) => entry?.role === 'user' && (userMessage === null || entry.content === userMessage);
  if (last?.role === 'assistant' && isTheMessage(beforeLast)) {
    conversation.update(last.id, { content: RECOVERING_TEXT, isStreaming: true });
    return last.id;
  }
  if (!isTheMessage(last) && userMessage !== null) conversation.add({ role: 'user', content: userMessage });
  return conversation.add({ role: 'assistant', content: RECOVERING_TEXT, isStreaming: true });
}

export function createRecoveryHost(ports: RecoveryPorts): RecoveryHost & { settled(): Promise<void> } {
  let answerId: string | null = null;
  let titleSession: string | null = null;
  let runId: string | null = null;
  const recordFlow = (patch: FlowRecordPatch) => {
    if (runId !== null) ports.recordFlow?.(runId, patch);
  };
  // Opening the note is asynchronous while the service calls back at once: everything that
  // touches the conversation waits in one chain behind the opening.
  let chain: Promise<void> = Promise.resolve();
  const then = (step: () => void | Promise<void>): Promise<void> => {
    chain = chain.then(step).catch((error: unknown) => (ports.log ?? console.error)('[chat] recovery step failed:', error));
    return chain;
  };
  let streamed = false;
  const slots = createAnswerSlots((shown) => {
    if (answerId !== null && streamed) ports.conversation.update(answerId, { content: shown });
  }, ports.frames);

  const current = () => ports.conversation.messages().find((entry) => entry.id === answerId);

  // Ends the recovered answer with `content`; a run that settles with it learns its note.
  function end(content: string, settled?: Parameters<typeof turnSettledPatch>[0]): Promise<void> {
    return then(async () => {
      slots.halt();
      if (answerId === null) return;
      ports.conversation.update(answerId, { content, isStreaming: false });
      const owner = await ports.saveConversation();
      if (settled) recordFlow({ ...turnSettledPatch(settled, 0, null), chat_filename: owner });
    });
  }

  return {
    onResumeStart(info) {
      // Automatic titling is open only for a turn that had no note yet.
      titleSession = info.chatFilename === null ? info.sessionId : null;
      runId = info.runId;
      recordFlow({ current_activity: t('chat.flow_activity_understanding'), orchestration_state: 'active' });
      void then(async () => {
        if (info.chatFilename !== null) await ports.openNote(info.chatFilename);
        else ports.startConversation(info.userMessage ?? '');
        answerId = placeRecoveredTurn(ports.conversation, info.userMessage);
        await ports.saveConversation();
      });
    },
    onChunk(chunk) {
      streamed = true;
      slots.appendTail(chunk);
    },
    onCanonicalText(text) {
      streamed = true;
      void then(() => {
        slots.halt();
        if (answerId !== null) ports.conversation.update(answerId, { content: text });
      });
    },
    onFrame(frame) {
      if (frame.type === 'title_ready') {
        if (titleSession !== null && frame.session_id === titleSession) {
          const session = titleSession;
          titleSession = null;
          void then(() => ports.onTitleReady?.(frame, session));
        }
        return;
      }
      if (frame.type === 'text') return;
      const tail = errorFrameText(frame);
      if (tail !== null) {
        streamed = true;
        slots.appendTail(tail);
      }
      void then(() => {
        const message = current();
        if (!message || answerId === null) return;
        const next = applyDisplayFrame(message, frame);
        if (next !== message)
          ports.conversation.update(answerId, { statusPhases: next.statusPhases, currentPhase: next.currentPhase, thinkingContent: next.thinkingContent });
      });
    },
    onComplete(text) {
      return end(text, 'completed');
    },
    onUnavailable() {
      void end(NO_LONGER_RECOVERABLE_TEXT, 'failed');
    },
    // The result is still the service's: the run stays alive for the next try.
    onRecoveryDeferred() {
      void end(RECOVERY_FAILED_TEXT);
    },
    onTerminalFailure(reason) {
      return end(terminalFailedText(reason), 'failed');
    },
    ...(ports.onTurnResult
      ? {
          onTurnResult(output: Record<string, unknown>, meta: { billingEventId: string | null; stepN: number | null; chatFilename: string | null }) {
            const accept = ports.onTurnResult!;
            // After the note is open: the terminal belongs to the conversation on screen.
            return then(() => accept(answerId, output, meta));
          },
        }
      : {}),
    ...(ports.onContinuityDecision
      ? {
          onContinuityDecisionRequired(output: Record<string, unknown>, record: ContinuityResumeRecord) {
            const show = ports.onContinuityDecision!;
            return then(async () => {
              slots.halt();
              if (answerId !== null) await show(answerId, output, record);
            });
          },
        }
      : {}),
    settled: () => chain,
  };
}
