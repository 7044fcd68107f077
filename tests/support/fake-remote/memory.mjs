// The fake service's memory routes: crystallization, the canonical crystal validator, Zidov
// Ovodo's connection judging, and the consumer-result queues (pending lists and
// acknowledgements per consumer type). Deterministic: a crystal's id is a hash of what was sent,
// and a judged pair always becomes one pending connection proposal.
//
// Tests seed a queue through POST /__fake/consumer-results {consumer_type, results}, and make the
// validator fail through POST /__fake/validate-crystal {status, times}: the next `times` requests
// (every one when `times` is absent) answer that status without judging the note.

import { createHash } from 'node:crypto';

export const CRYSTALLIZE_MAX_CHARS = 60_000;

const hex = (text) => createHash('sha256').update(String(text), 'utf8').digest('hex');

/** The crystal the fake forges from a note or a file: it cites the first paragraph. */
export function fakeCrystal(body) {
  const source = typeof body.content === 'string' ? body.content : String(body.file_data ?? '');
  const origin = String(body.origin_path ?? body.filename ?? '');
  const title = String(body.filename ?? 'Untitled');
  return [
    '---',
    `id: crys-${hex(`${origin}\n${source}`).slice(0, 12)}`,
    'type: crystal',
    'status: active',
    'confidence: 0.5',
    `title: "${title.replace(/"/g, '\\"')}"`,
    `quor:origin_source: "[[${origin.replace(/"/g, '\\"')}]]"`,
    '---',
    `# ${title}`,
    '',
    'The heart of the note, distilled. ^p1',
    '',
  ].join('\n');
}

export function createMemoryRoutes() {
  const state = { queues: new Map(), nextResult: 1, validatorFailure: null };

  function reset() {
    state.queues = new Map();
    state.nextResult = 1;
    state.validatorFailure = null;
  }

  /** The scripted failure of the next validation, consumed by it; null when the validator judges. */
  function takeValidatorFailure() {
    const failure = state.validatorFailure;
    if (failure === null) return null;
    if (failure.times !== null) {
      failure.times -= 1;
      if (failure.times <= 0) state.validatorFailure = null;
    }
    return failure.status;
  }

  const queue = (type) => {
    if (!state.queues.has(type)) state.queues.set(type, []);
    return state.queues.get(type);
  };

  function connectionResult(candidate) {
    const id = `nw-${state.nextResult++}`;
    return {
      result_id: id,
      created_at: `2026-01-01T00:00:${String(state.nextResult).padStart(2, '0')}Z`,
      intent_payload: {
        proposals: [
          {
            kind: 'connection',
            title: `${candidate.a_title} ↔ ${candidate.b_title}`,
            summary: 'These two crystals speak of the same thing.',
            domain: [],
            confidence: 0.8,
            source: 'Night_Watch_Connect',
            source_path: candidate.a_path,
            target_path: candidate.b_path,
            target_title: candidate.b_title,
          },
        ],
      },
    };
  }

  /** Answers the request when it is one of these routes; false hands it on. */
  function api(req, path, query, body, send) {
    if (req.method === 'POST' && path === '/api/crystallize') {
      const length = typeof body?.content === 'string' ? body.content.length : 0;
      if (length > CRYSTALLIZE_MAX_CHARS) {
        send(200, { status: 'error', code: 'TOO_LONG', message: `TOO_LONG: ${length} characters` });
        return true;
      }
      send(200, { status: 'success', crystal_markdown: fakeCrystal(body ?? {}) });
      return true;
    }
    if (req.method === 'POST' && path === '/api/validate-crystal') {
      const failure = takeValidatorFailure();
      if (failure !== null) {
        send(failure, failure === 401 ? { code: 'INVALID_KEY', message: 'Invalid API Key.' } : { code: 'VALIDATOR_FAILED', message: `validator answered ${failure}` });
        return true;
      }
      const markdown = typeof body?.markdown === 'string' ? body.markdown : '';
      const head = /^---\r?\n([\s\S]*?)\r?\n---/.exec(markdown);
      const ok = head !== null && /^id:[ \t]*\S/m.test(head[1]);
      send(200, ok ? { ok: true } : { ok: false, error: 'front matter has no id' });
      return true;
    }
    if (req.method === 'POST' && path === '/api/nightwatch/connections') {
      const candidates = Array.isArray(body?.candidates) ? body.candidates : [];
      for (const candidate of candidates) queue('nightwatch').push(connectionResult(candidate));
      send(200, { proposed: candidates.length, judged: candidates.length });
      return true;
    }
    if (req.method === 'GET' && path === '/api/consumer-result/pending') {
      send(200, { results: [...queue(query.get('consumer_type') ?? '')] });
      return true;
    }
    const ack = /^\/api\/consumer-result\/([^/]+)\/ack$/.exec(path);
    if (req.method === 'POST' && ack) {
      const id = decodeURIComponent(ack[1]);
      for (const results of state.queues.values()) {
        const at = results.findIndex((result) => result.result_id === id);
        if (at < 0) continue;
        results.splice(at, 1);
        send(200, { ok: true, result_id: id });
        return true;
      }
      send(404, { code: 'RESULT_NOT_FOUND', message: `no pending result ${id}` });
      return true;
    }
    return false;
  }

  function control(req, route, body, send) {
    if (route === 'validate-crystal' && req.method === 'POST') {
      const status = body?.status;
      const times = body?.times;
      if (!Number.isInteger(status) || status < 400 || status > 599 || (times !== undefined && (!Number.isInteger(times) || times < 1))) {
        send(400, { code: 'INVALID_REQUEST', message: 'status must be an error status; times, when given, a positive count' });
        return true;
      }
      state.validatorFailure = { status, times: times ?? null };
      send(200, { ok: true });
      return true;
    }
    if (route === 'consumer-results' && req.method === 'POST') {
      if (typeof body?.consumer_type !== 'string' || !Array.isArray(body?.results)) {
        send(400, { code: 'INVALID_REQUEST', message: 'consumer_type and results are required' });
        return true;
      }
      queue(body.consumer_type).push(...body.results);
      send(200, Object.fromEntries(state.queues));
      return true;
    }
    if (route === 'consumer-results' && req.method === 'GET') {
      send(200, Object.fromEntries(state.queues));
      return true;
    }
    return false;
  }

  return { reset, api, control };
}
