import { describe, expect, it } from 'vitest';
import { FacetOperationError, HttpFacetTaskTransport } from '.';
import { fake_acceptance } from './facetCreateFixtures';

interface Call {
  url: string;
  init: RequestInit | undefined;
}

function transportAnswering(answer: (url: string) => Response) {
  const calls: Call[] = [];
  const transport = new HttpFacetTaskTransport({ serverUrl: 'http://fake.test/', apiKey: 'key-1' }, async (url, init) => {
    calls.push({ url, init });
    return answer(url);
  });
  return { transport, calls };
}

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

const failureOf = (promise: Promise<unknown>) =>
  promise.then(
    () => null,
    (error: FacetOperationError) => ({
      code: error.envelope.code,
      message: error.envelope.message,
      stage: error.envelope.stage,
      retryable: error.envelope.retryable,
    }),
  );

/** A body that counts how far it was read. */
function countingBody(chunks: number, chunkSize: number) {
  const state = { pulled: 0, cancelled: false };
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (state.pulled === chunks) return controller.close();
      state.pulled += 1;
      controller.enqueue(new Uint8Array(chunkSize));
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { body, state };
}

describe('task transport requests', () => {
  it('strips one trailing "/" and names the master namespace on every route', async () => {
    const { transport, calls } = transportAnswering((url) =>
      url.includes('submit')
        ? json({ task_id: 't/1', status: 'pending', idempotent_hit: false, acceptance: fake_acceptance })
        : url.includes('cancel')
          ? json({ task_id: 't/1', status: 'cancelled' })
          : json({ task_id: 't/1', status: 'running', result_ref: null, error_message: null, history: [] }),
    );
    await transport.submit({} as never);
    await transport.poll('t/1', 0);
    await transport.cancel('t/1');
    expect(calls.map((call) => `${call.init?.method ?? 'GET'} ${call.url}`)).toEqual([
      'POST http://fake.test/api/task/submit-async',
      'GET http://fake.test/api/task/t%2F1/poll?namespace=master&since_seq=0',
      'POST http://fake.test/api/task/t%2F1/cancel?namespace=master',
    ]);
    expect(calls[0]?.init?.headers).toEqual({ Authorization: 'Bearer key-1', 'Content-Type': 'application/json' });
    expect(calls[1]?.init?.headers).toEqual({ Authorization: 'Bearer key-1' });
  });
});

