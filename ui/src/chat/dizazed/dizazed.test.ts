import { describe, expect, it, vi } from 'vitest';
import {
  createDizazedClient,
  DizazedError,
  freeTextContent,
  gammaRequestBody,
  lineEndAt,
  previewText,
  resolveOutputLanguage,
  snapshotHolds,
  startsWithEditingVerb,
  synapseEventId,
  withMemoryInFront,
  type DizazedFailure,
  type DizazedPorts,
  type SourceSnapshot,
} from '.';

describe('output language', () => {
  it.each([
    ['auto', 'zh-TW', 'cn'],
    ['auto', 'zh', 'cn'],
    ['auto', 'en-GB', 'en'],
    ['auto', 'pt-BR', 'pt'],
    ['auto', 'de_DE', 'de'],
    ['auto', '', 'en'],
    ['', 'ja-JP', 'ja'],
    ['ja', 'en-US', 'ja'],
    ['cn', 'fr-FR', 'cn'],
  ])('setting %j with system %j gives %j', (setting, system, expected) => {
    expect(resolveOutputLanguage(setting, system)).toBe(expected);
  });
});

describe('free text', () => {
  it.each([
    ['translate this into French', true],
    ['  Proofread the paragraph', true],
    ['FIX the typos', true],
    ['翻译成英文', true],
    ['格式化这段', true],
    ['What did we decide about pricing?', false],
    ['fixture names for the test?', false],
    ['please translate', false],
    ['为什么要翻译', false],
  ])('%j starts with an editing verb: %s', (prompt, expected) => {
    expect(startsWithEditingVerb(prompt)).toBe(expected);
  });

  it('puts the selection after the prompt and memory in front of both, only when there is some', () => {
    expect(freeTextContent('Why?', 'the text')).toBe('Why?\n\n---\n\nthe text');
    expect(freeTextContent('Why?', '  \n')).toBe('Why?');
    expect(withMemoryInFront('<memory_context>m</memory_context>', 'Why?')).toBe('<memory_context>m</memory_context>\n\nWhy?');
    expect(withMemoryInFront(' ', 'Why?')).toBe('Why?');
    expect(withMemoryInFront('<memory_context>m</memory_context>\n\n', 'Why?')).toBe('<memory_context>m</memory_context>\n\nWhy?');
  });
});

describe('Gamma body and metering id', () => {
  it.each([
    [true, 'cn', { mode: 'keep', lang: 'cn' }],
    [false, 'cn', { mode: 'summarize', lang: 'cn' }],
    [false, 'ja', { mode: 'summarize', lang: 'en' }],
  ] as const)('selection %s, language %s', (fromSelection, language, expected) => {
    expect(gammaRequestBody('c', fromSelection, language)).toEqual({ content: 'c', slides: 10, imageRatio: 0.5, ...expected });
  });

  it('writes 16 bytes as 32 hex digits', () => {
    expect(synapseEventId(() => Uint8Array.from([0, 1, 0xab, 0xff, ...new Array(12).fill(16)]))).toBe(`synapse_0001abff${'10'.repeat(12)}`);
  });
});

describe('source snapshot', () => {
  const snapshot: SourceSnapshot = { file: '/v/a.md', text: 'one\ntwo', from: 0, to: 3, wholeNote: false };
  it.each([
    ['unchanged', snapshot, { file: '/v/a.md', text: 'one\ntwo', from: 0, to: 3 }, true],
    ['text edited', snapshot, { file: '/v/a.md', text: 'one\ntwo!', from: 0, to: 3 }, false],
    ['other file', snapshot, { file: '/v/b.md', text: 'one\ntwo', from: 0, to: 3 }, false],
    ['selection moved', snapshot, { file: '/v/a.md', text: 'one\ntwo', from: 4, to: 7 }, false],
    ['whole note, selection moved', { ...snapshot, wholeNote: true }, { file: '/v/a.md', text: 'one\ntwo', from: 4, to: 4 }, true],
    ['whole note, text edited', { ...snapshot, wholeNote: true }, { file: '/v/a.md', text: 'one\n', from: 4, to: 4 }, false],
  ])('%s', (_name, held, now, expected) => {
    expect(snapshotHolds(held, now)).toBe(expected);
  });

  it.each([
    ['ab\ncd', 1, 2],
    ['ab\ncd', 2, 2],
    ['ab\ncd', 3, 5],
    ['ab', 99, 2],
    ['', 0, 0],
  ])('line end in %j from %i is %i', (text, position, expected) => {
    expect(lineEndAt(text, position)).toBe(expected);
  });

  it('previews at most 500 characters', () => {
    expect(previewText('x'.repeat(500))).toBe('x'.repeat(500));
    expect(previewText('x'.repeat(501))).toBe(`${'x'.repeat(500)}...`);
  });
});

