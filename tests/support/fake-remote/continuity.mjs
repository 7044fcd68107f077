// Context continuity in the fake service: a chat turn whose message starts with "/fake continuity"
// needs the user's continuity choice, and index maintenance distils what the client's active
// atlas does not cover yet. Scripts still win over both.
//
//   "/fake continuity"            the turn ends "requires_action" with a continuity plan
//                                 ("larger" adds a larger-model option, "atlas-only" drops "recent_only");
//   the same turn resubmitted     with the user's selection answers text and, for "atlas", a
//                                 terminal whose atlas delivery covers `params.history`;
//   "conduit.context.index"       answers its polls with progress frames and a result whose
//                                 terminal covers the history after the atlas's indexed ordinal.
//
// Tests break the deliveries through POST /__fake/continuity {corrupt: "quote"|"prefix",
// cover_short: n, hold: true, release: true}:
//   corrupt      the next delivery carries a quote that differs by one character from its message,
//                or a prefix hash of other messages;
//   cover_short  every later delivery stops n messages short of the history (0 ends it); one left
//                with nothing to cover answers a "full" terminal;
//   hold         the next maintenance task stays running until `release`, which settles every
//                held task with the delivery computed then (so a break set meanwhile applies).
//
// Every hash and id is derived here with node:crypto from the contract alone, never with the UI's
// code, so the two cannot share a mistake.

import { createHash } from 'node:crypto';

export const PROGRESS_SCHEMA = 'quorvantis.conduit.context-index-progress/v1';
const DISTILLER = { provider: 'google', model: 'gemini-3.5-flash' };
const LARGER = { option_id: 'switch_model_gemini-3.1-pro', model: 'gemini-3.1-pro-preview', effort: 'high', provider: 'google' };

export const sha256 = (text) => createHash('sha256').update(String(text), 'utf8').digest('hex');

export function canonical(value) {
  if (Array.isArray(value)) return value.map(canonical);
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, canonical(value[key])]));
  }
  if (typeof value === 'number' && !Number.isFinite(value)) throw new Error('not JSON');
  return value;
}

export const canonicalJson = (value) => JSON.stringify(canonical(value));

/** The hash of a run of messages: of their {content, role} list. */
export const messagesSha256 = (messages) => sha256(canonicalJson(messages.map(({ role, content }) => ({ content, role }))));

export function entryIdOf(conversationSha256, entry) {
  const { entry_id: _id, ...rest } = entry;
  return `ctxe_${sha256(conversationSha256 + canonicalJson(rest)).slice(0, 40)}`;
}

export function segmentIdOf(segment) {
  const { schema: _schema, segment_id: _id, ...rest } = segment;
  return `ctxseg_${sha256(canonicalJson(rest)).slice(0, 40)}`;
}

const codePointsOf = (text, most) => Array.from(text).slice(0, most).join('');

/** A quote that differs from `quote` by its first character. */
const offByOne = (quote) => (quote.startsWith('X') ? 'Y' : 'X') + quote.slice(quote[0]?.length ?? 0);

/**
 * The atlas delivery of messages start..end of `history` (1-based), one segment with one "topic"
 * entry quoting the first message of the range, the rest marked as carrying nothing.
 */