describe('task transport answers', () => {
  it.each([
    ['a 404 on the result bytes', 'result', new Response('', { status: 404 }), 'RESULT_EXPIRED', 'fetch_result HTTP 404'],
    ['a 404 on the metadata', 'meta', new Response('', { status: 404 }), 'RESULT_EXPIRED', 'fetch_meta HTTP 404'],
    ['a 404 on a poll', 'poll', new Response('', { status: 404 }), 'TASK_EXPIRED', 'observe HTTP 404'],
    ['a 429', 'poll', new Response('', { status: 429 }), 'RATE_LIMITED', 'observe HTTP 429'],
    ['a body code', 'poll', json({ code: 'QUOTA_EXCEEDED', message: 'No credit left' }, 402), 'QUOTA_EXCEEDED', 'No credit left'],
    ['a code as message', 'poll', json({ message: 'MODEL_OFFLINE' }, 500), 'MODEL_OFFLINE', 'MODEL_OFFLINE'],
    ['another status', 'poll', json({ code: 'lower' }, 502), 'TRANSPORT_ERROR', 'observe HTTP 502'],
    [
      'a snapshot of another task',
      'poll',
      json({ task_id: 'x', status: 'done', result_ref: null, error_message: null, history: [] }),
      'INVALID_TASK_SNAPSHOT',
      'Task snapshot identity/status is invalid',
    ],
    [
      'a snapshot without history',
      'poll',
      json({ task_id: 't', status: 'done', result_ref: null, error_message: null }),
      'INVALID_TASK_SNAPSHOT',
      'Task snapshot history must be an array',
    ],
    [
      'an acceptance with more',
      'submit',
      json({ task_id: 't', status: 'pending', idempotent_hit: false, acceptance: { ...fake_acceptance, extra: 1, more: 2 } }),
      'UNKNOWN_FIELD',
      'task acceptance contains unknown field(s): extra, more',
    ],
    [
      'an acceptance of another capability',
      'submit',
      json({ task_id: 't', status: 'pending', idempotent_hit: false, acceptance: { ...fake_acceptance, capability_id: 'image.edit' } }),
      'WRONG_CAPABILITY',
      'task acceptance names another capability',
    ],
    [
      'a finished submit',
      'submit',
      json({ task_id: 't', status: 'done', idempotent_hit: false, acceptance: fake_acceptance }),
      'INVALID_TASK_ACCEPTANCE',
      'Task acceptance identity/status is invalid',
    ],
    [
      'metadata with a prefixed digest',
      'meta',
      json({
        contract_version: '0.1',
        mime_type: 'image/png',
        byte_length: 3,
        sha256: `sha256:${'a'.repeat(64)}`,
        model_used: 'm',
        fallback_taken: false,
        capability_version: '1',
        policy_decision: 'allow',
        policy_ref: 'p',
      }),
      'INVALID_RESULT_META',
      'result meta sha256 is invalid',
    ],
  ])('%s fails with %s', async (_name, call, response, code, message) => {
    const { transport } = transportAnswering(() => response);
    const run = {
      result: () => transport.fetchResult('t'),
      meta: () => transport.fetchMeta('t'),
      poll: () => transport.poll('t', 0),
      submit: () => transport.submit({} as never),
    }[call] as () => Promise<unknown>;
    expect(await failureOf(run())).toMatchObject({ code, message });
  });

  it('refuses a Content-Length of 52,428,801 before reading a byte', async () => {
    const { body, state } = countingBody(4, 16);
    const { transport } = transportAnswering(() => new Response(body, { headers: { 'Content-Length': '52428801', 'Content-Type': 'image/png' } }));
    expect(await failureOf(transport.fetchResult('t'))).toEqual({
      code: 'RESULT_TOO_LARGE',
      message: 'result Content-Length exceeds the bounded client limit',
      stage: 'fetch_result',
      retryable: false,
    });
    expect(state.pulled).toBeLessThanOrEqual(1);
    expect(state.cancelled).toBe(true);
  });

  it('stops reading a body that passes 50 MiB without announcing it', async () => {
    const { body, state } = countingBody(60, 1024 * 1024);
    const { transport } = transportAnswering(() => new Response(body, { headers: { 'Content-Type': 'image/png' } }));
    expect(await failureOf(transport.fetchResult('t'))).toMatchObject({ code: 'RESULT_TOO_LARGE', message: 'result body exceeds the bounded client limit' });
    expect(state.pulled).toBeLessThan(60);
  });

  it('compares the content type by the part before ";", untrimmed', async () => {
    const { transport } = transportAnswering(
      () => new Response(new Uint8Array([1, 2]), { headers: { 'Content-Type': 'image/png ; q=1', 'Content-Length': '2' } }),
    );
    expect(await transport.fetchResult('t')).toEqual({ bytes: new Uint8Array([1, 2]), contentType: 'image/png ', contentLength: 2 });
  });

  it('yields the object frames of a stream, skipping other JSON and failing on a broken frame', async () => {
    const text = 'data: {"seq":1,"type":"progress"}\n\ndata: [1,2]\n\nevent: x\ndata:{"seq":2,"type":"done"}\n\ndata: {broken\n\n';
    const { transport } = transportAnswering(() => new Response(text));
    const frames: unknown[] = [];
    const outcome = await (async () => {
      for await (const frame of transport.attach('t', 0)) frames.push(frame);
    })().then(
      () => 'ended',
      (error: FacetOperationError) => error.envelope.code,
    );
    expect(frames).toEqual([
      { seq: 1, type: 'progress' },
      { seq: 2, type: 'done' },
    ]);
    expect(outcome).toBe('TRANSPORT_ERROR');
  });
});
