// The records of a decision that waits for the user, and of the context continuity plan that asks
// for one. A decision request and its selection travel in the history note's decision marker;
// a plan comes from the service with a turn that cannot continue without the user's choice.
// All are read strictly: the texts come from the service, so a record out of shape is refused
// rather than shown half right.
//
// This module imports nothing of the chat: the history note reads decision states through it.

import { base64ToBytes, bytesToBase64 } from '../../shell';

export const DECISION_REQUEST_SCHEMA = 'quorvantis.conduit.decision/v1';
export const DECISION_SELECTION_SCHEMA = 'quorvantis.conduit.decision-selection/v1';
export const CONTINUITY_PLAN_SCHEMA = 'quorvantis.conduit.context-continuity-plan/v1';
export const CONTINUITY_DECISION_KIND = 'context_continuity';
export const DECISION_MARKER_PREFIX = '<!-- quorvantis:decision:v1 ';
const marker_suffix = ' -->';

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
  readonly schema?: typeof DECISION_REQUEST_SCHEMA;
  readonly decision_id: string;
  readonly kind: string;
  readonly options: readonly DecisionOption[];
  readonly default_option_id: string;
  readonly requires_explicit_continue: true;
}

export interface DecisionSelection {
  readonly schema?: typeof DECISION_SELECTION_SCHEMA;
  readonly decision_id: string;
  readonly option_id: string;
  readonly selected_at: string;
}

export interface DecisionState {
  readonly request: DecisionRequest;
  readonly selection: DecisionSelection | null;
}

const DECISION_ID = /^decision_[0-9a-f]{40}$/;
const KIND = /^[a-z][a-z0-9_.-]{1,63}$/;
const OPTION_ID = /^[a-z][a-z0-9_.-]{0,63}$/;
const REQUEST_KEYS = new Set(['schema', 'decision_id', 'kind', 'options', 'default_option_id', 'requires_explicit_continue']);
const OPTION_KEYS = new Set(['id', 'title', 'consequence', 'available', 'cost_hint', 'recommended', 'unavailable_reason']);

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const fits = (value: unknown, most: number): value is string =>
  typeof value === 'string' && value.trim() !== '' && !value.includes('\0') && [...value].length <= most;
const onlyKeys = (value: Record<string, unknown>, keys: ReadonlySet<string>) => Object.keys(value).every((key) => keys.has(key));

function readOption(value: unknown): DecisionOption | null {
  if (!isRecord(value) || !onlyKeys(value, OPTION_KEYS)) return null;
  const { id, title, consequence, available, cost_hint, recommended, unavailable_reason } = value;
  if (typeof id !== 'string' || !OPTION_ID.test(id) || !fits(title, 80) || !fits(consequence, 280) || typeof available !== 'boolean') return null;
  if (cost_hint !== undefined && !fits(cost_hint, 160)) return null;
  if (recommended !== undefined && typeof recommended !== 'boolean') return null;
  // A reason goes exactly with an option that cannot be chosen.
  if (available ? unavailable_reason !== undefined : !fits(unavailable_reason, 200)) return null;
  return value as unknown as DecisionOption;
}

/** The request as the card shows it, or null when it is out of shape. */
export function parseDecisionRequest(value: unknown): DecisionRequest | null {
  if (!isRecord(value) || !onlyKeys(value, REQUEST_KEYS)) return null;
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
  return {
    ...(value.schema !== undefined ? { schema: DECISION_REQUEST_SCHEMA } : {}),
    decision_id,
    kind,
    options: valid,
    default_option_id: default_option_id as string,
    requires_explicit_continue: true,
  };
}

function readSelection(value: unknown): DecisionSelection | null {
  if (!isRecord(value) || !onlyKeys(value, new Set(['schema', 'decision_id', 'option_id', 'selected_at']))) return null;
  if (value.schema !== undefined && value.schema !== DECISION_SELECTION_SCHEMA) return null;
  if (typeof value.decision_id !== 'string' || typeof value.option_id !== 'string' || !OPTION_ID.test(value.option_id) || !fits(value.selected_at, 64))
    return null;
  return value as unknown as DecisionSelection;
}

/** The decision state a message keeps: a valid request and no selection, or one that fits it. */
export function readDecisionState(value: unknown): DecisionState | null {
  if (!isRecord(value) || !onlyKeys(value, new Set(['request', 'selection']))) return null;
  const request = parseDecisionRequest(value.request);
  if (!request) return null;
  if (value.selection === null || value.selection === undefined) return { request, selection: null };
  const selection = readSelection(value.selection);
  if (!selection || selection.decision_id !== request.decision_id || !request.options.some((option) => option.id === selection.option_id)) return null;
  return { request, selection };
}

