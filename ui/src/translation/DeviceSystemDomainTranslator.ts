// Translates short texts on this device. The native bridge (a script-message handler the shell
// installs only where a system translation engine exists) comes first; a page that offers the
// standard web translator is the second road; otherwise the translator waits briefly for the
// bridge, because the shell installs it some time after the page has loaded.

export const APPLE_BRIDGE_WAIT_MS = 2000;
export const NATIVE_TRANSLATION_TIMEOUT_MS = 180000;
const bridge_poll_ms = 50;

const unavailable_message = 'System on-device translation is unavailable';

export class SystemTranslationUnavailableError extends Error {
  constructor(message: string = unavailable_message) {
    super(message);
    this.name = 'SystemTranslationUnavailableError';
  }
}

export interface TranslationProgress {
  state: 'preparing' | 'translating';
  /** 0 to 100, or null when no figure is available. */
  progress: number | null;
}
export type ProgressListener = (event: TranslationProgress) => void;

/** Locale of the UI → the target language the system is asked for. */
export const TARGET_LANGUAGE_BY_LOCALE: Readonly<Record<string, string>> = {
  en: 'en',
  'zh-CN': 'zh-Hans',
  'zh-TW': 'zh-Hant',
  ja: 'ja',
  ko: 'ko',
};

interface MessageHandler {
  postMessage(message: unknown): void;
}
interface WebTranslator {
  translate(text: string): Promise<string>;
  destroy?(): void;
}
interface DownloadMonitor {
  addEventListener(type: 'downloadprogress', listener: (event: { loaded?: number; total?: number }) => void): void;
}
interface WebTranslatorFactory {
  availability(options: { sourceLanguage: string; targetLanguage: string }): Promise<string>;
  create(options: { sourceLanguage: string; targetLanguage: string; monitor?: (monitor: DownloadMonitor) => void }): Promise<WebTranslator>;
}

type TranslationCallback = (requestId: string, payload: unknown) => void;

/** The parts of the page the translator touches; the real window by default. */
export interface TranslatorHost {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  Translator?: WebTranslatorFactory;
  __quorvantisTranslationCallback?: TranslationCallback;
}

interface PendingRequest {
  resolve(translations: string[]): void;
  reject(error: Error): void;
  timer: ReturnType<typeof setTimeout>;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

function percent(loaded: unknown, total: unknown): number | null {
  if (typeof loaded !== 'number' || typeof total !== 'number' || !(total > 0)) return null;
  return Math.min(100, Math.max(0, (loaded / total) * 100));
}

const web_language = (tag: string) => (tag === 'zh-Hans' ? 'zh' : tag);

export class DeviceSystemDomainTranslator {
  private sequence = 0;
  private readonly pendingNative = new Map<string, PendingRequest>();
  private readonly progressListeners = new Set<ProgressListener>();
  private callbackInstalled = false;

  constructor(private readonly host: TranslatorHost = globalThis as unknown as TranslatorHost) {}

  subscribeProgress(listener: ProgressListener): () => void {
    this.progressListeners.add(listener);
    return () => {
      this.progressListeners.delete(listener);
    };
  }

  async translate(texts: readonly string[], sourceLanguage: string, targetLanguage: string): Promise<string[]> {
    if (texts.length === 0) return [];
    let bridge = this.bridge();
    if (!bridge) {
      const web = this.host.Translator;
      if (web && typeof web.availability === 'function' && typeof web.create === 'function') {
        return this.translateWithWeb(web, texts, sourceLanguage, targetLanguage);
      }
      bridge = await this.waitForBridge();
      if (!bridge) throw new SystemTranslationUnavailableError();
    }
    return this.translateWithBridge(bridge, texts, sourceLanguage, targetLanguage);
  }

  private bridge(): MessageHandler | null {
    const handler = this.host.webkit?.messageHandlers?.quorvantisTranslation;
    return handler && typeof handler.postMessage === 'function' ? handler : null;
  }

  private async waitForBridge(): Promise<MessageHandler | null> {
    for (let waited = 0; waited < APPLE_BRIDGE_WAIT_MS; waited += bridge_poll_ms) {
      await sleep(bridge_poll_ms);
      const bridge = this.bridge();
      if (bridge) return bridge;
    }
    return null;
  }

  private emit(event: TranslationProgress): void {
    for (const listener of this.progressListeners) listener(event);
  }

  private installCallback(): void {
    if (this.callbackInstalled) return;
    this.callbackInstalled = true;
    this.host.__quorvantisTranslationCallback = (requestId, payload) => {
      const request = this.pendingNative.get(requestId);
      // A reply for a request that timed out, or for another page's request, is ignored.
      if (!request) return;
      clearTimeout(request.timer);
      this.pendingNative.delete(requestId);
      if (isRecord(payload) && payload.ok === true && Array.isArray(payload.translations)) {
        request.resolve(payload.translations as string[]);
        return;
      }
      const detail = isRecord(payload) ? (payload.error ?? payload.code) : undefined;
      request.reject(new SystemTranslationUnavailableError(typeof detail === 'string' ? detail : undefined));
    };
  }

  private translateWithBridge(bridge: MessageHandler, texts: readonly string[], sourceLanguage: string, targetLanguage: string): Promise<string[]> {
    this.installCallback();
    this.emit({ state: 'preparing', progress: null });
    this.sequence += 1;
    const requestId = `domain-${Date.now().toString(36)}-${this.sequence}`;
    const answer = new Promise<string[]>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pendingNative.delete(requestId);
        reject(new SystemTranslationUnavailableError('System translation timed out'));
      }, NATIVE_TRANSLATION_TIMEOUT_MS);
      this.pendingNative.set(requestId, { resolve, reject, timer });
    });
    try {
      bridge.postMessage({ action: 'translate', requestId, texts: [...texts], sourceLanguage, targetLanguage });
    } catch (err) {
      const request = this.pendingNative.get(requestId);
      if (request) {
        clearTimeout(request.timer);
        this.pendingNative.delete(requestId);
      }
      return Promise.reject(err instanceof Error ? err : new SystemTranslationUnavailableError(String(err)));
    }
    this.emit({ state: 'translating', progress: null });
    return answer;
  }

  private async translateWithWeb(web: WebTranslatorFactory, texts: readonly string[], source: string, target: string): Promise<string[]> {
    const pair = { sourceLanguage: web_language(source), targetLanguage: web_language(target) };
    const availability = await web.availability(pair);
    if (availability === 'unavailable') throw new SystemTranslationUnavailableError();
    if (availability !== 'available') this.emit({ state: 'preparing', progress: null });
    const translator = await web.create({
      ...pair,
      monitor: (monitor) => {
        monitor.addEventListener('downloadprogress', (event) => {
          this.emit({ state: 'preparing', progress: percent(event.loaded, event.total) });
        });
      },
    });
    try {
      this.emit({ state: 'translating', progress: null });
      return await Promise.all(texts.map((text) => translator.translate(text)));
    } finally {
      translator.destroy?.();
    }
  }
}
