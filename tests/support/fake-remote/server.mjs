// A stand-in for the remote AI service, for tests only: the task service, capability invoke,
// foundry manifest and policy, embeddings (embedding.mjs), Dizazed, key check, the legacy chat
// route and the Vovov director and stock photos (prism.mjs), all on loopback and deterministic
// (task ids from a seeded generator, delays only where a script asks
// for them). Tests steer it through the `/__fake/` control routes and read back every request
// from its log. It is written from the service's contract alone and shares no code with the UI,
// so a mistake in the UI's reading of the contract cannot hide in both.
//
// Run it as `node server.mjs --port 0`: it prints its address (http://127.0.0.1:PORT) on one line.

import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { pathToFileURL } from 'node:url';
import { createEmbeddingRoutes, EMBEDDING_ENDPOINTS } from './embedding.mjs';
import { answerSlotChat, retrievalControl, retrievalState } from './retrieval.mjs';
import { createMemoryRoutes } from './memory.mjs';
import { createQmcRoutes } from './qmc.mjs';
import { createStepsRoutes } from './steps.mjs';
import { createContinuityRoutes } from './continuity.mjs';
import { createPrismRoutes } from './prism.mjs';
import { createPrismGenerateRoutes } from './prismGenerate.mjs';
import { createTraitsRoutes } from './traits.mjs';
import { imageGenerateAcceptance, imageGenerateCancel, imageGenerateDescriptor, imageGenerateResultBytes, imageGenerateScript } from './imageGenerate.mjs';
import { createAudioBriefRoutes } from './audioBrief.mjs';

export { EMBEDDING_DIMENSION, EMBEDDING_MODEL_ID } from './embedding.mjs';
export const TEST_KEY = 'test-key';

const TERMINAL = new Set(['done', 'failed', 'cancelled', 'requires_action']);
const CORS_HEADERS = 'Authorization, Content-Type, X-Quorvantis-Client-Version';
const ENDPOINTS = [
  'submit', 'stream', 'poll', 'result', 'aux', 'cancel', 'activate', 'list', 'invoke', 'manifest',
  'policy', 'synapse', 'forge', 'check_key', 'chat', ...EMBEDDING_ENDPOINTS,
];

// ---- Deterministic ids -----------------------------------------------------------------------

// xorshift128+: enough to give every reset the same sequence of 32-hex task ids.
function idGenerator(seed) {
  let s0 = BigInt(seed) | 1n;
  let s1 = (BigInt(seed) * 0x9e3779b97f4a7c15n) & 0xffffffffffffffffn;
  const mask = 0xffffffffffffffffn;
  const next = () => {
    let x = s0;
    const y = s1;
    s0 = y;
    x ^= (x << 23n) & mask;
    s1 = x ^ y ^ (x >> 17n) ^ (y >> 26n);
    return (s1 + y) & mask;
  };
  return () => next().toString(16).padStart(16, '0') + next().toString(16).padStart(16, '0');
}

// ---- Default manifest and policy -------------------------------------------------------------

const obj = (properties, required = []) => ({ type: 'object', properties, required, additionalProperties: false });
const text = { type: 'string' };
const int = { type: 'integer' };
const texts = { type: 'array', items: text };
const vaultContext = { type: 'object', properties: { namespace: { type: 'string', enum: ['master', 'sanctum'] } } };

