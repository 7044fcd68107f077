// The fake remote service answers as the service's contract says, so that tests built on it
// fail for the client's faults and not for the fake's.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { after, before, beforeEach, describe, test } from 'node:test';

import { canonicalJson, entryIdOf, messagesSha256, segmentIdOf, sha256 } from './continuity.mjs';
import { TEST_KEY, createFakeRemote } from './server.mjs';

const fake = createFakeRemote();
let base;

before(async () => {
  base = await fake.listen(0);
});
after(() => fake.close());
beforeEach(() => fetch(`${base}/__fake/reset`, { method: 'POST' }));

const auth = { Authorization: `Bearer ${TEST_KEY}` };
const json = (body) => ({ method: 'POST', headers: { ...auth, 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
const script = (body) => fetch(`${base}/__fake/script`, { method: 'POST', body: JSON.stringify(body) });
const submit = async (body) => (await fetch(`${base}/api/task/submit-async`, json(body))).json();
const poll = async (id, since = 0) => (await fetch(`${base}/api/task/${id}/poll${since ? `?since_seq=${since}` : ''}`, { headers: auth })).json();

async function settled(id) {
  for (;;) {
    const snapshot = await poll(id);
    if (['done', 'failed', 'cancelled', 'requires_action'].includes(snapshot.status)) return snapshot;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

// Reads an event stream to its end, keeping each "data: " event as parsed JSON; a dropped
// connection ends the list with the marker "dropped".
async function readStream(id, since = 0) {
  const res = await fetch(`${base}/api/task/${id}/stream${since ? `?since_seq=${since}` : ''}`, { headers: auth });
  if (!res.ok) return { status: res.status, events: [] };
  const events = [];
  const decoder = new TextDecoder();
  let buffer = '';
  try {
    for await (const chunk of res.body) {
      buffer += decoder.decode(chunk, { stream: true });
      let split;
      while ((split = buffer.indexOf('\n\n')) >= 0) {
        const event = buffer.slice(0, split);
        buffer = buffer.slice(split + 2);
        assert.ok(event.startsWith('data: '), event);
        events.push(JSON.parse(event.slice(6)));
      }
    }
  } catch {
    events.push('dropped');
  }
  return { status: res.status, events };
}

describe('keys and routes', () => {
  test('a wrong or missing key answers 401 with the invalid-key body, and is logged redacted', async () => {
    for (const headers of [{}, { Authorization: 'Bearer nope' }]) {
      const res = await fetch(`${base}/api/foundry/policy`, { headers });
      assert.equal(res.status, 401);
      assert.deepEqual(await res.json(), { code: 'INVALID_KEY', message: 'Invalid API Key.' });
    }
    await fetch(`${base}/api/foundry/policy`, { headers: auth });
    const log = await (await fetch(`${base}/__fake/log`)).json();
    assert.deepEqual(log.map((entry) => entry.headers.authorization), [undefined, 'Bearer <another key>', 'Bearer <the test key>']);
    assert.ok(!JSON.stringify(log).includes(TEST_KEY));
  });

  test('preflights allow the page origin and the client headers', async () => {
    const res = await fetch(`${base}/api/task/submit-async`, { method: 'OPTIONS', headers: { Origin: 'quorvantis://app' } });
    assert.equal(res.status, 204);
    assert.equal(res.headers.get('access-control-allow-origin'), 'quorvantis://app');
    assert.match(res.headers.get('access-control-allow-headers'), /X-Quorvantis-Client-Version/);
  });

  test('a doubled leading slash reaches the same route', async () => {
    const res = await fetch(`${base}//api/foundry/policy`, { headers: auth });
    assert.equal(res.status, 200);
    assert.deepEqual((await res.json()).timeout, { recall_intensive: 90 });
  });

  test('the manifest offers the local capabilities on the client, vault ones vault-aware', async () => {
    const manifest = await (await fetch(`${base}/api/foundry/manifest`, { headers: auth })).json();
    // The 18 local capabilities run on the client; image generation is the service's own.
    assert.equal(manifest.count, 19);
    assert.equal(manifest.capabilities.length, 19);
    for (const capability of manifest.capabilities) {
      assert.equal(capability.execution_locus, capability.id === 'image.generate' ? 'server' : 'client', capability.id);
      assert.ok(['none', 'read', 'write', 'external'].includes(capability.side_effects));
      if (capability.id.startsWith('quor.vault.')) assert.equal(capability.vault_aware, true, capability.id);
    }
    const byId = Object.fromEntries(manifest.capabilities.map((c) => [c.id, c]));
    assert.ok(byId['quor.project.stamp'].input_schema.properties.via.enum.includes('agent'));
    const audio = byId['quor.vault.save_audio'].input_schema.properties.vault_context.properties;
    assert.ok('const' in audio.namespace && 'const' in audio.sovereignty_scope);
    // The export request the client builds must pass the descriptor's closed schema.
    assert.ok(['fidelity', 'vault_context'].every((key) => key in byId['document.export'].input_schema.properties));
  });

  test('the legacy chat route streams a text frame, then the end marker', async () => {
    const res = await fetch(`${base}/chat`, json({ message: 'hi' }));
    assert.equal(res.headers.get('content-type'), 'text/event-stream');
    const lines = (await res.text()).split('\n').filter((line) => line !== '');
    assert.deepEqual(lines, [`data: ${JSON.stringify({ type: 'text', content: 'Hello from the fake service.' })}`, 'data: [DONE]']);
  });

  test('query embeddings are deterministic and of one dimension', async () => {
    const embed = async (textValue) => (await fetch(`${base}/api/embedding/embed_text`, json({ text: textValue, purpose: 'query', embedding_event_id: 'e' }))).json();
    const [a, b, c] = [await embed('alpha beta'), await embed('alpha beta'), await embed('gamma')];
    assert.deepEqual(a, b);
    assert.equal(a.vector.length, c.vector.length);
    assert.notDeepEqual(a.vector, c.vector);
  });
});

describe('tasks', () => {
  test('ids come from the seeded generator: the same after every reset', async () => {
    const first = (await submit({ name: 'chat.turn', params: {} })).task_id;
    await fetch(`${base}/__fake/reset`, { method: 'POST' });
    const again = (await submit({ name: 'chat.turn', params: {} })).task_id;
    assert.match(first, /^[0-9a-f]{32}$/);
    assert.equal(first, again);
  });

  test('a repeated submit with the same nonce answers the same task', async () => {
    const body = { name: 'chat.turn', params: {}, run_id: 'r'.repeat(32), step_n: 1, nonce: 'context-state-expired-1' };
    const first = await submit(body);
    const second = await submit(body);
    const other = await submit({ ...body, step_n: 2 });
    assert.deepEqual([first.idempotent_hit, second.idempotent_hit, other.idempotent_hit], [false, true, false]);
    assert.equal(first.task_id, second.task_id);
    assert.notEqual(first.task_id, other.task_id);
  });

  test('scripted frames: a repeated frame, a drop, then the poll holds every frame and the answer', async () => {
    await script({
      tasks: [{
        name: 'chat.turn',
        frames: [
          { frame: { type: 'text', content: 'Hel' } },
          { frame: { type: 'text', content: 'lo' } },
          { delay_ms: 60, frame: { type: 'text', content: '!' } },
          { frame: { seq: null, type: 'status', phase: 'routing', content: 'x' } },
        ],
        stream: { duplicate: [1], drop_after: 3 },
        final: { status: 'done', delay_ms: 20 },
      }],
    });
    const { task_id: id } = await submit({ name: 'chat.turn', params: {} });
    const streamed = await readStream(id);
    assert.deepEqual(streamed.events.slice(0, 3).map((e) => [e.seq, e.content]), [[1, 'Hel'], [1, 'Hel'], [2, 'lo']]);
    const snapshot = await settled(id);
    assert.deepEqual(snapshot.history.map((f) => f.seq ?? null), [1, 2, 3, null, 4]);
    assert.equal(snapshot.history.at(-1).type, 'done');
    assert.deepEqual((await poll(id, 2)).history.map((f) => f.seq ?? null), [3, null, 4]);
    assert.deepEqual(Object.keys(snapshot).sort(), ['error_message', 'history', 'progress', 'result_ref', 'status', 'task_id', 'title_watch']);
    assert.equal(snapshot.title_watch.status, 'closed');

    // A second stream replays above since_seq and closes, the task being over.
    const replay = await readStream(id, 2);
    assert.deepEqual(replay.events.map((e) => e.seq ?? null), [3, null, 4]);

    const result = await fetch(`${base}/api/task/${id}/result-bytes?keep=1`, { headers: auth });
    assert.deepEqual(await result.json(), { outcome: 'completed', response_text: 'Hello!', tool_requests: [] });
  });

  test('kept results: fetch keeps, consume once, then gone; none yet is expired', async () => {
    await script({ tasks: [{ name: 'chat.turn', frames: [], final: { hold: true } }] });
    const { task_id: id } = await submit({ name: 'chat.turn', params: {} });
    const get = (query) => fetch(`${base}/api/task/${id}/result-bytes${query}`, { headers: auth });
    const none = await get('?keep=1');
    assert.equal(none.status, 404);
    assert.equal((await none.json()).code, 'RESULT_EXPIRED');
    await fetch(`${base}/__fake/task/${id}`, { method: 'POST', body: JSON.stringify({ final: { status: 'failed', error_message: 'boom', result_ref: 'r1', result: { outcome: 'completed', response_text: 'partial', tool_requests: [] } } }) });
    assert.equal((await get('?keep=1')).status, 200);
    assert.equal((await get('?keep=1')).status, 200);
    assert.equal((await get('')).status, 200);
    const gone = await get('');
    assert.equal(gone.status, 410);
    assert.equal((await gone.json()).code, 'RESULT_CONSUMED');
    const snapshot = await poll(id);
    assert.deepEqual([snapshot.status, snapshot.result_ref, snapshot.error_message], ['failed', 'r1', 'boom']);
  });

  test('per-endpoint answers come first, in order, then the service answers again', async () => {
    await script({ endpoints: { submit: [{ status: 500, body: { error: 'E_X', message: 'boom' } }] } });
    const refused = await fetch(`${base}/api/task/submit-async`, json({ name: 'chat.turn', params: {} }));
    assert.equal(refused.status, 500);
    assert.deepEqual(await refused.json(), { error: 'E_X', message: 'boom' });
    assert.equal((await fetch(`${base}/api/task/submit-async`, json({ name: 'chat.turn', params: {} }))).status, 200);
  });

  test('a task-scoped poll answer, then the real snapshot', async () => {
    await script({ tasks: [{ name: 'chat.turn', poll: [{ status: 404, body: { code: 'TASK_NOT_FOUND', message: 'gone' } }] }] });
    const { task_id: id } = await submit({ name: 'chat.turn', params: {} });
    const first = await fetch(`${base}/api/task/${id}/poll`, { headers: auth });
    assert.equal(first.status, 404);
    assert.equal((await settled(id)).status, 'done');
  });

  test('cancel ends an open stream with a cancelled frame and answers the task id', async () => {
    await script({ tasks: [{ name: 'audio.brief', frames: [], final: { hold: true } }] });
    const { task_id: id } = await submit({ name: 'audio.brief', params: {}, namespace: 'master' });
    const reading = readStream(id);
    await new Promise((resolve) => setTimeout(resolve, 20));
    const cancel = await fetch(`${base}/api/task/${id}/cancel?namespace=master`, { method: 'POST', headers: auth });
    assert.deepEqual(await cancel.json(), { task_id: id, status: 'cancelled' });
    const { events } = await reading;
    assert.equal(events.at(-1).type, 'cancelled');
  });

  test('the task list has exactly the item keys, a waiting task listed as partial, and pages', async () => {
    await script({ tasks: [{ name: 'chat.turn', final: { status: 'requires_action' } }] });
    const waiting = (await submit({ name: 'chat.turn', params: {}, run_id: 'a'.repeat(32), step_n: 1 })).task_id;
    await settled(waiting);
    await submit({ name: 'conduit.context.index', params: {}, namespace: 'sanctum' });
    const page = await (await fetch(`${base}/api/task/list?limit=1`, { headers: auth })).json();
    assert.deepEqual(Object.keys(page).sort(), ['items', 'next_cursor']);
    assert.equal(page.items.length, 1);
    assert.equal(page.items[0].vault_namespace, 'sanctum');
    assert.equal(page.items[0].run_kind, 'single');
    assert.deepEqual(Object.keys(page.items[0]).sort(), [
      'capability_name', 'created_at', 'current_step', 'error_type', 'execution_locus', 'run_id', 'run_kind',
      'status', 'total_steps', 'updated_at', 'vault_namespace',
    ]);
    const next = await (await fetch(`${base}/api/task/list?limit=1&cursor=${page.next_cursor}`, { headers: auth })).json();
    assert.equal(next.items[0].status, 'partial');
    assert.equal(next.items[0].run_kind, 'orchestration');
    assert.equal(next.next_cursor, null);
  });
});

describe('embeddings', () => {
  const embedText = async (textValue) => (await fetch(`${base}/api/embedding/embed_text`, json({ text: textValue, purpose: 'document', embedding_event_id: 'e' }))).json();
  const cosine = (a, b) => a.reduce((sum, value, at) => sum + value * b[at], 0);
  const length = (vector) => Math.hypot(...vector);

  test('a text vector is a unit-length bag of its words: front matter, case and word order do not count', async () => {
    const note = await embedText('---\nid: crys-1\ntitle: other words\n---\nThe Harbour opens in spring.');
    const shuffled = await embedText('spring in opens harbour the');
    assert.equal(note.vector.length, 256);
    assert.ok(Math.abs(length(note.vector) - 1) < 1e-5);
    assert.ok(cosine(note.vector, shuffled.vector) > 0.9999);
    const query = await embedText('harbour');
    const unrelated = await embedText('quarterly budget review');
    assert.ok(cosine(note.vector, query.vector) > cosine(note.vector, unrelated.vector));
  });

  test('each CJK character is a word of its own', async () => {
    const [whole, apart] = [await embedText('東京の港'), await embedText('港 の 東 京')];
    assert.ok(cosine(whole.vector, apart.vector) > 0.9999);
  });

  test('binary routes answer from the bytes; paged PDF, audio and video answer two chunks', async () => {
    const content = (text) => Buffer.from(text).toString('base64');
    const post = async (route, body) => (await fetch(`${base}/api/embedding/${route}`, json({ embedding_event_id: 'e', ...body }))).json();
    const [a, again, b] = [await post('embed_image', { content_base64: content('png-a'), mime_type: 'image/png' }), await post('embed_image', { content_base64: content('png-a'), mime_type: 'image/png' }), await post('embed_image', { content_base64: content('png-b'), mime_type: 'image/png' })];
    assert.deepEqual(a.vector, again.vector);
    assert.notDeepEqual(a.vector, b.vector);
    const strip = (chunks) => chunks.map(({ vector, ...rest }) => ({ ...rest, dimension: vector.length }));
    assert.deepEqual(strip((await post('embed_pdf_paged', { content_base64: content('%PDF') })).chunks), [{ page: 1, dimension: 256 }, { page: 2, dimension: 256 }]);
    assert.deepEqual(strip((await post('embed_audio', { content_base64: content('RIFF'), mime_type: 'audio/wav' })).chunks), [
      { start_ms: 0, end_ms: 60000, dimension: 256 },
      { start_ms: 60000, end_ms: 120000, dimension: 256 },
    ]);
    assert.deepEqual(strip((await post('embed_video', { content_base64: content('mp4'), mime_type: 'video/mp4' })).chunks), [
      { start_ms: 0, end_ms: 60000, kind: 'frame', ts_ms: 0, dimension: 256 },
      { start_ms: 60000, end_ms: 120000, kind: 'frame', ts_ms: 60000, dimension: 256 },
    ]);
  });

  test('a rule refuses a text holding its phrase with its status; others still embed; queues are per route', async () => {
    await fetch(`${base}/__fake/embedding-rules`, { method: 'POST', body: JSON.stringify({ rules: [{ holds: 'forbidden', status: 413, body: { error: 'too large', reject_reason: 'size_cap_exceeded' } }] }) });
    const refused = await fetch(`${base}/api/embedding/embed_text`, json({ text: 'a forbidden note', purpose: 'document', embedding_event_id: 'e' }));
    assert.equal(refused.status, 413);
    assert.deepEqual(await refused.json(), { error: 'too large', reject_reason: 'size_cap_exceeded' });
    assert.equal((await fetch(`${base}/api/embedding/embed_text`, json({ text: 'a fine note', purpose: 'document', embedding_event_id: 'e' }))).status, 200);

    await script({ endpoints: { embed_image: [{ status: 500, body: { error: 'down' } }] } });
    assert.equal((await fetch(`${base}/api/embedding/embed_text`, json({ text: 'text', purpose: 'document', embedding_event_id: 'e' }))).status, 200);
    const image = (await fetch(`${base}/api/embedding/embed_image`, json({ content_base64: 'AA==', mime_type: 'image/png', embedding_event_id: 'e' }))).status;
    assert.equal(image, 500);
    await fetch(`${base}/__fake/reset`, { method: 'POST' });
    assert.equal((await fetch(`${base}/api/embedding/embed_text`, json({ text: 'a forbidden note', purpose: 'document', embedding_event_id: 'e' }))).status, 200);
  });

  test('the whitelist answers the 23 extensions and both cap sets', async () => {
    const answer = await (await fetch(`${base}/api/embedding/whitelist`, { headers: auth })).json();
    assert.equal(answer.extensions.length, 23);
    assert.equal(answer.caps.image_max_bytes, 10 * 1024 * 1024);
    assert.equal(answer.caps2.pdf_paged_max_bytes, 100 * 1024 * 1024);
  });
});

describe('retrieval slots', () => {
  // The raw body as it arrived, chunk by chunk, and the "text" frames' contents joined.
  async function slotChat(body) {
    const res = await fetch(`${base}/chat`, json(body));
    const chunks = [];
    const decoder = new TextDecoder();
    for await (const chunk of res.body) chunks.push(decoder.decode(chunk, { stream: true }));
    const frames = chunks
      .join('')
      .split('\n\n')
      .filter(Boolean)
      .map((event) => JSON.parse(event.slice('data: '.length)));
    return { status: res.status, frames, text: frames.filter((f) => f.type === 'text').map((f) => f.content).join('') };
  }

  test('a velocity chat answers the queued slots in two text frames, then every slot null', async () => {
    await fetch(`${base}/__fake/retrieval-slots`, { method: 'POST', body: JSON.stringify({ answers: [{ slots: { time_phrase: 'last 7 days', modality: 'image' } }] }) });
    const first = await slotChat({ message: 'find it', mode: 'velocity', billing_event_id: 'chat_1' });
    assert.equal(first.status, 200);
    assert.deepEqual(first.frames.map((f) => f.type), ['text', 'text', 'done']);
    assert.ok(first.frames[0].content.length > 0 && first.frames[1].content.length > 0);
    assert.deepEqual(JSON.parse(first.text), { domain: null, project: null, time_phrase: 'last 7 days', modality: 'image', artifact_type: null, status: null, verified: null });
    const second = await slotChat({ message: 'again', mode: 'velocity' });
    assert.ok(Object.values(JSON.parse(second.text)).every((value) => value === null));
  });

  test('a raw answer is sent as written; the legacy chat is unchanged; a queued chat answer comes first', async () => {
    await fetch(`${base}/__fake/retrieval-slots`, { method: 'POST', body: JSON.stringify({ answers: [{ raw: 'no json here' }] }) });
    assert.equal((await slotChat({ message: 'x', mode: 'velocity' })).text, 'no json here');
    const legacy = await (await fetch(`${base}/chat`, json({ message: 'hi' }))).text();
    assert.ok(legacy.endsWith('data: [DONE]\n\n'));
    await script({ endpoints: { chat: [{ status: 503, body: { code: 'DOWN' } }] } });
    assert.equal((await fetch(`${base}/chat`, json({ message: 'x', mode: 'velocity' }))).status, 503);
  });
});

describe('memory routes', () => {
  const post = async (path, body) => (await fetch(`${base}${path}`, json(body))).json();
  const pending = async (type) => (await fetch(`${base}/api/consumer-result/pending?consumer_type=${type}`, { headers: auth })).json();

  test('crystallize forges a crystal citing the first paragraph, and refuses a note over 60,000 characters', async () => {
    const crystal = await post('/api/crystallize', { content: 'Plan ^p1', filename: 'plan', origin_path: 'notes/plan' });
    assert.equal(crystal.status, 'success');
    assert.match(crystal.crystal_markdown, /^---\nid: crys-[0-9a-f]{12}\ntype: crystal\n/);
    assert.match(crystal.crystal_markdown, /confidence: 0\.5\n/);
    assert.match(crystal.crystal_markdown, /quor:origin_source: "\[\[notes\/plan\]\]"/);
    assert.match(crystal.crystal_markdown, /\^p1/);
    assert.deepEqual(await post('/api/crystallize', { content: 'x'.repeat(60_000) }).then((a) => a.status), 'success');
    assert.equal((await post('/api/crystallize', { content: 'x'.repeat(60_001) })).code, 'TOO_LONG');
  });

  test('validate-crystal accepts front matter with an id and refuses one without', async () => {
    assert.deepEqual(await post('/api/validate-crystal', { markdown: '---\nid: crys-1\n---\nbody' }), { ok: true });
    assert.equal((await post('/api/validate-crystal', { markdown: '---\ntitle: t\n---\nbody' })).ok, false);
  });

  test('a scripted validator failure answers its status the given number of times, then the validator judges again; reset clears it', async () => {
    const control = (body) => fetch(`${base}/__fake/validate-crystal`, { method: 'POST', body: JSON.stringify(body) });
    const validate = () => fetch(`${base}/api/validate-crystal`, json({ markdown: '---\nid: crys-1\n---\nbody' }));
    assert.equal((await control({ status: 200 })).status, 400);
    assert.equal((await control({ status: 401, times: 0 })).status, 400);
    assert.deepEqual(await (await control({ status: 401, times: 2 })).json(), { ok: true });
    assert.deepEqual([(await validate()).status, (await validate()).status, (await validate()).status], [401, 401, 200]);
    await control({ status: 503 });
    assert.deepEqual([(await validate()).status, (await validate()).status], [503, 503]);
    await fetch(`${base}/__fake/reset`, { method: 'POST' });
    assert.deepEqual(await (await validate()).json(), { ok: true });
  });

  test('each judged pair becomes one pending connection proposal until it is acknowledged; other consumers keep their own queue', async () => {
    const answer = await post('/api/nightwatch/connections', {
      candidates: [{ a_path: '/v/a.md', a_title: 'A', b_path: '/v/b.md', b_title: 'B' }],
      output_language: 'en',
    });
    assert.deepEqual(answer, { proposed: 1, judged: 1 });
    await fetch(`${base}/__fake/consumer-results`, { method: 'POST', body: JSON.stringify({ consumer_type: 'isotope', results: [{ result_id: 'iso-1' }] }) });
    const { results } = await pending('nightwatch');
    assert.equal(results.length, 1);
    assert.deepEqual(results[0].intent_payload.proposals[0].source_path, '/v/a.md');
    assert.deepEqual(results[0].intent_payload.proposals[0].target_path, '/v/b.md');
    await fetch(`${base}/api/consumer-result/${encodeURIComponent(results[0].result_id)}/ack`, { method: 'POST', headers: auth });
    assert.deepEqual(await pending('nightwatch'), { results: [] });
    assert.deepEqual((await pending('isotope')).results, [{ result_id: 'iso-1' }]);
  });
});

describe('consumer results and captures', () => {
  const seed = (body) => fetch(`${base}/__fake/consumer-results`, { method: 'POST', body: JSON.stringify(body) });
  const pending = async (type) => (await fetch(`${base}/api/consumer-result/pending?consumer_type=${type}`, { headers: auth })).json();

  test('results wait in their consumer type until acknowledged, once', async () => {
    await seed({ consumer_type: 'isotope', results: [{ result_id: 'r1', intent_payload: { isotopes: [] } }] });
    await seed({ consumer_type: 'nightwatch', results: [{ result_id: 'n1' }] });
    assert.deepEqual((await pending('isotope')).results.map((r) => r.result_id), ['r1']);
    assert.deepEqual((await pending('nightwatch')).results.map((r) => r.result_id), ['n1']);
    assert.equal((await fetch(`${base}/api/consumer-result/r1/ack`, { method: 'POST', headers: auth })).status, 200);
    assert.equal((await fetch(`${base}/api/consumer-result/r1/ack`, { method: 'POST', headers: auth })).status, 404);
    assert.deepEqual((await pending('isotope')).results, []);
    assert.equal((await seed({ results: [] })).status, 400);
  });

  test('an unscripted capture ends done with its note and asset in the Zevur Ovid folder', async () => {
    const params = { content: Buffer.from('png bytes').toString('base64'), ext: 'png', filename: 'Board.png', device_platform: 'linux' };
    const { task_id: id } = await submit({ name: 'black_hole.ingest', params });
    assert.equal((await settled(id)).status, 'done');
    const result = await (await fetch(`${base}/api/task/${id}/result-bytes`, { headers: auth })).json();
    assert.equal(result.status, 'success');
    assert.equal(result.crystal_path, 'Zevur Ovid/Board.md');
    assert.deepEqual(result.asset_paths, ['Zevur Ovid/Assets/Board.png']);
    assert.match(result.markdown, /^---\ntype: capture\n[\s\S]*quor:carrier_type: image\n[\s\S]*quor:capture_platform: linux\n---\n/);
  });
});

describe('synthesis', () => {
  const synthesize = async (body) => {
    const res = await fetch(`${base}/api/qmc/synthesize`, json(body));
    return { status: res.status, body: await res.json() };
  };
  const request = (kind, items) => ({ billing_event_id: `qmcs_${'ab'.repeat(16)}`, query: '总结一下 harbour', kind, items, output_language: 'en' });
  const item = (title, date = '') => ({ title, snippet: `${title} snippet`, path: `/v/${title}.md`, date });

  test('a digest cites the first item and writes its line break as backslash-n', async () => {
    const { status, body } = await synthesize(request('digest', [item('Harbour'), item('Dock'), item('Crane'), item('Quay')]));
    assert.equal(status, 200);
    assert.deepEqual(body, {
      status: 'success',
      synthesis: {
        summary: 'Your notes on “总结一下 harbour” come back to Harbour [1].\\nThe other 3 notes follow its lead.',
        points: ['Harbour [1]', 'Dock [2]', 'Crane [3]'],
      },
    });
    assert.ok(body.synthesis.summary.includes('\\n') && !body.synthesis.summary.includes('\n'));
  });

  test('an evolution has one stage per month of the items, oldest first, undated last', async () => {
    const items = [item('Late', '2026-03-09T10:00:00Z'), item('Loose'), item('Early', '2025-11-02'), item('Also late', '2026-03-01')];
    const { body } = await synthesize(request('evolution', items));
    assert.deepEqual(body, {
      status: 'success',
      synthesis: {
        stages: [
          { period: '2025-11', summary: 'Early [3]' },
          { period: '2026-03', summary: 'Late [1] · Also late [4]' },
          { period: 'undated', summary: 'Loose [2]' },
        ],
      },
    });
    assert.deepEqual((await synthesize(request('evolution', items))).body, body);
  });

  test('refuses what is not a synthesis request, and answers no synthesis for no items', async () => {
    const good = request('digest', [item('Harbour')]);
    for (const [bad, reason] of [
      [{ ...good, billing_event_id: 'chat_abc' }, 'billing_event_id must be "qmcs_" and 32 lower-case hex digits'],
      [{ ...good, billing_event_id: `qmcs_${'AB'.repeat(16)}` }, 'billing_event_id must be "qmcs_" and 32 lower-case hex digits'],
      [{ ...good, kind: 'essay' }, 'kind must be "digest" or "evolution"'],
      [{ ...good, items: [{ title: 'x', path: '/v/x.md' }] }, 'each item needs the texts title, snippet, path and date'],
      [{ ...good, output_language: undefined }, 'output_language must be a string'],
    ]) {
      assert.deepEqual(await synthesize(bad), { status: 400, body: { code: 'INVALID_REQUEST', message: reason } });
    }
    assert.deepEqual((await synthesize(request('digest', []))).body, { status: 'error', code: 'NO_ITEMS', message: 'nothing to synthesize' });
    assert.equal((await fetch(`${base}/api/qmc/synthesize`, { method: 'POST', body: '{}' })).status, 401);
  });

  test('queued answers stand in for the route, one per request, until a reset', async () => {
    const queue = (answers) => fetch(`${base}/__fake/qmc-answers`, { method: 'POST', body: JSON.stringify({ answers }) }).then((res) => res.json());
    assert.deepEqual(await queue([{ body: { status: 'error', code: 'BUSY' } }, { status: 503, body: {} }]), { ok: true, queued: 2 });
    assert.deepEqual(await synthesize(request('digest', [item('Harbour')])), { status: 200, body: { status: 'error', code: 'BUSY' } });
    assert.equal((await synthesize(request('digest', [item('Harbour')]))).status, 503);
    assert.equal((await synthesize(request('digest', [item('Harbour')]))).body.status, 'success');
    await queue([{ body: { status: 'error' } }]);
    await fetch(`${base}/__fake/reset`, { method: 'POST' });
    assert.equal((await synthesize(request('digest', [item('Harbour')]))).body.status, 'success');
  });
});

describe('steered tool turns and the Flow routes', () => {
  const result = async (id) => (await fetch(`${base}/api/task/${id}/result-bytes?keep=1`, { headers: auth })).json();
  const step = async (params, step_n) => {
    const { task_id: id } = await submit({ name: 'chat.turn', params, run_id: 'b'.repeat(32), step_n });
    await settled(id);
    return result(id);
  };
  const ok = (capability_id, output) => ({ call_id: 'x', capability_id, provenance: { origin: 'provider', step_n: 1 }, arguments: {}, result: { status: 'ok', output } });

  test('"/fake steps <path>" lists the folder, then reads the path, then answers', async () => {
    const message = '/fake steps Notes/a.md';
    const first = await step({ message }, 1);
    assert.equal(first.outcome, 'requires_action');
    assert.deepEqual(first.tool_requests, [{ call_id: 'steps_list', capability_id: 'quor.vault.list', arguments: { directory: 'Notes', depth: 1 } }]);
    const listed = ok('quor.vault.list', { entries: [] });
    const second = await step({ message, tool_results: [listed] }, 2);
    assert.deepEqual(second.tool_requests, [{ call_id: 'steps_read', capability_id: 'quor.vault.read', arguments: { path: 'Notes/a.md' } }]);
    const third = await step({ message, tool_results: [listed, ok('quor.vault.read', { path: 'Notes/a.md', content: '# A' })] }, 3);
    assert.deepEqual(third, { outcome: 'completed', response_text: 'I read Notes/a.md.', tool_requests: [] });
  });

  test('a note at the vault root is listed from "."; another message gets the plain answer; a script still wins', async () => {
    assert.deepEqual((await step({ message: '/fake steps a.md' }, 1)).tool_requests[0].arguments, { directory: '.', depth: 1 });
    assert.equal((await step({ message: 'hello' }, 1)).response_text, 'Hello from the fake service.');
    await script({ tasks: [{ name: 'chat.turn', final: { status: 'done', result: { outcome: 'completed', response_text: 'Scripted.', tool_requests: [] } } }] });
    assert.equal((await step({ message: '/fake steps a.md' }, 1)).response_text, 'Scripted.');
  });

  test('a cancel naming another namespace finds no task and leaves it running; its own namespace stops it', async () => {
    await script({ tasks: [{ name: 'conduit.context.index', frames: [], final: { hold: true } }] });
    const { task_id: id } = await submit({ name: 'conduit.context.index', params: {}, namespace: 'sanctum' });
    const wrong = await fetch(`${base}/api/task/${id}/cancel?namespace=master`, { method: 'POST', headers: auth });
    assert.equal(wrong.status, 404);
    assert.equal((await wrong.json()).code, 'TASK_NOT_FOUND');
    assert.equal((await poll(id)).status, 'running');
    const right = await fetch(`${base}/api/task/${id}/cancel?namespace=sanctum`, { method: 'POST', headers: auth });
    assert.deepEqual(await right.json(), { task_id: id, status: 'cancelled' });
    const [item] = (await (await fetch(`${base}/api/task/list`, { headers: auth })).json()).items;
    assert.deepEqual([item.run_id, item.status, item.vault_namespace], [`task:${id}`, 'cancelled', 'sanctum']);
  });
});

describe('context continuity', () => {
  const golden = JSON.parse(readFileSync(new URL('./continuityGolden.json', import.meta.url), 'utf8'));
  const continuity = (body) => fetch(`${base}/__fake/continuity`, { method: 'POST', body: JSON.stringify(body) });
  const result = async (id) => (await fetch(`${base}/api/task/${id}/result-bytes?keep=1`, { headers: auth })).json();
  const owner = { schema: 'quorvantis.conduit.context-atlas-owner/v1', conversation_ref_sha256: golden.conversation_ref_sha256 };
  const turn = (message, extra = {}) => ({ name: 'chat.turn', params: { message, history: golden.messages.slice(0, 2), context_atlas_owner: owner, ...extra } });
  const selection = (option_id) => ({ context_continuity: { policy: 'ask', selection: { schema: 'quorvantis.conduit.decision-selection/v1', decision_id: 'd', option_id } } });
  const maintenance = (indexed) => ({
    name: 'conduit.context.index',
    params: { message: '[Doziviv Context Atlas background maintenance boundary]', history: golden.messages, context_atlas_owner: owner, context_atlas: { indexed_through_ordinal: indexed } },
  });

  test("its hashes and ids are the golden conversation's", async () => {
    const [delivery] = golden.deliveries;
    const [segment] = delivery.bundle.segments;
    assert.equal(sha256(golden.conversation_ref), golden.conversation_ref_sha256);
    assert.equal(messagesSha256(golden.messages), golden.message_manifest.indexed_prefix_sha256);
    assert.equal(messagesSha256([]), golden.empty_messages_sha256);
    assert.equal(segmentIdOf(segment), segment.segment_id);
    for (const entry of segment.entries) assert.equal(entryIdOf(golden.conversation_ref_sha256, entry), entry.entry_id);
    assert.equal(sha256(canonicalJson(delivery.bundle)), delivery.content_sha256);
  });

  test('"/fake continuity" waits for the choice with a plan; "larger" and "atlas-only" change its options', async () => {
    const cases = [
      ['/fake continuity', ['recent_only', 'atlas']],
      ['/fake continuity larger', ['recent_only', 'atlas', 'switch_model_gemini-3.1-pro']],
      ['/fake continuity atlas-only', ['atlas']],
    ];
    for (const [message, options] of cases) {
      const { task_id } = await submit(turn(message));
      assert.equal((await settled(task_id)).status, 'requires_action');
      const plan = (await result(task_id)).context_continuity_plan;
      assert.deepEqual(plan.available_option_ids, options);
      assert.match(plan.decision_id, /^decision_[0-9a-f]{40}$/);
      assert.equal(plan.authorization_offer.provider_family, plan.compiler_provider);
      assert.equal(plan.larger_model_option !== undefined, message.includes('larger'));
    }
  });

  test('the resubmitted choice of the index answers text and a terminal whose delivery covers the history', async () => {
    const { task_id } = await submit(turn('/fake continuity', selection('atlas')));
    const output = await result(task_id);
    assert.equal(output.response_text, 'Continuing with a long-term index.');
    const delivery = output.terminal.context_artifact;
    assert.deepEqual([delivery.source_start_ordinal, delivery.source_end_ordinal], [1, 2]);
    assert.equal(delivery.indexed_prefix_sha256, golden.deliveries[0].indexed_prefix_sha256);
    assert.equal(delivery.distiller_model, 'gemini-3.5-flash');
    const [segment] = delivery.bundle.segments;
    assert.ok(golden.messages[0].content.includes(segment.entries[0].evidence[0].quote));
    assert.equal(output.terminal.billing_summary, null);
    const recent = await result((await submit(turn('/fake continuity', selection('recent_only')))).task_id);
    assert.deepEqual([recent.response_text, recent.terminal], ['Continuing with the recent part.', undefined]);
  });

  test('maintenance reports its progress and covers what the atlas does not', async () => {
    const { task_id } = await submit(maintenance(2));
    const snapshot = await settled(task_id);
    assert.deepEqual(
      snapshot.history.filter((frame) => frame.type === 'context_index_progress').map((frame) => [frame.phase, frame.completed_segments, frame.total_segments]),
      [['segments', 0, 1], ['verified', 1, 1]],
    );
    const output = await result(task_id);
    assert.match(output.stable_event_id, /^chat_[0-9a-f]{32}$/);
    const delivery = output.terminal.context_artifact;
    assert.deepEqual([delivery.source_start_ordinal, delivery.source_end_ordinal, delivery.indexed_prefix_sha256], [3, 4, golden.message_manifest.indexed_prefix_sha256]);
  });

  test('breaks: a quote one character off, another prefix, a short cover and a held task', async () => {
    await continuity({ corrupt: 'quote' });
    const quoted = (await result((await submit(maintenance(2))).task_id)).terminal.context_artifact;
    const quote = quoted.bundle.segments[0].entries[0].evidence[0];
    assert.ok(!golden.messages[2].content.includes(quote.quote));
    assert.equal(quote.quote_sha256, sha256(quote.quote));
    const clean = (await result((await submit(maintenance(2))).task_id)).terminal.context_artifact;
    assert.ok(golden.messages[2].content.includes(clean.bundle.segments[0].entries[0].evidence[0].quote));

    await continuity({ corrupt: 'prefix' });
    const prefixed = (await result((await submit(maintenance(2))).task_id)).terminal.context_artifact;
    assert.notEqual(prefixed.indexed_prefix_sha256, golden.message_manifest.indexed_prefix_sha256);

    await continuity({ cover_short: 1 });
    assert.equal((await result((await submit(maintenance(2))).task_id)).terminal.context_artifact.source_end_ordinal, 3);
    assert.equal((await result((await submit(maintenance(3))).task_id)).terminal.context_receipt.status, 'full');

    await continuity({ cover_short: 0, hold: true });
    const held = (await submit(maintenance(2))).task_id;
    assert.equal((await poll(held)).status, 'running');
    await continuity({ cover_short: 1 });
    await continuity({ release: true });
    assert.equal((await settled(held)).status, 'done');
    assert.equal((await result(held)).terminal.context_artifact.source_end_ordinal, 3);
    const refused = await continuity({ corrupt: 'everything' });
    assert.equal(refused.status, 400);
  });

  test('a script still wins over the steering', async () => {
    await script({ tasks: [{ name: 'chat.turn', frames: [], final: { status: 'done', result: { outcome: 'completed', response_text: 'scripted', tool_requests: [] } } }] });
    const { task_id } = await submit(turn('/fake continuity'));
    assert.equal((await settled(task_id)).status, 'done');
    assert.equal((await result(task_id)).response_text, 'scripted');
  });
});

describe('the Vovov routes', () => {
  const deck = "---\ntitle: 'Plan'\n---\n# One\n---\n\n# Two\n";
  const frames = async (path, body) => {
    const res = await fetch(`${base}${path}`, json(body));
    assert.equal(res.headers.get('content-type'), 'text/event-stream');
    return (await res.text())
      .split('\n\n')
      .filter((block) => block.startsWith('data: '))
      .map((block) => JSON.parse(block.slice(6)));
  };

  test('a refine answers status, the deck with slide 2 changed, the modification, an image and done; all logged', async () => {
    const answer = await frames('/api/prism/refine', { command: 'make slide 2 punchier', full_deck_markdown: deck });
    assert.deepEqual(answer.map((frame) => frame.type), ['status', 'content', 'modified', 'image_ready', 'done']);
    assert.equal(answer[0].agent, 'director');
    assert.equal(answer[1].text, "---\ntitle: 'Plan'\n---\n# One\n---\n\n# Two, sharpened\n");
    assert.deepEqual(answer[2], { type: 'modified', slides_changed: [2], before_snapshot: deck });
    assert.equal(answer[3].slide_index, 2);
    const image = await fetch(answer[3].url);
    assert.equal(image.headers.get('content-type'), 'image/png');
    assert.deepEqual(new Uint8Array(await image.arrayBuffer()).slice(1, 4), new TextEncoder().encode('PNG'));
    const log = await (await fetch(`${base}/__fake/log`)).json();
    assert.deepEqual(log.map((entry) => entry.path), ['/api/prism/refine']);
    assert.equal(JSON.parse(log[0].body).command, 'make slide 2 punchier');
  });

  test('queued frames are answered as written, raw lines too, and cut into chunks when asked', async () => {
    await fetch(`${base}/__fake/prism-stream`, {
      method: 'POST',
      body: JSON.stringify({ frames: [{ raw: ': keep-alive' }, { type: 'error', message: 'boom' }, { raw: 'data: [DONE]' }], chunk_size: 3 }),
    });
    const res = await fetch(`${base}/api/prism/generate`, json({ description: 'x' }));
    assert.equal(await res.text(), ': keep-alive\ndata: {"type":"error","message":"boom"}\n\ndata: [DONE]\n');
    // The queue is spent: the next request gets the default frames again.
    assert.equal((await frames('/api/prism/generate', { description: 'Harbours' }))[1].text.includes('# Harbours'), true);
  });

  test('a held stream waits for its release, and a stream the client closes counts as ended', async () => {
    await fetch(`${base}/__fake/prism-stream`, { method: 'POST', body: JSON.stringify({ frames: [{ type: 'status', message: 'a' }, { hold: true }, { type: 'done' }] }) });
    const res = await fetch(`${base}/api/prism/refine`, json({ command: 'x' }));
    const reader = res.body.getReader();
    const first = new TextDecoder().decode((await reader.read()).value);
    assert.equal(first, 'data: {"type":"status","message":"a"}\n\n');
    const counts = async () => (await fetch(`${base}/__fake/prism-streams`)).json();
    assert.deepEqual(await counts(), { ended: 0, held: 1 });
    assert.deepEqual(await (await fetch(`${base}/__fake/prism-release`, { method: 'POST' })).json(), { released: 1 });
    let rest = '';
    for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read()) rest += new TextDecoder().decode(chunk.value);
    assert.equal(rest, 'data: {"type":"done"}\n\n');
    for (let tries = 0; (await counts()).ended < 1 && tries < 100; tries += 1) await new Promise((resolve) => setTimeout(resolve, 5));
    assert.deepEqual(await counts(), { ended: 1, held: 0 });
  });

  test('the stock search answers 12 photos a page of 30, and the download report answers {}', async () => {
    const search = async (page) => (await fetch(`${base}/api/prism/unsplash/search?query=sea&page=${page}&per_page=12`, { headers: auth })).json();
    const first = await search(1);
    assert.equal(first.results.length, 12);
    assert.equal(first.total, 30);
    assert.equal(first.total_pages, 3);
    assert.equal(first.results[0].id, 'photo-1');
    assert.match(first.results[0].urls.regular, /\/__fake\/media\/unsplash-1\.jpg$/);
    assert.equal((await search(3)).results.length, 6);
    assert.deepEqual((await search(3)).results.map((photo) => photo.id).slice(0, 1), ['photo-25']);
    const download = await fetch(`${base}/api/prism/unsplash/download?download_location=x`, { headers: auth });
    assert.equal(download.status, 200);
    assert.deepEqual(await download.json(), {});
  });
});

describe('image generation', () => {
  const digest = (bytes) => createHash('sha256').update(bytes).digest();
  const generate = (prompt = 'a red fox') =>
    submit({ name: 'image.generate', namespace: 'master', params: { contract_version: '0.1', prompt }, nonce: null, push_enabled: false, locale: 'en' });
  const bytesOf = async (id, route) => {
    const response = await fetch(`${base}/api/task/${id}/${route}?keep=1&namespace=master`, { headers: auth });
    return { response, bytes: Buffer.from(await response.arrayBuffer()) };
  };

  test('accepts the task, reports progress and ends with a real PNG and its metadata', async () => {
    const { inflateSync } = await import('node:zlib');
    const answer = await generate();
    assert.deepEqual(answer.acceptance, {
      contract_version: '0.1',
      capability_id: 'image.generate',
      capability_version: '1.0.0',
      manifest_digest: null,
      policy_decision: 'allow',
      policy_ref: 'policy:fake',
    });
    const done = await settled(answer.task_id);
    assert.deepEqual(done.history.map((frame) => frame.type), ['progress', 'progress', 'done']);
    const { response, bytes } = await bytesOf(answer.task_id, 'result-bytes');
    assert.equal(response.headers.get('content-type'), 'image/png');
    assert.deepEqual([...bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
    assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [64, 64]);
    const idatLength = bytes.readUInt32BE(33);
    const pixels = inflateSync(bytes.subarray(41, 41 + idatLength));
    assert.equal(pixels.length, 64 * (1 + 64 * 3));
    assert.deepEqual([...pixels.subarray(1, 4)], [...digest(Buffer.from('a red fox', 'utf8')).subarray(0, 3)]);
    const meta = JSON.parse((await bytesOf(answer.task_id, 'aux/meta.json')).bytes.toString('utf8'));
    assert.equal(meta.byte_length, bytes.length);
    assert.equal(meta.sha256, digest(bytes).toString('hex'));
    const other = await generate('a blue whale');
    await settled(other.task_id);
    assert.notDeepEqual((await bytesOf(other.task_id, 'result-bytes')).bytes, bytes);
  });

  test('the knobs: wrong digest, missing bytes, oversized length, dropped stream', async () => {
    await script({ tasks: [{ name: 'image.generate', image: { wrong_sha256: true } }, { name: 'image.generate', image: { result_404: true } }, { name: 'image.generate', image: { oversize_length: true } }] });
    const wrong = await generate();
    await settled(wrong.task_id);
    const wrongBytes = (await bytesOf(wrong.task_id, 'result-bytes')).bytes;
    const wrongMeta = JSON.parse((await bytesOf(wrong.task_id, 'aux/meta.json')).bytes.toString('utf8'));
    assert.notEqual(wrongMeta.sha256, digest(wrongBytes).toString('hex'));
    assert.equal(wrongMeta.byte_length, wrongBytes.length);

    const missing = await generate();
    await settled(missing.task_id);
    const gone = await bytesOf(missing.task_id, 'result-bytes');
    assert.equal(gone.response.status, 404);
    assert.equal(JSON.parse(gone.bytes.toString('utf8')).code, 'RESULT_EXPIRED');

    const oversize = await generate();
    await settled(oversize.task_id);
    const large = await fetch(`${base}/api/task/${oversize.task_id}/result-bytes?keep=1&namespace=master`, { headers: auth });
    assert.equal(large.headers.get('content-length'), '52428801');
    await large.body.cancel();

    await script({ tasks: [{ name: 'image.generate', image: { drop_stream: true, hold: true } }] });
    const dropped = await generate();
    const stream = await fetch(`${base}/api/task/${dropped.task_id}/stream?namespace=master&since_seq=0`, { headers: auth });
    // Read what arrives until the connection breaks; only the first frame gets through.
    const reader = stream.body.getReader();
    let text = '';
    for (;;) {
      const next = await reader.read().catch(() => ({ done: true }));
      if (next.done) break;
      text += Buffer.from(next.value).toString('utf8');
    }
    assert.equal(text.split('data: ').length - 1, 1);
  });

  test('a held task ends cancelled; with late_done the result still arrives after the cancel', async () => {
    await script({ tasks: [{ name: 'image.generate', image: { hold: true } }, { name: 'image.generate', image: { late_done: true, late_done_delay_ms: 1 } }] });
    const cancel = async (id) => (await fetch(`${base}/api/task/${id}/cancel?namespace=master`, { method: 'POST', headers: auth })).json();
    const held = await generate();
    assert.equal((await poll(held.task_id)).status, 'running');
    assert.deepEqual(await cancel(held.task_id), { task_id: held.task_id, status: 'cancelled' });
    assert.equal((await settled(held.task_id)).status, 'cancelled');

    const late = await generate();
    assert.deepEqual(await cancel(late.task_id), { task_id: late.task_id, status: 'cancelled' });
    assert.equal((await settled(late.task_id)).status, 'done');
    assert.equal((await bytesOf(late.task_id, 'result-bytes')).response.status, 200);
  });
});

describe('audio briefs', () => {
  const audioControl = async (body) => (await fetch(`${base}/__fake/audio`, { method: 'POST', body: JSON.stringify(body) })).json();
  const brief = { name: 'audio.brief', params: { instruction: 'Talk', mode: 'deep', output_language: 'ja' }, locale: 'ja' };
  const result = (id) => fetch(`${base}/api/task/${id}/result-bytes`, { headers: auth });
  const meta = async (id) => (await fetch(`${base}/api/task/${id}/aux/meta.json`, { headers: auth })).json();

  test('by default two progress frames, the poll at 1/3 then 2/3, then the MP3 and its record', async () => {
    const { task_id: id } = await submit(brief);
    const steps = new Set();
    const reading = readStream(id);
    for (let snapshot = await poll(id); snapshot.status !== 'done'; snapshot = await poll(id)) {
      steps.add(`${snapshot.progress.step_n}/${snapshot.progress.total_steps}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.deepEqual([...steps], ['1/3', '2/3']);
    assert.deepEqual((await reading).events.map((frame) => frame.type), ['progress', 'progress', 'done']);
    const answer = await result(id);
    assert.equal(answer.headers.get('content-type'), 'audio/mpeg');
    const record = await meta(id);
    assert.equal(record.title, 'Q3 Review: costs');
    assert.equal(record.output_language, 'ja');
    assert.match(record.script, /^\*\*Host:\*\* /m);
    assert.match(record.script, /^\*\*Guest:\*\* /m);
  });

  test('the knobs cut the stream, fail the task, or hold it until released', async () => {
    await audioControl({ drop_stream_after: 2 });
    const dropped = (await submit(brief)).task_id;
    assert.deepEqual((await readStream(dropped)).events.map((f) => f.type ?? f), ['progress', 'progress', 'dropped']);
    assert.equal((await settled(dropped)).status, 'done');

    await audioControl({ fail: 'voice unavailable' });
    const failed = (await submit(brief)).task_id;
    const snapshot = await settled(failed);
    assert.equal(snapshot.status, 'failed');
    assert.equal(snapshot.error_message, 'voice unavailable');
    assert.equal((await result(failed)).status, 404);

    await audioControl({ hold: true });
    const held = (await submit(brief)).task_id;
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal((await poll(held)).status, 'running');
    await audioControl({ release: true });
    assert.equal((await settled(held)).status, 'done');
    assert.equal((await result(held)).status, 200);
  });

  test('a scripted audio.brief still wins over the default', async () => {
    await script({ tasks: [{ name: 'audio.brief', frames: [], final: { status: 'done', result_text: 'x', content_type: 'audio/wav' } }] });
    const { task_id: id } = await submit(brief);
    await settled(id);
    assert.equal((await result(id)).headers.get('content-type'), 'audio/wav');
  });
});
