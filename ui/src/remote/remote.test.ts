import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { TEST_KEY, createFakeRemote } from '../../../tests/support/fake-remote/server.mjs';
import { streamChat } from './chatApi';
import { baseUrlFor, remoteHeaders, taskPath } from './remoteHttp';
import { ChatTaskHttpError, isRecoverableChatTaskError, isResultGone, isTaskStateUnavailable, RecoverableChatTaskError } from './taskErrors';
import { generateChatBillingEventId, generateChatSessionId, generateOrchestrationRunId, withChatBillingEventId } from './taskIds';

describe('addresses and headers', () => {
  it.each([
    ['as_is', 'https://a.example/', 'https://a.example/'],
    ['strip_one', 'https://a.example//', 'https://a.example/'],
    ['strip_all', 'https://a.example//', 'https://a.example'],
    ['as_is', '', 'https://api.quorvantis.com'],
  ] as const)('base style %s of %j is %j', (style, serverUrl, expected) => {
    expect(baseUrlFor({ serverUrl }, style)).toBe(expected);
  });

  it.each([
    ['no query', {}, '/api/task/t%2F1/poll'],
    ['since_seq only when positive', { sinceSeq: 0 }, '/api/task/t%2F1/poll'],
    ['since_seq, keep and namespace', { sinceSeq: 7, keep: true, namespace: 'master' as const }, '/api/task/t%2F1/poll?since_seq=7&keep=1&namespace=master'],
    ['an unknown namespace is left out', { namespace: 'other' as never }, '/api/task/t%2F1/poll'],
  ])('%s', (_name, query, expected) => {
    expect(taskPath('t/1', 'poll', query)).toBe(expected);
  });

  it('sends the key as a bearer token and a content type only with a body', () => {
    expect(remoteHeaders({ apiKey: 'k' })).toEqual({ Authorization: 'Bearer k' });
    expect(remoteHeaders({ apiKey: 'k' }, { json: true, clientVersion: '1.0.1' })).toEqual({
      Authorization: 'Bearer k',
      'Content-Type': 'application/json',
      'X-Quorvantis-Client-Version': '1.0.1',
    });
  });
});

describe('error classes', () => {
  it.each([
    [410, 'RESULT_CONSUMED', true, true],
    [404, 'RESULT_EXPIRED', true, true],
    [404, 'TASK_NOT_FOUND', true, true],
    [404, null, false, true],
    [500, 'RESULT_CONSUMED', false, false],
    [410, 'OTHER', false, true],
  ])('status %i code %s: gone %s, state unavailable %s', (status, code, gone, unavailable) => {
    const error = new ChatTaskHttpError('x', status, code);
    expect(isResultGone(error)).toBe(gone);
    expect(isTaskStateUnavailable(error)).toBe(unavailable);
  });

  it('recognises a recoverable error by name and keeps its cause out of enumeration', () => {
    const cause = new Error('underlying');
    const error = new RecoverableChatTaskError('later', { taskId: 't', cause });
    expect(error).toMatchObject({ taskId: 't', resultRef: null, terminalResultVerified: false, preserveDeliveredText: false });
    expect(error.cause).toBe(cause);
    expect(Object.keys(error)).not.toContain('cause');
    expect(isRecoverableChatTaskError({ name: 'RecoverableChatTaskError' })).toBe(true);
    expect(isRecoverableChatTaskError(new Error('plain'))).toBe(false);
  });
});

describe('identifiers', () => {
  it('have their fixed forms', () => {
    expect(generateChatSessionId()).toMatch(/^chat_session_[0-9a-f]{32}$/);
    expect(generateOrchestrationRunId()).toMatch(/^[0-9a-f]{32}$/);
    expect(generateChatBillingEventId()).toMatch(/^chat_[0-9a-f]{32}$/);
    expect(generateOrchestrationRunId()).not.toBe(generateOrchestrationRunId());
  });

  it('add a metering id only when the parameters have none', () => {
    expect(withChatBillingEventId({ billing_event_id: 'chat_kept' }).billing_event_id).toBe('chat_kept');
    expect(withChatBillingEventId({ billing_event_id: '' }).billing_event_id).toMatch(/^chat_[0-9a-f]{32}$/);
  });
});

describe('streamChat against the fake service', () => {
  const fake = createFakeRemote();
  let base = '';
  beforeAll(async () => {
    base = await fake.listen(0);
  });
  afterAll(() => fake.close());
  beforeEach(() => fake.reset());

  const script = (body: unknown) => fetch(`${base}/__fake/script`, { method: 'POST', body: JSON.stringify(body) });

  it('reads the streamed text to the end marker', async () => {
    const chunks: string[] = [];
    const text = await streamChat({ serverUrl: base, apiKey: TEST_KEY }, { message: 'hi' }, (chunk) => chunks.push(chunk));
    expect(text).toBe('Hello from the fake service.');
    expect(chunks).toEqual(['Hello from the fake service.']);
  });

  it.each([
    ['a wrong key', 401, { code: 'INVALID_KEY' }, '⚠️ Invalid API Key. Check Settings.'],
    ['a missing key', 403, { error: 'MISSING_KEY' }, '⚠️ API Key not set. Go to Settings.'],
    ['a banned account', 403, { code: 'BANNED' }, '⚠️ Account suspended.'],
    ['another refusal', 401, { message: 'Key revoked' }, '⚠️ Key revoked'],
    ['a server failure', 500, { message: 'boom' }, 'HTTP 500: boom'],
  ])('fails on %s with its fixed text', async (_name, status, body, expected) => {
    await script({ endpoints: { chat: [{ status, body }] } });
    await expect(streamChat({ serverUrl: base, apiKey: TEST_KEY }, {}, () => {})).rejects.toThrow(expected);
  });

  it('reads a JSON answer', async () => {
    await script({ endpoints: { chat: [{ status: 200, body: { status: 'success', response: 'whole' } }] } });
    expect(await streamChat({ serverUrl: base, apiKey: TEST_KEY }, {}, () => {})).toBe('whole');
    await script({ endpoints: { chat: [{ status: 200, body: { status: 'error', error: 'nope' } }] } });
    await expect(streamChat({ serverUrl: base, apiKey: TEST_KEY }, {}, () => {})).rejects.toThrow('nope');
  });
});