// The capabilities that run on the device, with the argument keys their handlers read. Enricher
// fields (vault_context, revisions, operation) are declared too, as a real manifest does; the
// client strips them before the model sees the tool.
const LOCAL_CAPABILITIES = [
  ['quor.cognitive.recall', 'read', 'Recall', obj({ protocol_version: text, query: text, profiles: texts, limit: int }, ['protocol_version', 'query', 'profiles'])],
  ['quor.vault.list', 'read', 'List vault folder', obj({ directory: text, depth: int, include: text, extensions: texts, sort: text, limit: int, cursor: { type: ['string', 'null'] } })],
  ['quor.vault.read', 'read', 'Read vault file', obj({ path: text, line_start: int, max_lines: int, max_bytes: int }, ['path'])],
  ['quor.vault.write', 'write', 'Write vault note', obj({ path: text, content: text, operation: text, expected_revision: { type: ['string', 'null'] }, vault_context: vaultContext }, ['path', 'content'])],
  ['quor.vault.append', 'write', 'Append to vault note', obj({ path: text, content: text, operation: text, expected_revision: { type: ['string', 'null'] }, vault_context: vaultContext }, ['path', 'content'])],
  ['quor.vault.patch', 'write', 'Patch vault note', obj({ path: text, hunks: { type: 'array', items: { type: 'object' } }, expected_revision: text, vault_context: vaultContext }, ['path', 'hunks'])],
  ['quor.vault.copy', 'write', 'Copy vault entry', obj({ source_path: text, destination_parent: text, expected_source_revision: text, expected_destination_revision: text, conflict_policy: text, vault_context: vaultContext }, ['source_path'])],
  ['quor.vault.create_folder', 'write', 'Create vault folder', obj({ parent_path: text, name: text, conflict_policy: text, vault_context: vaultContext }, ['name'])],
  ['quor.vault.move', 'write', 'Move vault entry', obj({ source_path: text, destination_parent: text, expected_source_revision: text, expected_destination_revision: text, conflict_policy: text, reference_policy: text, vault_context: vaultContext }, ['source_path', 'destination_parent'])],
  ['quor.vault.rename', 'write', 'Rename vault entry', obj({ path: text, new_name: text, expected_source_revision: text, reference_policy: text, vault_context: vaultContext }, ['path', 'new_name'])],
  ['quor.vault.save_audio', 'write', 'Save audio to vault', obj({
    source: { type: 'object' }, display_title: text, conflict_policy: text,
    vault_context: { type: 'object', properties: { namespace: { const: 'master' }, sovereignty_scope: { const: 'cloud_eligible' } } },
  }, ['source'])],
  // The trusted client builds the whole export request (fidelity and context included) from the
  // model's path and format, so the descriptor declares those fields too.
  ['document.export', 'external', 'Export document', obj({ source: { type: 'object' }, format: { type: 'string', enum: ['pdf', 'docx'] }, render: { type: 'object' }, delivery: { type: 'object' }, fidelity: { type: 'object' }, vault_context: { type: 'object' } }, ['source', 'format'])],
  ['quor.project.stamp', 'write', 'Add to project', obj({ project_id: text, rel_paths: texts, via: { type: 'string', enum: ['agent', 'user'] } }, ['project_id', 'rel_paths', 'via'])],
  ['quor.project.unstamp', 'write', 'Remove from project', obj({ project_id: text, rel_paths: texts }, ['project_id', 'rel_paths'])],
  ['quor.project.resolve', 'read', 'Resolve project', obj({ project_id: text }, ['project_id'])],
  ['quor.vault.read_media', 'read', 'Attach vault media', obj({ path: text }, ['path'])],
  ['conduit.context.rehydrate', 'read', 'Rehydrate earlier messages', obj({ locator: { type: 'object' }, artifact_id: text, source_start_ordinal: int, source_end_ordinal: int, atlas_revision: int, indexed_through_ordinal: int }, ['locator'])],
  ['conduit.context.lookup', 'read', 'Look up conversation index', obj({ query: text, kinds: texts, limit: int, cursor: { type: ['string', 'null'] } }, ['query'])],
];

const VAULT_AWARE = (id) => id.startsWith('quor.vault.') || id === 'quor.cognitive.recall' || id === 'document.export';

function descriptor([id, sideEffects, name, inputSchema]) {
  const summary = `${name} (${id})`;
  return {
    id,
    version: '1.0.0',
    kind: 'capability',
    display: { name, summary },
    intent: summary,
    input_schema: inputSchema,
    output_schema: { type: 'object' },
    error_model: { codes: ['InvalidRequest', 'AdapterError'] },
    side_effects: sideEffects,
    vault_aware: VAULT_AWARE(id),
    default_timeout: id === 'quor.cognitive.recall' ? 90 : 30,
    execution_locus: 'client',
    _render: { md: `# ${id}\n\n${summary}\n`, yaml: `id: ${id}\nside_effects: ${sideEffects}\n` },
  };
}

export function defaultManifest() {
  const capabilities = [...LOCAL_CAPABILITIES.map(descriptor), imageGenerateDescriptor()];
  return { capabilities, count: capabilities.length, protocol_version: '1', generated_at: '2026-01-01T00:00:00Z' };
}

