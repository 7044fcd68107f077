// The decision card of an answer whose turn waits for the user's choice: the request read
// strictly (its texts come from the service, so a request out of shape shows no card), and the
// choice, which runs the turn's continuation first and only then keeps the selection on the message.
//
// A choice is applied once: while it runs, its decision takes no second choice (a second click
// would otherwise start a second continuation before the first kept its selection, and the
// message would get two answers). The continuation prepares the turn (the policy it stores, the
// run it resumes) and may answer what starts it; that start waits until the selection is kept
// in the note, so the note never shows a running answer under an unsettled card.

import { parseDecisionRequest, selectDecision, useContinuityStore, type DecisionRequest, type DecisionSelection } from '../continuity';
import type { ChatMessage } from '../conversation';
import type { ConversationPort } from '../turn';

export { DECISION_REQUEST_SCHEMA, DECISION_SELECTION_SCHEMA, type DecisionOption, type DecisionRequest, type DecisionSelection } from '../continuity';

/** The request as the card shows it, or null when it is out of shape. */
export const readDecisionRequest = parseDecisionRequest;

/**
 * Prepares the turn to go on with the chosen option; absent while the turn's continuation is
 * gone. May answer the function that lets the turn go on, run once the selection is kept.
 */
export type DecisionContinuation = (request: DecisionRequest, optionId: string) => Promise<(() => void) | void>;

export class DecisionUnavailableError extends Error {}
export const DECISION_UNAVAILABLE_TEXT = 'Decision continuation is unavailable; reopen the task and retry';

export interface DecisionChoicePorts {
  conversation: ConversationPort;
  saveConversation(): Promise<unknown>;
  continuation?: DecisionContinuation;
  now?(): Date;
}

/**
 * Chooses `optionId` on the decision card of `message`: the continuation runs first, then the
 * selection is kept on the message and the note saved, then the turn goes on. Throws without a
 * continuation or for an option that cannot be chosen; then nothing is kept. Answers null when
 * a choice of this decision is already being applied.
 */
export async function chooseDecision(ports: DecisionChoicePorts, message: ChatMessage, optionId: string): Promise<DecisionSelection | null> {
  const pending = message.pendingDecision;
  const request = parseDecisionRequest(pending?.request);
  if (!pending || !request) throw new Error('Decision request shape is invalid');
  const store = useContinuityStore.getState();
  if (store.choosing[request.decision_id]) return null;
  const selection: DecisionSelection = {
    schema: 'quorvantis.conduit.decision-selection/v1',
    decision_id: request.decision_id,
    option_id: optionId,
    selected_at: (ports.now?.() ?? new Date()).toISOString(),
  };
  const before = (pending.selection ?? null) as DecisionSelection | null;
  // Checked before anything runs: an option that cannot be chosen, or a settled card, keeps nothing.
  const settled = selectDecision({ request, selection: before }, selection);
  if (settled.selection !== selection) return settled.selection;
  if (!ports.continuation) throw new DecisionUnavailableError(DECISION_UNAVAILABLE_TEXT);
  store.beginChoice(request.decision_id);
  try {
    const proceed = await ports.continuation(request, optionId);
    try {
      const current = ports.conversation.messages().find((entry) => entry.id === message.id)?.pendingDecision ?? pending;
      ports.conversation.update(message.id, { pendingDecision: { ...current, selection } });
      await ports.saveConversation();
    } finally {
      proceed?.();
    }
    return selection;
  } finally {
    useContinuityStore.getState().endChoice(request.decision_id);
  }
}
