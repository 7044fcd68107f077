// The user's tap on a confirmation card: the card settles at once with the chosen option, and the
// paused run resumes with the decision. A card whose run is no longer in memory (the page was
// reloaded) settles too, and the answer says that nothing was written.

import type { Confirmation, HandlerEnvironment } from '../capabilities';
import type { ChatMessage, PendingConfirm } from '../conversation';
import { buildConfirmationCard, executeRestoredApproval, resolveCardChoice, type CardChoice, type ConfirmationCard, type PendingRunPort } from '../loop';
import { continuationOf, resumeWithDecision, type ConversationPort, type RunningTurn } from './sendTurn';
import { turnSettledPatch, type TurnFlowPorts } from '../flow/turnFlow';

export const CARD_EXPIRED_TEXT = '⚠️ This confirmation is no longer waiting (the app was reopened), so nothing was written. Ask again to redo it.';

export function awaitingOf(message: ChatMessage): Confirmation | null {
  const awaiting = message.pendingConfirm?.awaiting as Partial<Confirmation> | undefined;
  if (
    !awaiting ||
    typeof awaiting.capability_id !== 'string' ||
    typeof awaiting.call_id !== 'string' ||
    typeof awaiting.arguments !== 'object' ||
    awaiting.arguments === null
  )
    return null;
  return awaiting as Confirmation;
}

/** The card of a waiting message, with the current length of a file it would replace. */
export function cardFor(
  message: ChatMessage,
  ports: { currentLength?: (path: string) => Promise<number | null>; isPrivate?: (path: string) => boolean } = {},
): Promise<ConfirmationCard> | null {
  const awaiting = awaitingOf(message);
  return awaiting ? buildConfirmationCard(awaiting, ports) : null;
}

/** The call id of an answer's insertion into the current document; its answer text never changes. */
export const ANSWER_INSERT_CALL_PREFIX = 'answer_insert_';

/** What executing a pending run's awaited call alone needs, when its continuation is gone. */
export interface RestoredCallPorts {
  pendingRuns: PendingRunPort;
  environment(): HandlerEnvironment;
  capabilities(): readonly unknown[];
  allowlist(): readonly string[];
  /** Shows the file a restored call wrote. */
  reveal?(path: string): void;
  /** Resolves once the capabilities and the policy the call needs are in place. */
  ready?(): Promise<void>;
}

export interface CardDecisionPorts {
  conversation: ConversationPort;
  saveConversation(): Promise<unknown>;
  restored?: RestoredCallPorts;
  /** The run's flow record, settled by a decision whose continuation is gone. */
  flow?: Pick<TurnFlowPorts, 'record'>;
}

/** The answer's text once its restored call ran: the path written, or what went wrong. */
function afterRestoredCall(content: string, insertion: boolean, summary: { ok: true; path: string | null } | { ok: false; message: string }): string {
  const join = (tail: string) => (content === '' ? tail : `${content}\n\n${tail}`);
  if (!summary.ok) return join(`⚠️ ${summary.message}`);
  if (insertion) return content;
  return join(summary.path ? `Saved to ${summary.path}` : 'Done');
}

/**
 * Settles the card of `message` with `choice`. Answers the resumed turn, or null when the run had
 * no continuation left (then the answer says so and the note is saved).
 */
export async function decideOnCard(ports: CardDecisionPorts, message: ChatMessage, card: ConfirmationCard, choice: CardChoice): Promise<RunningTurn | null> {
  const pending = message.pendingConfirm as PendingConfirm | undefined;
  const awaiting = awaitingOf(message);
  if (!pending || !awaiting || pending.settled) return null;
  const option = card.options.find((entry) => entry.decision === choice);
  if (!option) return null;
  const settled = { decision: choice, labelKey: option.label };
  // The pending run is read and cleared first: whatever follows, it is not decided twice.
  const stored = ports.restored ? await ports.restored.pendingRuns.read(pending.run_id) : null;
  if (stored) await ports.restored!.pendingRuns.clear(pending.run_id);
  const continuation = continuationOf(pending.run_id);
  const resolution = resolveCardChoice(card, awaiting, choice, { run_id: pending.run_id, step_n: continuation?.paused.step_n ?? stored?.step_n ?? 0 });
  const resumed = resumeWithDecision(pending.run_id, resolution, settled);
  if (resumed) return resumed;
  const insertion = awaiting.call_id.startsWith(ANSWER_INSERT_CALL_PREFIX);
  // Without its continuation the run ends here; its record (found by run id, its title kept) says how.
  const settleRun = (completion: Parameters<typeof turnSettledPatch>[0]) => ports.flow?.record(pending.run_id, '', turnSettledPatch(completion, 0, null));
  let content: string;
  if (stored && ports.restored && resolution.decision.approved && resolution.approval) {
    // The card settles before the write runs, so a second tap finds nothing waiting.
    ports.conversation.update(message.id, { pendingConfirm: { ...pending, settled } });
    const restored = ports.restored;
    await restored.ready?.();
    const summary = await executeRestoredApproval({
      pending: stored,
      approval: resolution.approval,
      effectiveArguments: resolution.decision.effective_arguments,
      capabilities: restored.capabilities(),
      allowlist: restored.allowlist(),
      environment: restored.environment(),
    }).catch((error: unknown): { ok: false; message: string } => ({ ok: false, message: error instanceof Error ? error.message : String(error) }));
    if (summary.ok && summary.path) restored.reveal?.(summary.path);
    settleRun(summary.ok ? 'completed' : 'failed');
    content = afterRestoredCall(message.content, insertion, summary);
  } else if (insertion) {
    // Declining an insertion leaves the answer as it is: nothing was asked of the model.
    content = message.content;
  } else {
    const declined = resolution.decision.approved ? null : resolution.decision.resolution;
    if (declined !== null) settleRun(declined === 'replan' ? 'failed' : declined === 'present_content' ? 'completed' : 'cancelled');
    // "Not yet" keeps what the model meant to write in the answer, as it does while the run lives.
    const kept = declined === 'present_content' && stored && typeof awaiting.arguments.content === 'string' ? awaiting.arguments.content : null;
    const tail = kept ?? CARD_EXPIRED_TEXT;
    content = message.content === '' ? tail : `${message.content}\n\n${tail}`;
  }
  ports.conversation.update(message.id, { pendingConfirm: { ...pending, settled }, content });
  await ports.saveConversation();
  return null;
}

/** The settled line's message key and its label key. */
export function settledTextKey(settled: { decision: string; labelKey: string }): { key: string; labelKey: string } {
  if (settled.labelKey === 'chat.confirm_opt_no') return { key: 'chat.confirm_settled_not_yet', labelKey: settled.labelKey };
  if (settled.labelKey === 'chat.confirm_opt_cancel') return { key: 'chat.confirm_settled_cancel', labelKey: settled.labelKey };
  return { key: 'chat.confirm_settled', labelKey: settled.labelKey };
}