export function defaultPolicy() {
  return {
    timeout: { recall_intensive: 90 },
    timeout_unit: 's',
    whitelist: { extensions: ['md', 'pdf', 'png', 'jpg'] },
    embedding: {},
    orchestration: {
      max_steps_hard: 12,
      max_steps_default: 12,
      model_allowlist: ['quor.cognitive.recall', 'quor.vault.list', 'quor.vault.read', 'quor.vault.write', 'quor.vault.append'],
    },
  };
}

// ---- Small helpers ---------------------------------------------------------------------------

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const isoNow = () => new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function parseJson(buffer) {
  if (buffer.length === 0) return undefined;
  try {
    return JSON.parse(buffer.toString('utf8'));
  } catch {
    return Symbol.for('invalid-json');
  }
}

function redactHeaders(headers) {
  const out = { ...headers };
  if (out.authorization !== undefined) {
    out.authorization = out.authorization === `Bearer ${TEST_KEY}` ? 'Bearer <the test key>' : 'Bearer <another key>';
  }
  return out;
}

// The result body of a task and its content type.
function resultPayload(final) {
  if (final.result_base64 !== undefined) {
    return { bytes: Buffer.from(final.result_base64, 'base64'), type: final.content_type ?? 'application/octet-stream' };
  }
  if (final.result_text !== undefined) return { bytes: Buffer.from(final.result_text, 'utf8'), type: final.content_type ?? 'text/plain' };
  if (final.result !== undefined && final.result !== null) {
    return { bytes: Buffer.from(JSON.stringify(final.result), 'utf8'), type: 'application/json' };
  }
  return null;
}

function closingFrameFor(status, errorMessage) {
  if (status === 'cancelled') return { type: 'cancelled' };
  if (status === 'failed') return { type: 'error', code: 'task_failed', message: errorMessage ?? 'task failed' };
  return { type: 'done' };
}

// ---- The service -----------------------------------------------------------------------------

