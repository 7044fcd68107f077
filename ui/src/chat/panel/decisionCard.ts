// The decision card of an answer whose turn waits for the user's choice: the request read
// strictly (its texts come from the service, so a request out of shape shows no card), and the
// choice, which runs the turn's continuation first and only then keeps the selection on the message.

import type { ChatMessage } from '../conversation';
import type { ConversationPort } from '../turn';

export const DECISION_REQUEST_SCHEMA = 'quorvantis.conduit.decision/v1';
export const DECISION_SELECTION_SCHEMA = 'quorvantis.conduit.decision-selection/v1';

export interface DecisionOption {
  readonly id: string;
  readonly title: string;
  readonly consequence: string;
  readonly available: boolean;
  readonly cost_hint?: string;
  readonly recommended?: boolean;
  readonly unavailable_reason?: string;
}

export interface DecisionRequest {
  readonly decision_id: string;
  readonly kind: string;
  readonly options: readonly DecisionOption[];
  readonly default_option_id: string;
  readonly requires_explicit_continue: true;
}

export interface DecisionSelection {
  readonly schema: typeof DECISION_SELECTION_SCHEMA;
  readonly decision_id: string;
  readonly option_id: string;
  readonly selected_at: string;
}

const DECISION_ID = /^decision_[0-9a-f]{40}$/;
const KIND = /^[a-z][a-z0-9_.-]{1,63}$/;
const OPTION_ID = /^[a-z][a-z0-9_.-]{0,63}$/;
const REQUEST_KEYS = new Set(['schema', 'decision_id', 'kind', 'options', 'default_option_id', 'requires_explicit_continue']);
const OPTION_KEYS = new Set(['id', 'title', 'consequence', 'available', 'cost_hint', 'recommended', 'unavailable_reason']);

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const fits = (value: unknown, most: number): value is string =>
  typeof value === 'string' && value.trim() !== '' && !value.includes('\0') && [...value].length <= most;

function readOption(value: unknown): DecisionOption | null {
  if (!isRecord(value) || Object.keys(value).some((key) => !OPTION_KEYS.has(key))) return null;
  const { id, title, consequence, available, cost_hint, recommended, unavailable_reason } = value;
  if (typeof id !== 'string' || !OPTION_ID.test(id) || !fits(title, 80) || !fits(consequence, 280) || typeof available !== 'boolean') return null;
  if (cost_hint !== undefined && !fits(cost_hint, 160)) return null;
  if (recommended !== undefined && typeof recommended !== 'boolean') return null;
  // A reason goes exactly with an option that cannot be chosen.
  if (available ? unavailable_reason !== undefined : !fits(unavailable_reason, 200)) return null;
  return value as unknown as DecisionOption;
}

/** The request as the card shows it, or null when it is out of shape. */
export function readDecisionRequest(value: unknown): DecisionRequest | null {
  if (!isRecord(value) || Object.keys(value).some((key) => !REQUEST_KEYS.has(key))) return null;
  if (value.schema !== undefined && value.schema !== DECISION_REQUEST_SCHEMA) return null;
  const { decision_id, kind, options, default_option_id, requires_explicit_continue } = value;
  if (typeof decision_id !== 'string' || !DECISION_ID.test(decision_id) || typeof kind !== 'string' || !KIND.test(kind) || requires_explicit_continue !== true)
    return null;
  if (!Array.isArray(options) || options.length < 2 || options.length > 6) return null;
  const read = options.map(readOption);
  if (read.some((option) => option === null)) return null;
  const valid = read as DecisionOption[];
  if (new Set(valid.map((option) => option.id)).size !== valid.length || valid.filter((option) => option.recommended === true).length > 1) return null;
  if (!valid.some((option) => option.id === default_option_id && option.available)) return null;
  return { decision_id, kind, options: valid, default_option_id: default_option_id as string, requires_explicit_continue: true };
}

/** Runs the turn on with the chosen option; absent while the turn's continuation is gone. */
export type DecisionContinuation = (request: DecisionRequest, optionId: string) => Promise<void>;

export class DecisionUnavailableError extends Error {}

export interface DecisionChoicePorts {
  conversation: ConversationPort;
  saveConversation(): Promise<unknown>;
  continuation?: DecisionContinuation;
  now?(): Date;
}

/**
 * Chooses `optionId` on the decision card of `message`: the continuation runs first, then the
 * selection is kept on the message and the note saved. Throws without a continuation or for an
 * option that cannot be chosen; then nothing is kept.
 */
export async function chooseDecision(ports: DecisionChoicePorts, message: ChatMessage, optionId: string): Promise<DecisionSelection> {
  const pending = message.pendingDecision;
  const request = readDecisionRequest(pending?.request);
  if (!pending || !request) throw new Error('Decision request shape is invalid');
  if (pending.selection != null) throw new Error('Decision was already settled');
  const option = request.options.find((entry) => entry.id === optionId);
  if (!option || !option.available) throw new Error('Decision selection is unavailable');
  if (!ports.continuation) throw new DecisionUnavailableError('Decision continuation is unavailable; reopen the task and retry');
  await ports.continuation(request, optionId);
  const selection: DecisionSelection = {
    schema: DECISION_SELECTION_SCHEMA,
    decision_id: request.decision_id,
    option_id: optionId,
    selected_at: (ports.now?.() ?? new Date()).toISOString(),
  };
  ports.conversation.update(message.id, { pendingDecision: { ...pending, selection } });
  await ports.saveConversation();
  return selection;
}