/** The state once `selection` was made; the same selection again is answered unchanged. */
export function selectDecision(state: DecisionState, selection: unknown): DecisionState {
  const request = parseDecisionRequest(state.request);
  if (!request) throw new Error('Decision request shape is invalid');
  const chosen = readSelection(selection);
  if (!chosen || chosen.decision_id !== request.decision_id) throw new Error('Decision selection is invalid');
  const option = request.options.find((entry) => entry.id === chosen.option_id);
  if (!option || !option.available) throw new Error('Decision selection is unavailable');
  if (state.selection) {
    if (state.selection.option_id === chosen.option_id) return state;
    throw new Error('Decision was already settled with another option');
  }
  return { request, selection: chosen };
}

/** The decision marker of a state (checked first), or empty text for none. */
export function serializeDecisionState(state: unknown): string {
  if (state === null || state === undefined) return '';
  const checked = readDecisionState(state);
  if (!checked) throw new Error('Decision request shape is invalid');
  return `${DECISION_MARKER_PREFIX}${bytesToBase64(new TextEncoder().encode(JSON.stringify(checked)))}${marker_suffix}`;
}

const marker_pattern = /\n?<!-- quorvantis:decision:v1 ([A-Za-z0-9+/=]*) -->\n?/g;

/** The text without its decision markers, and the state of the last valid one. */
export function extractDecisionState(text: string): { content: string; pendingDecision?: DecisionState } {
  let found: DecisionState | null = null;
  const content = text.replace(marker_pattern, (_all, payload: string) => {
    try {
      const state = readDecisionState(JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(base64ToBytes(payload))));
      if (state) found = state;
    } catch {
      // an unreadable payload is dropped silently
    }
    return '';
  });
  return { content: content.trim(), ...(found ? { pendingDecision: found } : {}) };
}

// ---- The context continuity plan -------------------------------------------------------------

export interface LargerModelOption {
  readonly option_id: string;
  readonly model: string;
  readonly effort: string;
  readonly provider: string;
}

export interface ContextContinuityPlan {
  readonly decision_id: string;
  readonly initial_provider_request_sha256: string;
  readonly context_policy_revision: string;
  readonly resolved_model: string;
  readonly resolved_provider: string;
  readonly compiler_model: string;
  readonly compiler_provider: string;
  readonly estimated_segment_count: number;
  readonly recent_start_ordinal: number;
  readonly source_message_count: number;
  readonly cost_estimate: Record<string, unknown>;
  readonly authorization_offer: {
    readonly provider_family: string;
    readonly compiler_policy_revision: string;
    readonly unit_price_revision: string;
    readonly per_maintenance_credit_micros_limit: number;
    readonly rolling_30d_credit_micros_limit: number;
    readonly [key: string]: unknown;
  };
  readonly available_option_ids: readonly string[];
  readonly larger_model_option?: LargerModelOption;
}

const PLAN_KEYS = [
  'decision_id',
  'initial_provider_request_sha256',
  'context_policy_revision',
  'resolved_model',
  'resolved_provider',
  'compiler_model',
  'compiler_provider',
  'estimated_segment_count',
  'recent_start_ordinal',
  'source_message_count',
  'cost_estimate',
  'authorization_offer',
  'available_option_ids',
];
export const LARGER_MODEL_OPTION_ID = /^switch_model_[a-z0-9.-]{2,48}$/;

const positive = (value: unknown): value is number => typeof value === 'number' && Number.isSafeInteger(value) && value >= 1;
const limit = (value: unknown) => typeof value === 'number' && Number.isFinite(value) && value >= 0;