export function buildDelivery({ conversationSha256, history, start, end, corrupt = null }) {
  const range = history.slice(start - 1, end);
  let quote = codePointsOf(range[0].content, 200);
  if (corrupt === 'quote') quote = offByOne(quote);
  const entry = { kind: 'topic', label: 'Earlier topic', evidence: [{ ordinal: start, quote, quote_sha256: sha256(quote) }], exact_identifiers: [] };
  const segmentBody = {
    conversation_ref_sha256: conversationSha256,
    source_start_ordinal: start,
    source_end_ordinal: end,
    source_sha256: messagesSha256(range),
    policy_revision: 'cp-1',
    distiller_provider: DISTILLER.provider,
    distiller_model: DISTILLER.model,
    entries: [{ entry_id: entryIdOf(conversationSha256, entry), ...entry }],
    no_semantic_entry_ordinals: range.map((_message, index) => start + index).filter((ordinal) => ordinal !== start),
  };
  const segment = { schema: 'quorvantis.conduit.context-atlas-segment/v1', segment_id: segmentIdOf(segmentBody), ...segmentBody };
  const bundle = {
    schema: 'quorvantis.conduit.context-atlas-bundle/v1',
    conversation_ref_sha256: conversationSha256,
    source_start_ordinal: start,
    source_end_ordinal: end,
    segments: [segment],
    state_events: [],
    active_state: [],
  };
  const contentSha256 = sha256(canonicalJson(bundle));
  const prefix = corrupt === 'prefix' ? messagesSha256(history.slice(0, end - 1)) : messagesSha256(history.slice(0, end));
  return {
    schema: 'quorvantis.conduit.context-atlas-delivery/v1',
    delivery_id: `ctxd_${sha256(`${contentSha256}:${start}:${end}`).slice(0, 40)}`,
    conversation_ref_sha256: conversationSha256,
    source_start_ordinal: start,
    source_end_ordinal: end,
    source_message_count: end - start + 1,
    source_sha256: segment.source_sha256,
    indexed_through_ordinal: end,
    indexed_prefix_sha256: prefix,
    content_sha256: contentSha256,
    bundle,
    distiller_provider: DISTILLER.provider,
    distiller_model: DISTILLER.model,
    invocation_count: 1,
    supersedes_delivery_id: null,
  };
}

const FULL_TERMINAL = {
  schema: 'quorvantis.chat.turn-terminal/v1',
  context_receipt: { schema: 'quorvantis.conduit.context-receipt/v1', status: 'full', distillation: null },
  context_artifact: null,
  distill_billing_receipt: null,
  billing_summary: { schema: 'quorvantis.chat.turn-billing-summary/v1', turn_total_user_credit_micros_debited: 0, receipt_refs: [`billing_rcpt:${sha256('full')}`] },
};

export function distilledTerminal(delivery) {
  return {
    schema: 'quorvantis.chat.turn-terminal/v1',
    context_receipt: {
      schema: 'quorvantis.conduit.context-receipt/v1',
      status: 'distilled',
      distillation: {
        artifact_id: delivery.delivery_id,
        source_start_ordinal: delivery.source_start_ordinal,
        source_end_ordinal: delivery.source_end_ordinal,
        source_sha256: delivery.source_sha256,
        content_sha256: delivery.content_sha256,
      },
    },
    context_artifact: delivery,
    distill_billing_receipt: {
      schema: 'quorvantis.conduit.index-activation-pending/v1',
      billing_class: 'token_metered',
      delivered: false,
      included_in_turn_total: false,
      activation_required: true,
    },
    billing_summary: null,
  };
}

