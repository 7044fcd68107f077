import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  APPLE_BRIDGE_WAIT_MS,
  DeviceSystemDomainTranslator,
  NATIVE_TRANSLATION_TIMEOUT_MS,
  SystemTranslationUnavailableError,
  type TranslationProgress,
  type TranslatorHost,
} from './DeviceSystemDomainTranslator';

function bridgeHost() {
  const posted: Record<string, unknown>[] = [];
  const host: TranslatorHost = {
    webkit: { messageHandlers: { quorvantisTranslation: { postMessage: (m) => posted.push(m as Record<string, unknown>) } } },
  };
  const reply = (index: number, payload: unknown) => host.__quorvantisTranslationCallback?.(posted[index]!.requestId as string, payload);
  return { host, posted, reply };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('bridged translation', () => {
  it('posts one request per call and resolves each by its own id, in any order', async () => {
    const { host, posted, reply } = bridgeHost();
    const translator = new DeviceSystemDomainTranslator(host);
    const first = translator.translate(['a', 'b'], 'en', 'ja');
    const second = translator.translate(['c'], 'en', 'zh-Hans');
    await vi.advanceTimersByTimeAsync(0);
    expect(posted.map(({ action, texts, sourceLanguage, targetLanguage }) => ({ action, texts, sourceLanguage, targetLanguage }))).toEqual([
      { action: 'translate', texts: ['a', 'b'], sourceLanguage: 'en', targetLanguage: 'ja' },
      { action: 'translate', texts: ['c'], sourceLanguage: 'en', targetLanguage: 'zh-Hans' },
    ]);
    expect(posted[0]!.requestId).toMatch(/^domain-[0-9a-z]+-1$/);
    expect(posted[1]!.requestId).toMatch(/^domain-[0-9a-z]+-2$/);
    reply(1, { ok: true, translations: ['C'] });
    reply(0, { ok: true, translations: ['A', 'B'] });
    await expect(second).resolves.toEqual(['C']);
    await expect(first).resolves.toEqual(['A', 'B']);
  });

  it.each([
    ['busy', { ok: false, code: 'busy', error: 'System translation is already processing a request' }, 'System translation is already processing a request'],
    ['a system failure', { ok: false, code: 'translation_failed', error: 'Sprachpaket fehlt' }, 'Sprachpaket fehlt'],
    ['a code alone', { ok: false, code: 'translation_failed' }, 'translation_failed'],
    ['ok without a list', { ok: true, translations: 'x' }, 'System on-device translation is unavailable'],
  ])('rejects on %s', async (_label, payload, message) => {
    const { host, reply } = bridgeHost();
    const answer = new DeviceSystemDomainTranslator(host).translate(['x'], 'en', 'ja');
    reply(0, payload);
    await expect(answer).rejects.toMatchObject({ name: 'SystemTranslationUnavailableError', message });
  });

  it('times out after 180 s and ignores the late reply', async () => {
    const { host, reply } = bridgeHost();
    const answer = new DeviceSystemDomainTranslator(host).translate(['x'], 'en', 'ja');
    const settled = expect(answer).rejects.toMatchObject({ message: 'System translation timed out' });
    await vi.advanceTimersByTimeAsync(NATIVE_TRANSLATION_TIMEOUT_MS - 1);
    let done = false;
    void answer.catch(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await settled;
    expect(() => reply(0, { ok: true, translations: ['late'] })).not.toThrow();
  });

  it('reports preparing then translating, and stops after unsubscribing', async () => {
    const { host } = bridgeHost();
    const translator = new DeviceSystemDomainTranslator(host);
    const events: TranslationProgress[] = [];
    const stop = translator.subscribeProgress((event) => events.push(event));
    void translator.translate(['x'], 'en', 'ja');
    expect(events).toEqual([
      { state: 'preparing', progress: null },
      { state: 'translating', progress: null },
    ]);
    stop();
    void translator.translate(['y'], 'en', 'ja');
    expect(events).toHaveLength(2);
  });
});

describe('choosing a provider', () => {
  it('resolves an empty list without touching any provider', async () => {
    const host: TranslatorHost = {};
    await expect(new DeviceSystemDomainTranslator(host).translate([], 'en', 'ja')).resolves.toEqual([]);
    expect(host.__quorvantisTranslationCallback).toBeUndefined();
  });

  it('fails after the 2-s wait when neither bridge nor web translator exists', async () => {
    const answer = new DeviceSystemDomainTranslator({}).translate(['x'], 'en', 'ja');
    let error: unknown = null;
    void answer.catch((err) => (error = err));
    await vi.advanceTimersByTimeAsync(APPLE_BRIDGE_WAIT_MS - 100);
    expect(error).toBeNull();
    await vi.advanceTimersByTimeAsync(200);
    expect(error).toBeInstanceOf(SystemTranslationUnavailableError);
    expect(error).toMatchObject({ name: 'SystemTranslationUnavailableError', message: 'System on-device translation is unavailable' });
  });

  it('uses a bridge installed during the wait', async () => {
    const { host, posted, reply } = bridgeHost();
    const handlers = host.webkit!.messageHandlers!;
    const bridge = handlers.quorvantisTranslation;
    delete handlers.quorvantisTranslation;
    const answer = new DeviceSystemDomainTranslator(host).translate(['x'], 'en', 'ja');
    await vi.advanceTimersByTimeAsync(500);
    handlers.quorvantisTranslation = bridge;
    await vi.advanceTimersByTimeAsync(100);
    expect(posted).toHaveLength(1);
    reply(0, { ok: true, translations: ['X'] });
    await expect(answer).resolves.toEqual(['X']);
  });

  it('prefers the bridge over the web translator', async () => {
    const { host, posted } = bridgeHost();
    host.Translator = { availability: vi.fn(), create: vi.fn() };
    void new DeviceSystemDomainTranslator(host).translate(['x'], 'en', 'ja');
    expect(posted).toHaveLength(1);
    expect(host.Translator.availability).not.toHaveBeenCalled();
  });
});

describe('web translator', () => {
  function webHost(availability: string) {
    const destroy = vi.fn();
    const calls: { sourceLanguage: string; targetLanguage: string }[] = [];
    const host: TranslatorHost = {
      Translator: {
        availability: async (pair) => (calls.push(pair), availability),
        create: async ({ monitor }) => {
          monitor?.({
            addEventListener: (_type, listener) => {
              listener({ loaded: 5, total: 10 });
              listener({ loaded: 30, total: 10 });
              listener({ loaded: 1, total: 0 });
            },
          });
          return { translate: async (text) => text.toUpperCase(), destroy };
        },
      },
    };
    return { host, destroy, calls };
  }

  it('maps zh-Hans, reports download progress and releases the translator', async () => {
    const { host, destroy, calls } = webHost('downloadable');
    const translator = new DeviceSystemDomainTranslator(host);
    const events: TranslationProgress[] = [];
    translator.subscribeProgress((event) => events.push(event));
    await expect(translator.translate(['a', 'b'], 'en', 'zh-Hans')).resolves.toEqual(['A', 'B']);
    expect(calls).toEqual([{ sourceLanguage: 'en', targetLanguage: 'zh' }]);
    expect(events.map((event) => event.progress)).toEqual([null, 50, 100, null, null]);
    expect(events.at(-1)?.state).toBe('translating');
    expect(destroy).toHaveBeenCalledOnce();
  });

  it('refuses an unavailable pair', async () => {
    const { host } = webHost('unavailable');
    await expect(new DeviceSystemDomainTranslator(host).translate(['a'], 'en', 'ja')).rejects.toBeInstanceOf(SystemTranslationUnavailableError);
  });
});
