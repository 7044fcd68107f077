import { afterEach, describe, expect, it, vi } from 'vitest';
import { EMBEDDING_DIMENSION, TEST_KEY } from '../../../tests/support/fake-remote/server.mjs';
import { useFakeRemote } from '../chat/testing';
import { createEmbeddingService, EMBED_TIMEOUT_MS, EmbedAnswerError, EmbedRejectError, generateEmbeddingEventId, recallQueryVector } from './EmbeddingService';

const answer = (body: string, status = 200, statusText = '') => new Response(body, { status, statusText, headers: { 'Content-Type': 'application/json' } });
const fixedFetch = (response: () => Response) => createEmbeddingService({ fetch: async () => response() });
const settings = { serverUrl: 'http://embed.test', apiKey: 'k' };

describe('query embedding against the fake service', () => {
  const remote = useFakeRemote();
  const live = () => ({ serverUrl: `${remote.base}//`, apiKey: TEST_KEY });

  it('posts the query alone, without a vault namespace, and returns the vector it answers', async () => {
    const service = createEmbeddingService();
    const first = await service.embedQuery(live(), 'kyoto budget');
    const again = await service.embedQuery(live(), 'kyoto budget');
    const other = await service.embedQuery(live(), 'tokyo');
    expect(first).toHaveLength(EMBEDDING_DIMENSION);
    expect(again).toEqual(first);
    expect(other).not.toEqual(first);

    const calls = (await remote.control.log()).filter((entry) => entry.path.startsWith('/api/'));
    expect(calls.map((entry) => `${entry.method} ${entry.path}`)).toEqual(Array(3).fill('POST /api/embedding/embed_text'));
    expect(calls[0]!.headers).toMatchObject({ authorization: 'Bearer <the test key>', 'content-type': 'application/json' });
    const bodies = calls.map((entry) => JSON.parse(entry.body) as Record<string, unknown>);
    expect(Object.keys(bodies[0]!).sort()).toEqual(['embedding_event_id', 'purpose', 'text']);
    expect(bodies[0]).toMatchObject({ text: 'kyoto budget', purpose: 'query' });
    for (const body of bodies) expect(body.embedding_event_id).toMatch(/^embedding_[0-9a-f]{32}$/);
    expect(new Set(bodies.map((body) => body.embedding_event_id)).size).toBe(bodies.length);
  });

  it('asks nothing for a blank query', async () => {
    for (const blank of ['', '  \n\t ']) expect(await createEmbeddingService().embedQuery(live(), blank)).toEqual([]);
    expect(await remote.control.log()).toEqual([]);
  });

  it.each([
    {
      name: 'a refusal with every field',
      override: { status: 422, body: { error: 'query too long', reject_reason: 'content_invalid', code: 'TOO_LONG', sub_module: 'text' } },
      message: 'embed_text 422: query too long',
      fields: { status: 422, reject_reason: 'content_invalid', code: 'TOO_LONG', sub_module: 'text' },
    },
    {
      name: 'a refusal without an error field',
      override: { status: 503, body: { code: 'BUSY' } },
      message: 'embed_text 503: Service Unavailable',
      fields: { status: 503, reject_reason: null, code: 'BUSY', sub_module: null },
    },
  ])('raises the route, status and body of $name', async ({ override, message, fields }) => {
    await remote.control.script({ endpoints: { embed: [override] } });
    const failure = await createEmbeddingService()
      .embedQuery(live(), 'q')
      .catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(EmbedRejectError);
    expect(failure).toMatchObject({ message, ...fields });
  });

  it('raises the refusal of a wrong key', async () => {
    const failure = await createEmbeddingService()
      .embedQuery({ serverUrl: remote.base, apiKey: 'wrong' }, 'q')
      .catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(EmbedRejectError);
    expect(failure).toMatchObject({ status: 401, code: 'INVALID_KEY' });
  });
});