export function parseContextContinuityPlan(value: unknown): ContextContinuityPlan {
  const invalid = () => new Error('Context continuity plan shape is invalid');
  if (!isRecord(value)) throw invalid();
  const allowed = new Set([...PLAN_KEYS, 'larger_model_option', 'schema']);
  if (!PLAN_KEYS.every((key) => key in value) || !onlyKeys(value, allowed)) throw invalid();
  if (value.schema !== undefined && value.schema !== CONTINUITY_PLAN_SCHEMA) throw invalid();
  const v = value;
  if (typeof v.decision_id !== 'string' || !DECISION_ID.test(v.decision_id)) throw invalid();
  if (typeof v.initial_provider_request_sha256 !== 'string' || !/^[0-9a-f]{64}$/.test(v.initial_provider_request_sha256)) throw invalid();
  if (!fits(v.context_policy_revision, 160) || !fits(v.resolved_model, 160) || !fits(v.resolved_provider, 80)) throw invalid();
  if (!fits(v.compiler_model, 160) || !fits(v.compiler_provider, 80)) throw invalid();
  if (!positive(v.estimated_segment_count) || !positive(v.recent_start_ordinal) || !positive(v.source_message_count)) throw invalid();
  if (v.source_message_count < v.recent_start_ordinal) throw invalid();
  if (!isRecord(v.cost_estimate)) throw invalid();
  const offer = v.authorization_offer;
  if (
    !isRecord(offer) ||
    offer.provider_family !== v.compiler_provider ||
    offer.compiler_policy_revision !== v.context_policy_revision ||
    !fits(offer.unit_price_revision, 160) ||
    !limit(offer.per_maintenance_credit_micros_limit) ||
    !limit(offer.rolling_30d_credit_micros_limit)
  ) {
    throw invalid();
  }
  let larger: LargerModelOption | undefined;
  if (v.larger_model_option !== undefined) {
    const option = v.larger_model_option;
    if (
      !isRecord(option) ||
      !onlyKeys(option, new Set(['option_id', 'model', 'effort', 'provider'])) ||
      typeof option.option_id !== 'string' ||
      !LARGER_MODEL_OPTION_ID.test(option.option_id) ||
      !fits(option.model, 160) ||
      !fits(option.effort, 32) ||
      !fits(option.provider, 80)
    ) {
      throw invalid();
    }
    larger = option as unknown as LargerModelOption;
  }
  const ids = v.available_option_ids;
  if (!Array.isArray(ids)) throw invalid();
  const withoutRecent = ['atlas', ...(larger ? [larger.option_id] : [])];
  const withRecent = ['recent_only', ...withoutRecent];
  if (JSON.stringify(ids) !== JSON.stringify(withoutRecent) && JSON.stringify(ids) !== JSON.stringify(withRecent)) throw invalid();
  return value as unknown as ContextContinuityPlan;
}

/** The card's words, from the message catalog in the interface locale. */
export interface ContinuityDecisionLabels {
  recentTitle: string;
  recentConsequence: string;
  recentUnavailable: string;
  switchTitle(model: string): string;
  switchConsequence(provider: string): string;
  atlasTitle: string;
  atlasConsequence: string;
}

export function contextContinuityDecisionRequest(plan: ContextContinuityPlan, labels: ContinuityDecisionLabels): DecisionRequest {
  const recentOffered = plan.available_option_ids.includes('recent_only');
  const options: DecisionOption[] = [
    recentOffered
      ? { id: 'recent_only', title: labels.recentTitle, consequence: labels.recentConsequence, available: true }
      : { id: 'recent_only', title: labels.recentTitle, consequence: labels.recentConsequence, available: false, unavailable_reason: labels.recentUnavailable },
  ];
  if (plan.larger_model_option) {
    const larger = plan.larger_model_option;
    options.push({ id: larger.option_id, title: labels.switchTitle(larger.model), consequence: labels.switchConsequence(larger.provider), available: true });
  }
  options.push({ id: 'atlas', title: labels.atlasTitle, consequence: labels.atlasConsequence, available: true, recommended: true });
  const request: DecisionRequest = {
    schema: DECISION_REQUEST_SCHEMA,
    decision_id: plan.decision_id,
    kind: CONTINUITY_DECISION_KIND,
    options,
    default_option_id: recentOffered ? 'recent_only' : 'atlas',
    requires_explicit_continue: true,
  };
  // The card shows only what its reader accepts: a label past its bound fails here, not on screen.
  if (!parseDecisionRequest(request)) throw new Error('Decision request shape is invalid');
  return request;
}

/** What the user authorised by choosing the long-term index: the offer's scope, limits in credits. */
export function atlasAuthorizationFromPlan(plan: ContextContinuityPlan, now: Date = new Date()) {
  const offer = plan.authorization_offer;
  return {
    provider_family: offer.provider_family,
    compiler_policy_revision: offer.compiler_policy_revision,
    unit_price_revision: offer.unit_price_revision,
    per_maintenance_cp_limit: offer.per_maintenance_credit_micros_limit / 1_000_000,
    rolling_30d_cp_limit: offer.rolling_30d_credit_micros_limit / 1_000_000,
    authorized_at: now.toISOString(),
  };
}

/** The option ids a continuity choice may carry. */
export function isContinuityOptionId(optionId: string): boolean {
  return optionId === 'recent_only' || optionId === 'atlas' || LARGER_MODEL_OPTION_ID.test(optionId);
}
