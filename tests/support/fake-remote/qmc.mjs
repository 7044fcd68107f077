// The fake service's synthesis route of the Radiza Devu recall views: POST /api/qmc/synthesize
// answers a digest or an evolution of the items it was sent, deterministic from them. As the real
// service does in places, the digest's summary writes a line break as the two characters "\" and
// "n", and cites the items by their number in brackets ("[1]" is the first item sent).
//
// Tests may queue answers that stand in for the route's own, one per request, through
// POST /__fake/qmc-answers {answers: [{status, body}]}.

const BILLING_EVENT_ID = /^qmcs_[0-9a-f]{32}$/;
const KINDS = new Set(['digest', 'evolution']);

const isRecord = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

/** Why the request is not a synthesis request, or null when it is one. */
function invalidReason(body) {
  if (!isRecord(body)) return 'the body must be a JSON object';
  if (typeof body.billing_event_id !== 'string' || !BILLING_EVENT_ID.test(body.billing_event_id)) {
    return 'billing_event_id must be "qmcs_" and 32 lower-case hex digits';
  }
  if (!KINDS.has(body.kind)) return 'kind must be "digest" or "evolution"';
  if (typeof body.query !== 'string') return 'query must be a string';
  if (typeof body.output_language !== 'string') return 'output_language must be a string';
  if (!Array.isArray(body.items)) return 'items must be a list';
  for (const item of body.items) {
    if (!isRecord(item) || !['title', 'snippet', 'path', 'date'].every((key) => typeof item[key] === 'string')) {
      return 'each item needs the texts title, snippet, path and date';
    }
  }
  return null;
}

/** The digest of the items: a summary citing the first, on two lines, and one point per item (three at most). */
export function digestOf(query, items) {
  const others = items.length - 1;
  return {
    summary: `Your notes on “${query}” come back to ${items[0].title} [1].\\nThe other ${others} ${others === 1 ? 'note follows' : 'notes follow'} its lead.`,
    points: items.slice(0, 3).map((item, at) => `${item.title} [${at + 1}]`),
  };
}

/** The evolution of the items: one stage per month of their dates, oldest first, undated ones last. */
export function evolutionOf(items) {
  const periods = new Map();
  items.forEach((item, at) => {
    const period = /^\d{4}-\d{2}/.test(item.date) ? item.date.slice(0, 7) : 'undated';
    periods.set(period, [...(periods.get(period) ?? []), `${item.title} [${at + 1}]`]);
  });
  const order = [...periods.keys()].sort((a, b) => (a === 'undated' ? 1 : b === 'undated' ? -1 : a < b ? -1 : a > b ? 1 : 0));
  return { stages: order.map((period) => ({ period, summary: periods.get(period).join(' · ') })) };
}

export function createQmcRoutes() {
  const state = { answers: [] };

  function reset() {
    state.answers = [];
  }

  /** Answers the request when it is one of these routes; false hands it on. */
  function api(req, path, _query, body, send) {
    if (req.method !== 'POST' || path !== '/api/qmc/synthesize') return false;
    const queued = state.answers.shift();
    if (queued) {
      send(queued.status ?? 200, queued.body ?? {});
      return true;
    }
    const reason = invalidReason(body);
    if (reason !== null) {
      send(400, { code: 'INVALID_REQUEST', message: reason });
      return true;
    }
    if (body.items.length === 0) {
      send(200, { status: 'error', code: 'NO_ITEMS', message: 'nothing to synthesize' });
      return true;
    }
    const synthesis = body.kind === 'digest' ? digestOf(body.query, body.items) : evolutionOf(body.items);
    send(200, { status: 'success', synthesis });
    return true;
  }

  function control(req, route, body, send) {
    if (route !== 'qmc-answers' || req.method !== 'POST') return false;
    if (!isRecord(body) || !Array.isArray(body.answers)) {
      send(400, { code: 'INVALID_REQUEST', message: 'answers must be a list' });
      return true;
    }
    state.answers.push(...body.answers);
    send(200, { ok: true, queued: state.answers.length });
    return true;
  }

  return { reset, api, control };
}
