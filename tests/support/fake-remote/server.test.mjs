// The fake remote service answers as the service's contract says, so that tests built on it
// fail for the client's faults and not for the fake's.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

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
    assert.equal(manifest.count, 18);
    assert.equal(manifest.capabilities.length, 18);
    for (const capability of manifest.capabilities) {
      assert.equal(capability.execution_locus, 'client', capability.id);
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