describe('answers that are not an embedding', () => {
  it('counts a body that is not JSON as empty in a refusal', async () => {
    const failure = await fixedFetch(() => answer('<html>oops</html>', 500, 'Internal Server Error'))
      .embedQuery(settings, 'q')
      .catch((error: unknown) => error);
    expect(failure).toMatchObject({ message: 'embed_text 500: Internal Server Error', reject_reason: null, code: null, sub_module: null });
  });

  it.each([
    ['not JSON', '{"vector":'],
    ['not an object', '[0.1, 0.2]'],
    ['vector is not a non-empty array', '{"vector":[],"model_id":"m","token_count":1}'],
    ['vector is not a non-empty array', '{"vector":"0.1,0.2","model_id":"m","token_count":1}'],
    ['vector holds a value that is not a finite number', '{"vector":[0.1,"0.2"],"model_id":"m","token_count":1}'],
    ['vector holds a value that is not a finite number', '{"vector":[0.1,null],"model_id":"m","token_count":1}'],
    ['model_id missing', '{"vector":[0.1],"token_count":1}'],
    ['model_id missing', '{"vector":[0.1],"model_id":"","token_count":1}'],
    ['token_count is not a non-negative integer', '{"vector":[0.1],"model_id":"m","token_count":-1}'],
    ['token_count is not a non-negative integer', '{"vector":[0.1],"model_id":"m","token_count":"3"}'],
  ])('refuses an answer whose %s (%s)', async (problem, body) => {
    const failure = await fixedFetch(() => answer(body))
      .embedQuery(settings, 'q')
      .catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(EmbedAnswerError);
    expect((failure as Error).message).toBe(`embed_text: malformed answer (${problem})`);
  });

  it('takes an answer without a token count', async () => {
    expect(await fixedFetch(() => answer('{"vector":[0.5,-0.25],"model_id":"m"}')).embedQuery(settings, 'q')).toEqual([0.5, -0.25]);
  });
});

describe('time-out and cancellation', () => {
  afterEach(() => vi.useRealTimers());

  // A request that answers only when it is aborted, as a stalled service would.
  const stalled = () =>
    createEmbeddingService({
      fetch: (_input, init) =>
        new Promise<Response>((_resolve, reject) =>
          init?.signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError'))),
        ),
    });

  it('aborts a request that is still open after the time limit, not before', async () => {
    vi.useFakeTimers();
    let settled: unknown = 'open';
    const request = stalled()
      .embedQuery(settings, 'q')
      .catch((error: unknown) => error)
      .then((outcome) => (settled = outcome));
    await vi.advanceTimersByTimeAsync(EMBED_TIMEOUT_MS - 1);
    expect(settled).toBe('open');
    await vi.advanceTimersByTimeAsync(1);
    await request;
    expect(settled).toMatchObject({ name: 'AbortError', message: 'http://embed.test/api/embedding/embed_text aborted' });
  });

  it.each([
    ['before the request', true],
    ['during the request', false],
  ])("stops at the caller's cancellation %s", async (_when, early) => {
    const cancel = new AbortController();
    if (early) cancel.abort();
    const request = stalled().embedQuery(settings, 'q', cancel.signal);
    cancel.abort();
    await expect(request).rejects.toMatchObject({ name: 'AbortError', message: 'http://embed.test/api/embedding/embed_text aborted' });
  });
});

describe('the query-vector port of recall', () => {
  const vectorService = (vector: number[] | Error) => {
    const calls: string[] = [];
    const service = {
      embedQuery: async (_settings: unknown, text: string) => {
        calls.push(text);
        if (vector instanceof Error) throw vector;
        return vector;
      },
    };
    return { service, calls };
  };

  it.each([
    { name: 'answers the vector', key: 'k', vector: [0.1, 0.2], expected: [0.1, 0.2], asked: ['q'], logged: 0 },
    { name: 'asks nothing without a key', key: '', vector: [0.1], expected: [], asked: [], logged: 0 },
    {
      name: 'gives the empty vector when the service fails',
      key: 'k',
      vector: new EmbedRejectError('embed_text', 500, 'down', { reject_reason: null, code: null, sub_module: null }),
      expected: [],
      asked: ['q'],
      logged: 1,
    },
  ])('$name', async ({ key, vector, expected, asked, logged }) => {
    const { service, calls } = vectorService(vector);
    const lines: string[] = [];
    const port = recallQueryVector(
      service,
      () => ({ serverUrl: '', apiKey: key }),
      (line, error) => lines.push(`${line} ${String(error)}`),
    );
    expect(await port('q')).toEqual(expected);
    expect(calls).toEqual(asked);
    expect(lines).toHaveLength(logged);
    if (logged) expect(lines[0]).toBe('[EmbeddingService] embedQuery failed — recall without vector: embed_text 500: down');
  });
});

describe('event ids', () => {
  it('spell 16 bytes as 32 lower-case hex digits', () => {
    const bytes = Uint8Array.from([0, 1, 15, 16, 171, 205, 239, 255, 0, 0, 0, 0, 0, 0, 0, 9]);
    expect(generateEmbeddingEventId(() => bytes)).toBe('embedding_00010f10abcdefff0000000000000009');
  });
});