export function createFakeRemote(options = {}) {
  const seed = options.seed ?? 1;
  const state = {};
  const embedding = createEmbeddingRoutes({ send: (...args) => send(...args), fail: (...args) => fail(...args) });
  const memory = createMemoryRoutes();
  const qmc = createQmcRoutes();
  const steps = createStepsRoutes();
  const prism = createPrismRoutes();
  const prismGenerate = createPrismGenerateRoutes();
  const traits = createTraitsRoutes();
  const continuity = createContinuityRoutes();
  const audio = createAudioBriefRoutes(options.audioBriefFile);

  function reset() {
    embedding.reset();
    state.nextId = idGenerator(seed);
    state.tasks = new Map();
    state.order = [];
    state.scripts = [];
    state.overrides = Object.fromEntries(ENDPOINTS.map((name) => [name, []]));
    state.capabilityAnswers = new Map();
    state.manifest = defaultManifest();
    state.policy = defaultPolicy();
    state.log = [];
    state.idempotency = new Map();
    state.retrieval = retrievalState();
    memory.reset();
    qmc.reset();
    steps.reset();
    continuity.reset();
    prism.reset();
    audio.reset();
    prismGenerate.reset();
  }
  reset();

  // ---- Tasks ----

  function takeScript(body) {
    const index = state.scripts.findIndex((script) =>
      (script.name === undefined || script.name === body.name) &&
      (script.step_n === undefined || script.step_n === body.step_n) &&
      (script.nonce === undefined || script.nonce === body.nonce));
    if (index < 0) return null;
    const [script] = state.scripts.splice(index, 1);
    return script;
  }

  function defaultScript(name) {
    if (name !== 'chat.turn') return { frames: [], final: { status: 'done', result: {} } };
    return { frames: [{ frame: { type: 'text', content: 'Hello from the fake service.' } }], final: { status: 'done' } };
  }

  function recordFrame(task, frame) {
    const stored = { ...frame };
    if (!('seq' in frame)) {
      task.lastSeq += 1;
      stored.seq = task.lastSeq;
    } else if (typeof frame.seq === 'number') {
      task.lastSeq = Math.max(task.lastSeq, frame.seq);
    } else {
      delete stored.seq; // `seq: null` asks for a frame without a number
    }
    task.frames.push(stored);
    task.updated_at = isoNow();
    for (const listener of [...task.listeners]) listener(stored);
    return stored;
  }

  function settle(task, final) {
    if (TERMINAL.has(task.status)) return;
    const status = final.status ?? 'done';
    task.error_message = final.error_message ?? null;
    task.result_ref = final.result_ref ?? null;
    if (final.title_watch !== undefined) task.title_watch = final.title_watch;
    let payload = resultPayload(final);
    if (payload === null && task.name === 'chat.turn' && (status === 'done' || status === 'requires_action')) {
      const streamed = task.frames.filter((f) => f.type === 'text').map((f) => f.content).join('');
      payload = resultPayload({ result: { outcome: 'completed', response_text: streamed, tool_requests: [] } });
    }
    if (payload !== null) {
      task.result = payload;
      task.resultState = 'kept';
      if (task.result_ref === null && status !== 'failed') task.result_ref = `result:${task.task_id}`;
    }
    for (const [name, aux] of Object.entries(final.aux ?? {})) {
      task.aux.set(name, { ...resultPayload(aux), state: 'kept' });
    }
    task.status = status;
    const closing = final.closing_frame === undefined ? closingFrameFor(status, task.error_message) : final.closing_frame;
    if (closing !== null) recordFrame(task, closing);
    else task.updated_at = isoNow();
    for (const end of [...task.enders]) end();
  }

  async function play(task) {
    for (const entry of task.script.frames ?? []) {
      if (entry.delay_ms) await sleep(entry.delay_ms);
      if (entry.wait) await entry.wait; // a frame a control route lets go
      if (TERMINAL.has(task.status)) return;
      if (entry.drop_stream) {
        for (const drop of [...task.droppers]) drop();
        continue;
      }
      // Auxiliary files a frame announces are there when the frame is.
      for (const [name, aux] of Object.entries(entry.aux ?? {})) task.aux.set(name, { ...resultPayload(aux), state: 'kept' });
      recordFrame(task, entry.frame);
    }
    if (task.script.final?.delay_ms) await sleep(task.script.final.delay_ms);
    if (task.script.final?.hold) return; // finished later through the control route
    settle(task, task.script.final ?? { status: 'done' });
  }

  function submit(body) {
    if (body.nonce !== undefined && body.nonce !== null) {
      const key = JSON.stringify([body.name, body.run_id ?? null, body.step_n ?? null, body.nonce]);
      const existing = state.idempotency.get(key);
      if (existing) return { task_id: existing, status: 'pending', idempotent_hit: true };
      const taskId = createTask(body);
      state.idempotency.set(key, taskId);
      return { task_id: taskId, status: 'pending', idempotent_hit: false };
    }
    return { task_id: createTask(body), status: 'pending', idempotent_hit: false };
  }

  function createTask(body) {
    const taskId = state.nextId();
    const queued = takeScript(body);
    const script =
      imageGenerateScript(body, queued) ??
      queued ??
      traits.blackHoleScript(body) ??
      prismGenerate.script(body) ??
      steps.script(body) ??
      continuity.script(body) ??
      audio.script(body) ??
      defaultScript(body.name);
    const now = isoNow();
    const task = {
      task_id: taskId,
      name: body.name,
      body,
      script,
      status: 'running',
      frames: [],
      lastSeq: 0,
      result: null,
      resultState: 'none',
      result_ref: null,
      error_message: null,
      title_watch: null,
      aux: new Map(),
      created_at: now,
      updated_at: now,
      listeners: new Set(),
      enders: new Set(),
      droppers: new Set(),
      streamAttempts: 0,
      overrides: { poll: [...(script.poll ?? [])], result: [...(script.result ?? [])], stream: [...(script.stream_answers ?? [])] },
    };
    state.tasks.set(taskId, task);
    state.order.push(taskId);
    play(task);
    return taskId;
  }

  function titleWatch(task) {
    if (task.name !== 'chat.turn') return null;
    if (task.title_watch) return task.title_watch;
    const expires = new Date(Date.parse(task.created_at) + 3600_000).toISOString().replace(/\.\d{3}Z$/, 'Z');
    return { status: TERMINAL.has(task.status) ? 'closed' : 'ready', expires_at: expires };
  }

  function snapshot(task, sinceSeq) {
    return {
      task_id: task.task_id,
      status: task.status,
      history: task.frames.filter((frame) => frame.seq === undefined || frame.seq > sinceSeq),
      result_ref: task.result_ref,
      error_message: task.error_message,
      progress: task.script.progress?.(task) ?? { step_n: task.body.step_n ?? 1, total_steps: task.script.total_steps ?? 1 },
      title_watch: titleWatch(task),
    };
  }

  // ---- HTTP ----

  function send(res, status, body, headers = {}) {
    if (res.headersSent || res.destroyed) return;
    const bytes = Buffer.isBuffer(body) ? body : Buffer.from(JSON.stringify(body ?? null), 'utf8');
    res.writeHead(status, {
      'Content-Type': Buffer.isBuffer(body) ? headers['Content-Type'] ?? 'application/octet-stream' : 'application/json',
      'Content-Length': bytes.length,
      ...res.corsHeaders,
      ...headers,
    });
    res.end(bytes);
  }

  const fail = (res, status, code, message, extra = {}) => send(res, status, { code, message, ...extra });

  // An override queued for this endpoint (globally or on the task) answers instead of the
  // service: a status and body, after a delay, or never (hang).
  async function answerOverride(res, queue) {
    const override = queue.shift();
    if (!override) return false;
    if (override.delay_ms) await sleep(override.delay_ms);
    if (override.hang) return true;
    if (override.pass) return false;
    if (override.destroy) {
      res.destroy();
      return true;
    }
    send(res, override.status ?? 200, override.body ?? null, override.headers ?? {});
    return true;
  }

  async function handleStream(req, res, task, sinceSeq) {
    task.streamAttempts += 1;
    const streamScript = task.script.stream ?? {};
    if (streamScript.status !== undefined && task.streamAttempts === 1) {
      return fail(res, streamScript.status, 'STREAM_REFUSED', 'stream refused');
    }
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', ...res.corsHeaders });
    const dropAfter = task.streamAttempts === 1 ? streamScript.drop_after : undefined;
    const duplicates = new Set(task.streamAttempts === 1 ? streamScript.duplicate ?? [] : []);
    let sent = 0;
    let open = true;
    const close = (destroy) => {
      if (!open) return;
      open = false;
      task.listeners.delete(write);
      task.enders.delete(end);
      task.droppers.delete(drop);
      // A drop flushes what was written and closes the connection without ending the chunked
      // body, as a broken connection does.
      if (destroy) res.socket?.end();
      else res.end();
    };
    const emit = (frame) => {
      res.write(`data: ${JSON.stringify(frame)}\n\n`);
      sent += 1;
      if (dropAfter !== undefined && sent >= dropAfter) {
        close(true);
        return false;
      }
      return true;
    };
    const write = (frame) => {
      if (!open) return;
      if (!emit(frame)) return;
      if (frame.seq !== undefined && duplicates.has(frame.seq)) {
        duplicates.delete(frame.seq);
        if (!emit(frame)) return;
      }
      if (['done', 'error', 'cancelled'].includes(frame.type) && TERMINAL.has(task.status)) close(false);
    };
    const end = () => close(false);
    const drop = () => close(true);
    res.on('close', () => close(false));
    for (const frame of task.frames) {
      if (frame.seq !== undefined && frame.seq <= sinceSeq) continue;
      write(frame);
      if (!open) return undefined;
    }
    if (TERMINAL.has(task.status)) return close(false);
    task.listeners.add(write);
    task.enders.add(end);
    task.droppers.add(drop);
    return undefined;
  }

  function fetchStored(res, stored, keep, what) {
    if (!stored || stored.state === 'none' || stored.bytes === undefined) return fail(res, 404, 'RESULT_EXPIRED', `${what} not available`);
    if (stored.state === 'consumed') return fail(res, 410, 'RESULT_CONSUMED', `${what} already consumed`);
    if (!keep) stored.state = 'consumed';
    return send(res, 200, stored.bytes, { 'Content-Type': stored.type });
  }

  function listTasks(query) {
    const limit = Math.min(100, Math.max(1, Number.parseInt(query.get('limit') ?? '100', 10) || 100));
    const start = Number.parseInt(query.get('cursor') ?? '0', 10) || 0;
    const ids = [...state.order].reverse();
    const items = ids.slice(start, start + limit).map((id) => {
      const task = state.tasks.get(id);
      const runId = task.body.run_id;
      return {
        run_id: runId ?? `task:${id}`,
        capability_name: task.name,
        execution_locus: 'server',
        run_kind: runId ? 'orchestration' : 'single',
        status: task.status === 'requires_action' ? 'partial' : task.status,
        current_step: task.body.step_n ?? 0,
        total_steps: task.script.total_steps ?? 0,
        created_at: task.created_at,
        updated_at: task.updated_at,
        error_type: task.status === 'failed' ? 'task_failed' : null,
        vault_namespace: task.body.namespace ?? 'master',
      };
    });
    return { items, next_cursor: start + limit < ids.length ? String(start + limit) : null };
  }

  // Changes a task from outside, as the service would while the app is closed.
  function changeTask(task, change) {
    for (const frame of change.frames ?? []) recordFrame(task, frame);
    if (change.title_watch !== undefined) task.title_watch = change.title_watch;
    if (change.final) {
      settle(task, change.final);
    } else {
      if (change.status !== undefined) task.status = change.status;
      if (change.result_ref !== undefined) task.result_ref = change.result_ref;
      if (change.error_message !== undefined) task.error_message = change.error_message;
      const payload = resultPayload(change);
      if (payload) {
        task.result = payload;
        task.resultState = 'kept';
      }
      if (change.result_state !== undefined) task.resultState = change.result_state;
      task.updated_at = isoNow();
    }
  }

  async function control(req, res, path, body) {
    const route = path.slice('/__fake/'.length);
    if (route === 'reset' && req.method === 'POST') {
      reset();
      return send(res, 200, { ok: true });
    }
    if (route === 'log' && req.method === 'GET') return send(res, 200, state.log);
    const queuedSlots = retrievalControl(req, route, body, state.retrieval);
    if (queuedSlots) return send(res, 200, queuedSlots);
    if (route === 'script' && req.method === 'POST') {
      for (const script of body?.tasks ?? []) state.scripts.push(script);
      for (const [endpoint, answers] of Object.entries(body?.endpoints ?? {})) {
        if (!state.overrides[endpoint]) return fail(res, 400, 'UNKNOWN_ENDPOINT', endpoint);
        state.overrides[endpoint].push(...answers);
      }
      for (const [id, envelope] of Object.entries(body?.capabilities ?? {})) state.capabilityAnswers.set(id, envelope);
      return send(res, 200, { ok: true, queued: state.scripts.length });
    }
    if (route === 'manifest' && req.method === 'POST') {
      state.manifest = body;
      return send(res, 200, { ok: true });
    }
    if (route === 'policy' && req.method === 'POST') {
      state.policy = body;
      return send(res, 200, { ok: true });
    }
    if (embedding.control(req, res, route, body)) return undefined;
    if (route === 'tasks' && req.method === 'GET') {
      return send(res, 200, state.order.map((id) => snapshot(state.tasks.get(id), 0)));
    }
    const taskMatch = /^task\/([0-9a-f]+)$/.exec(route);
    if (taskMatch) {
      const task = state.tasks.get(taskMatch[1]);
      if (!task) return fail(res, 404, 'TASK_NOT_FOUND', 'no such task');
      if (req.method === 'POST') changeTask(task, body ?? {});
      return send(res, 200, { ...snapshot(task, 0), result_state: task.resultState, submit: task.body });
    }
    if (memory.control(req, route, body, (status, answer) => send(res, status, answer))) return undefined;
    const answered = (status, answer) => {
      // Held maintenance tasks end with what their delivery is now.
      if (status === 200 && body?.release === true) {
        for (const task of state.tasks.values()) {
          const final = continuity.heldFinal(task);
          if (final && !TERMINAL.has(task.status)) settle(task, final);
        }
      }
      send(res, status, answer);
    };
    if (continuity.control(req, route, body, answered)) return undefined;
    const releaseAudio = (status, answer) => {
      for (const task of body?.release === true ? state.tasks.values() : []) {
        const final = audio.heldFinal(task);
        if (final && !TERMINAL.has(task.status)) settle(task, final);
      }
      send(res, status, answer);
    };
    if (audio.control(req, route, body, releaseAudio)) return undefined;
    if (qmc.control(req, route, body, (status, answer) => send(res, status, answer))) return undefined;
    if (steps.control(req, route, body, (status, answer) => send(res, status, answer))) return undefined;
    if (prism.control(req, res, route, body, (status, answer) => send(res, status, answer))) return undefined;
    const settleHeld = () => {
      const held = [...state.tasks.values()].filter((task) => task.name === 'prism.generate' && !TERMINAL.has(task.status) && task.script.final?.hold);
      for (const task of held) settle(task, { ...task.script.final, hold: undefined });
      return held.length;
    };
    if (prismGenerate.control(req, res, route, body, (status, answer) => send(res, status, answer), settleHeld)) return undefined;
    return fail(res, 404, 'NOT_FOUND', `no control route ${route}`);
  }

  async function api(req, res, path, query, body) {
    const route = (name) => answerOverride(res, state.overrides[name]);
    if (req.method === 'POST' && path === '/api/task/submit-async') {
      if (await route('submit')) return undefined;
      if (!body || typeof body !== 'object' || typeof body.name !== 'string') return fail(res, 400, 'INVALID_REQUEST', 'name is required');
      const answer = submit(body);
      if (body.name === 'image.generate') answer.acceptance = imageGenerateAcceptance();
      return send(res, 200, answer);
    }
    if (req.method === 'GET' && path === '/api/task/list') {
      if (await route('list')) return undefined;
      return send(res, 200, listTasks(query));
    }
    const taskRoute = /^\/api\/task\/([^/]+)\/([a-z-]+)(?:\/(.+))?$/.exec(path);
    if (taskRoute) {
      const [, rawId, action, auxName] = taskRoute;
      const task = state.tasks.get(decodeURIComponent(rawId));
      const sinceSeq = Number.parseInt(query.get('since_seq') ?? '0', 10) || 0;
      const keep = query.get('keep') === '1';
      const endpoint = { stream: 'stream', poll: 'poll', 'result-bytes': 'result', aux: 'aux', cancel: 'cancel', 'context-atlas-activate': 'activate' }[action];
      if (endpoint && (await route(endpoint))) return undefined;
      if (task) {
        const own = { stream: task.overrides.stream, poll: task.overrides.poll, result: task.overrides.result }[endpoint];
        if (own && (await answerOverride(res, own))) return undefined;
      }
      if (!task) return fail(res, 404, 'TASK_NOT_FOUND', 'no such task');
      if (req.method === 'GET' && action === 'stream') return handleStream(req, res, task, sinceSeq);
      if (req.method === 'GET' && action === 'poll') return send(res, 200, snapshot(task, sinceSeq));
      if (req.method === 'GET' && action === 'result-bytes') {
        if (imageGenerateResultBytes(task, res)) return undefined;
        const stored = task.result ? { ...task.result, state: task.resultState } : null;
        const answer = fetchStored(res, stored, keep, 'result');
        if (stored && stored.state !== task.resultState) task.resultState = stored.state;
        return answer;
      }
      if (req.method === 'GET' && action === 'aux' && auxName) return fetchStored(res, task.aux.get(decodeURIComponent(auxName)), keep, 'aux file');
      if (req.method === 'POST' && action === 'cancel') {
        // Tasks live in their namespace: a cancel that names another one does not find the task.
        const namespace = query.get('namespace');
        if (namespace !== null && namespace !== (task.body.namespace ?? 'master')) return fail(res, 404, 'TASK_NOT_FOUND', `no such task in namespace ${namespace}`);
        if (!TERMINAL.has(task.status) && !imageGenerateCancel(task, settle)) settle(task, { status: 'cancelled' });
        return send(res, 200, { task_id: task.task_id, status: 'cancelled' });
      }
      if (req.method === 'POST' && action === 'context-atlas-activate') {
        return send(res, 200, {
          schema: 'quorvantis.conduit.context-atlas-activation-committed/v1',
          delivery_id: body?.delivery_id,
          content_sha256: body?.content_sha256,
          activation_ack_sha256: body?.activation_ack_sha256,
          billing_receipt_ref: `billing_rcpt:${createHash('sha256').update(String(body?.delivery_id)).digest('hex')}`,
          user_credit_micros_debited: 0,
          committed_at: '2026-01-01T00:00:00Z',
        });
      }
      return fail(res, 405, 'METHOD_NOT_ALLOWED', `${req.method} ${action}`);
    }
    if (req.method === 'POST' && path === '/api/capability/invoke') {
      if (await route('invoke')) return undefined;
      const answer = state.capabilityAnswers.get(body?.capability_id);
      return send(res, 200, answer ?? { status: 'ok', output: { echo: body?.arguments ?? null }, error: null, semantic_note: null, telemetry_ref: null });
    }
    if (req.method === 'GET' && path === '/api/foundry/manifest') {
      if (await route('manifest')) return undefined;
      return send(res, 200, state.manifest);
    }
    if (req.method === 'GET' && path === '/api/foundry/policy') {
      if (await route('policy')) return undefined;
      return send(res, 200, state.policy);
    }
    if (path.startsWith('/api/embedding/') && (await embedding.api(req, res, path, body, route))) return undefined;
    if (req.method === 'POST' && path === '/synapse') {
      if (await route('synapse')) return undefined;
      return send(res, 200, { status: 'success', result: `[${body?.action ?? 'refine'}] ${body?.content ?? ''}` });
    }
    if (req.method === 'POST' && path === '/gamma/forge') {
      if (await route('forge')) return undefined;
      if (prismGenerate.api(req, path, body, (status, answer) => send(res, status, answer))) return undefined;
      return send(res, 200, { gamma_url: 'https://gamma.invalid/deck/fake' });
    }
    if (req.method === 'POST' && path === '/check_key') {
      if (await route('check_key')) return undefined;
      return send(res, 200, { status: 'valid' });
    }
    if (req.method === 'POST' && path === '/chat') {
      if (await route('chat')) return undefined;
      if (answerSlotChat(req, res, path, body, state.retrieval)) return undefined;
      res.writeHead(200, { 'Content-Type': 'text/event-stream', ...res.corsHeaders });
      res.write(`data: ${JSON.stringify({ type: 'text', content: 'Hello from the fake service.' })}\n\n`);
      res.end('data: [DONE]\n\n');
      return undefined;
    }
    if (memory.api(req, path, query, body, (status, answer) => send(res, status, answer))) return undefined;
    if (qmc.api(req, path, query, body, (status, answer) => send(res, status, answer))) return undefined;
    if (steps.api(req, path, query, body, (status, answer) => send(res, status, answer))) return undefined;
    if (prism.api(req, res, path, query, body, (status, answer) => send(res, status, answer))) return undefined;
    if (prismGenerate.api(req, path, body, (status, answer) => send(res, status, answer))) return undefined;
    return fail(res, 404, 'NOT_FOUND', `no route ${req.method} ${path}`);
  }

  async function handle(req, res) {
    // A base address ending in "/" makes clients ask for "//api/…"; answer it all the same. (The
    // URL parser would read "//api" as a host, so the path is collapsed first.)
    const url = new URL(req.url.replace(/^\/{2,}/, '/'), 'http://127.0.0.1');
    const path = url.pathname;
    const origin = req.headers.origin;
    res.corsHeaders = origin
      ? { 'Access-Control-Allow-Origin': origin, 'Access-Control-Allow-Headers': CORS_HEADERS, 'Access-Control-Allow-Methods': 'GET, POST, OPTIONS', Vary: 'Origin' }
      : {};
    if (req.method === 'OPTIONS') {
      res.writeHead(204, { ...res.corsHeaders, 'Access-Control-Max-Age': '600' });
      return res.end();
    }
    const raw = await readBody(req);
    const body = parseJson(raw);
    if (path.startsWith('/__fake/')) return control(req, res, path, body);
    state.log.push({
      method: req.method,
      path,
      query: Object.fromEntries(url.searchParams),
      headers: redactHeaders(req.headers),
      body: raw.toString('utf8'),
    });
    if (req.headers.authorization !== `Bearer ${TEST_KEY}`) return fail(res, 401, 'INVALID_KEY', 'Invalid API Key.');
    if (body === Symbol.for('invalid-json')) return fail(res, 400, 'INVALID_JSON', 'request body is not JSON');
    return api(req, res, path, url.searchParams, body);
  }

  const server = createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) fail(res, 500, 'FAKE_FAILURE', String(error?.stack ?? error));
      else res.destroy();
    });
  });

  return {
    server,
    state,
    reset,
    // Listens on loopback only and resolves to the base address, without a trailing "/".
    listen(port = 0) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`));
      });
    },
    close() {
      return new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      });
    },
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const at = process.argv.indexOf('--port');
  const port = at >= 0 ? Number.parseInt(process.argv[at + 1], 10) : 0;
  const briefAt = process.argv.indexOf('--audio-brief');
  const fake = createFakeRemote(briefAt >= 0 ? { audioBriefFile: process.argv[briefAt + 1] } : {});
  const address = await fake.listen(Number.isFinite(port) ? port : 0);
  process.stdout.write(`${address}\n`);
  const stop = () => fake.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