// ---- The client over a scripted fetch ----

interface Sent {
  url: string;
  body: Record<string, unknown>;
  headers: Record<string, string>;
}

function clientWith(answer: (sent: Sent, signal: AbortSignal) => Promise<Response>, privatePaths: string[] = []) {
  const sent: Sent[] = [];
  const timers: { run: () => void; ms: number }[] = [];
  const ports: DizazedPorts = {
    fetch: (async (url: string, init: RequestInit) => {
      const entry = { url, body: JSON.parse(String(init.body)), headers: init.headers as Record<string, string> };
      sent.push(entry);
      return answer(entry, init.signal!);
    }) as unknown as typeof fetch,
    settings: () => ({ serverUrl: 'https://remote.test/', apiKey: 'k1', outputLanguage: 'auto' }),
    outputLanguage: () => 'en',
    isBlockedForCloud: (path) => privatePaths.some((root) => path.startsWith(root)),
    randomBytes: (count) => new Uint8Array(count).fill(7),
    setTimer: (run, ms) => timers.push({ run, ms }),
    clearTimer: () => {},
  };
  return { client: createDizazedClient(ports), sent, timers };
}

const json = (status: number, body: unknown) => async () => new Response(JSON.stringify(body), { status });

async function failureOf(promise: Promise<unknown>): Promise<DizazedFailure> {
  try {
    await promise;
  } catch (error) {
    if (error instanceof DizazedError) return error.failure;
    throw error;
  }
  throw new Error('expected a failure');
}