export function continuityPlan(message, history) {
  const larger = /\blarger\b/.test(message);
  const atlasOnly = /\batlas-only\b/.test(message);
  const count = history.length + 1;
  return {
    decision_id: `decision_${sha256(`${message}\n${history.length}`).slice(0, 40)}`,
    initial_provider_request_sha256: sha256(canonicalJson({ message, history })),
    context_policy_revision: 'cp-1',
    resolved_model: 'gemini-3.5-flash',
    resolved_provider: 'google',
    compiler_model: DISTILLER.model,
    compiler_provider: DISTILLER.provider,
    estimated_segment_count: 1,
    recent_start_ordinal: Math.max(1, count - 1),
    source_message_count: count,
    cost_estimate: { credit_micros: 1000 },
    authorization_offer: {
      provider_family: DISTILLER.provider,
      compiler_policy_revision: 'cp-1',
      unit_price_revision: 'u-1',
      per_maintenance_credit_micros_limit: 1000000,
      rolling_30d_credit_micros_limit: 30000000,
    },
    available_option_ids: [...(atlasOnly ? [] : ['recent_only']), 'atlas', ...(larger ? [LARGER.option_id] : [])],
    ...(larger ? { larger_model_option: { ...LARGER } } : {}),
  };
}

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function createContinuityRoutes() {
  const state = {};

  function reset() {
    state.corrupt = null;
    state.coverShort = 0;
    state.hold = false;
  }
  reset();

  /** The terminal covering what the client's atlas does not, with the breaks asked for. */
  function terminalFor(params) {
    const history = Array.isArray(params?.history) ? params.history : [];
    const conversationSha256 = params?.context_atlas_owner?.conversation_ref_sha256;
    const indexed = isRecord(params?.context_atlas) && Number.isInteger(params.context_atlas.indexed_through_ordinal) ? params.context_atlas.indexed_through_ordinal : 0;
    const start = indexed + 1;
    const end = history.length - state.coverShort;
    if (typeof conversationSha256 !== 'string' || end < start) return FULL_TERMINAL;
    const corrupt = state.corrupt;
    state.corrupt = null;
    return distilledTerminal(buildDelivery({ conversationSha256, history, start, end, corrupt }));
  }

  function maintenanceFinal(body) {
    return { status: 'done', result: { stable_event_id: `chat_${sha256(canonicalJson(body.params ?? {})).slice(0, 32)}`, billing_step_n: 0, terminal: terminalFor(body.params) } };
  }

  /** The default script of a submit this module steers, or null. */
  function script(body) {
    const params = isRecord(body?.params) ? body.params : {};
    if (body?.name === 'conduit.context.index') {
      const progress = (phase, completed, verified) => ({
        frame: { schema: PROGRESS_SCHEMA, type: 'context_index_progress', phase, completed_segments: completed, total_segments: 1, verified_evidence: verified },
      });
      const frames = [progress('segments', 0, 0), progress('verified', 1, 1)];
      if (state.hold) {
        state.hold = false;
        return { frames, final: { hold: true }, held_by_continuity: true };
      }
      return { frames, final: maintenanceFinal(body) };
    }
    if (body?.name !== 'chat.turn' || typeof params.message !== 'string' || !params.message.startsWith('/fake continuity')) return null;
    const history = Array.isArray(params.history) ? params.history : [];
    const selection = isRecord(params.context_continuity) ? params.context_continuity.selection : undefined;
    if (!isRecord(selection)) {
      const result = { outcome: 'completed', response_text: '', tool_requests: [], context_continuity_plan: continuityPlan(params.message, history) };
      return { frames: [], final: { status: 'requires_action', result } };
    }
    const text =
      selection.option_id === 'atlas'
        ? 'Continuing with a long-term index.'
        : selection.option_id === 'recent_only'
          ? 'Continuing with the recent part.'
          : 'Continuing with a larger model.';
    const result = { outcome: 'completed', response_text: text, tool_requests: [], ...(selection.option_id === 'atlas' ? { terminal: terminalFor(params) } : {}) };
    return { frames: [{ frame: { type: 'text', content: text } }], final: { status: 'done', result } };
  }

  /** The final of a task this module held, computed now. */
  function heldFinal(task) {
    return task.script?.held_by_continuity ? maintenanceFinal(task.body) : null;
  }

  function control(req, route, body, send) {
    if (route !== 'continuity' || req.method !== 'POST') return false;
    if (body?.corrupt !== undefined && body.corrupt !== null && body.corrupt !== 'quote' && body.corrupt !== 'prefix') {
      send(400, { code: 'INVALID_REQUEST', message: 'corrupt must be "quote" or "prefix"' });
      return true;
    }
    if (body?.cover_short !== undefined && !(Number.isInteger(body.cover_short) && body.cover_short >= 0)) {
      send(400, { code: 'INVALID_REQUEST', message: 'cover_short must be a non-negative integer' });
      return true;
    }
    if (body?.corrupt !== undefined) state.corrupt = body.corrupt;
    if (body?.cover_short !== undefined) state.coverShort = body.cover_short;
    if (body?.hold !== undefined) state.hold = body.hold === true;
    send(200, { ok: true, corrupt: state.corrupt, cover_short: state.coverShort, hold: state.hold, release: body?.release === true });
    return true;
  }

  return { reset, script, heldFinal, control };
}