describe('/synapse', () => {
  it('sends the action with output language, metering id and bearer key', async () => {
    const { client, sent } = clientWith(json(200, { status: 'success', result: 'done' }));
    await expect(client.synapse({ action: 'translate', content: 'hi', target_lang: 'fr' }, { activeFile: '/v/a.md' })).resolves.toBe('done');
    expect(sent).toHaveLength(1);
    expect(sent[0]!.url).toBe('https://remote.test/synapse');
    expect(sent[0]!.headers.Authorization).toBe('Bearer k1');
    expect(sent[0]!.body).toEqual({ action: 'translate', content: 'hi', target_lang: 'fr', output_language: 'en', qmc_event_id: `synapse_${'07'.repeat(16)}` });
  });

  it.each([
    ['result', 200, { status: 'success', result: 'R' }, 'refine', 'R'],
    ['response when no result', 200, { response: 'P' }, 'refine', 'P'],
    ['empty when neither', 200, { status: 'success' }, 'refine', ''],
    ['status error with message', 200, { status: 'error', message: 'Quota used' }, 'refine', { text: 'Quota used' }],
    ['status error without message', 200, { status: 'error' }, 'refine', { key: 'synapse_float.error_failed' }],
    ['translation error without message', 200, { status: 'error' }, 'translate', { key: 'synapse_float.error_translation_failed' }],
    ['refused with message', 402, { message: 'Pay first', error: 'x' }, 'refine', { text: 'Pay first' }],
    ['refused with error', 500, { error: 'Boom' }, 'refine', { text: 'Boom' }],
    ['refused with nothing', 503, 'not a record', 'refine', { text: 'HTTP 503' }],
  ])('%s', async (_name, status, body, action, expected) => {
    const { client } = clientWith(json(status, body));
    const call = client.synapse({ action, content: 'c' }, { activeFile: '/v/a.md' });
    if (typeof expected === 'string') await expect(call).resolves.toBe(expected);
    else expect(await failureOf(call)).toEqual(expected);
  });

  it('refuses a private note before anything is sent', async () => {
    const { client, sent } = clientWith(json(200, { result: 'x' }), ['/v/Private']);
    expect(await failureOf(client.synapse({ action: 'summarize', content: 'secret' }, { activeFile: '/v/Private/s.md' }))).toEqual({
      key: 'synapse_float.sanctum_blocked',
    });
    expect(await failureOf(client.gamma(gammaRequestBody('secret', false, 'en'), { activeFile: '/v/Private/s.md' }))).toEqual({
      key: 'synapse_float.sanctum_blocked',
    });
    expect(sent).toHaveLength(0);
  });

  it('gives up with "Timeout" when the 60-second timer fires, and lets a caller abort stay an abort', async () => {
    const hanging = (_sent: Sent, signal: AbortSignal) =>
      new Promise<Response>((_resolve, reject) => signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    const timed = clientWith(hanging);
    const call = timed.client.synapse({ action: 'refine', content: 'c' }, { activeFile: null });
    await vi.waitFor(() => expect(timed.timers).toHaveLength(1));
    expect(timed.timers[0]!.ms).toBe(60_000);
    timed.timers[0]!.run();
    expect(await failureOf(call)).toEqual({ key: 'synapse_float.error_timeout' });

    const closed = clientWith(hanging);
    const caller = new AbortController();
    const aborted = closed.client.synapse({ action: 'refine', content: 'c' }, { activeFile: null, signal: caller.signal });
    await vi.waitFor(() => expect(closed.sent).toHaveLength(1));
    caller.abort();
    await expect(aborted).rejects.toMatchObject({ name: 'AbortError' });
  });

  it("a network failure is the action's own failure text", async () => {
    const { client } = clientWith(async () => {
      throw new TypeError('Failed to fetch');
    });
    expect(await failureOf(client.synapse({ action: 'translate', content: 'c' }, { activeFile: null }))).toEqual({
      key: 'synapse_float.error_translation_failed',
    });
  });
});

describe('/gamma/forge', () => {
  it.each([
    ['gamma_url', { gamma_url: 'https://gamma.app/d/1' }, 'https://gamma.app/d/1'],
    ['embed_url when no gamma_url', { embed_url: 'https://gamma.app/embed/2' }, 'https://gamma.app/embed/2'],
    ['plain http refused', { gamma_url: 'http://gamma.app/d/1' }, { key: 'synapse_float.error_gamma_failed' }],
    ['script address refused', { gamma_url: 'javascript:alert(1)' }, { key: 'synapse_float.error_gamma_failed' }],
    ['no address', {}, { key: 'synapse_float.error_gamma_failed' }],
    ['answer error', { error: 'Too long' }, { text: 'Too long' }],
  ])('%s', async (_name, body, expected) => {
    const { client, sent } = clientWith(json(200, body));
    const call = client.gamma(gammaRequestBody('deck', true, 'cn'), { activeFile: '/v/a.md' });
    if (typeof expected === 'string') await expect(call).resolves.toBe(expected);
    else expect(await failureOf(call)).toEqual(expected);
    expect(sent[0]!.url).toBe('https://remote.test/gamma/forge');
    expect(sent[0]!.body).toEqual({ content: 'deck', mode: 'keep', slides: 10, imageRatio: 0.5, lang: 'cn' });
  });

  it('a refused request without words fails with the Gamma text of its status', async () => {
    const { client } = clientWith(json(500, {}));
    expect(await failureOf(client.gamma(gammaRequestBody('d', false, 'en'), { activeFile: null }))).toEqual({ text: 'HTTP 500' });
  });
});
