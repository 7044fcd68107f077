// The domain controllers: they project the window client's snapshot into the UI and write
// changes through the client. The deck-language controller keeps its own state over the core's
// deck-language port, applies every change at once and falls back to the last stored state when
// a write fails.

import type { RuntimeEvent, RuntimeSnapshot, WriteResult } from '../runtime/MemorySettingsRuntime';
import { SETTING_IDS } from '../typed';
import {
  defaultPrismLanguageState,
  isSystemAiOutputLanguage,
  isSystemUiLocale,
  validateSystemAiOutputLanguage,
  validatePrismLanguageState,
  validateSystemUiLocale,
  type PrismLanguageState,
  type SystemAiOutputLanguage,
  type SystemUiLocale,
} from './languageOptions';

export interface ControllerClient {
  getSnapshot(): RuntimeSnapshot;
  subscribe(listener: (event: RuntimeEvent) => void): () => void;
  setPreference(id: string, value: unknown): Promise<WriteResult | { ok: false; code: string; retryable: boolean }>;
}

function valueOf(snapshot: RuntimeSnapshot, id: string): unknown {
  const projection = snapshot.values[id];
  return projection?.type === 'value' ? projection.value : undefined;
}

export function readAppearanceThemePreference(snapshot: RuntimeSnapshot): { mode: string } | undefined {
  const mode = valueOf(snapshot, SETTING_IDS.appearanceThemeMode);
  return mode === 'dark' || mode === 'light' || mode === 'system' ? { mode } : undefined;
}

export function readEditorTypographyPreferences(
  snapshot: RuntimeSnapshot,
): { editorFontSize: number; editorLineHeight: number; editorSpellCheck: boolean } | undefined {
  const editorFontSize = valueOf(snapshot, SETTING_IDS.editorFontSize);
  const editorLineHeight = valueOf(snapshot, SETTING_IDS.editorLineHeight);
  const editorSpellCheck = valueOf(snapshot, SETTING_IDS.editorSpellCheck);
  if (typeof editorFontSize !== 'number' || typeof editorLineHeight !== 'number' || typeof editorSpellCheck !== 'boolean') return undefined;
  return { editorFontSize, editorLineHeight, editorSpellCheck };
}

export function readSystemUiLocalePreference(snapshot: RuntimeSnapshot): { locale: SystemUiLocale } | undefined {
  const locale = valueOf(snapshot, SETTING_IDS.systemUiLocale);
  return isSystemUiLocale(locale) ? { locale } : undefined;
}

/** Projects the client's snapshot at start and at every client event until closed. */
class ProjectionController<T> {
  private stop: (() => void) | null = null;
  private closed = false;

  constructor(
    protected readonly client: ControllerClient,
    private readonly read: (snapshot: RuntimeSnapshot) => T | undefined,
    private readonly apply: (value: T) => void,
    private readonly onProjectionError: (error: unknown) => void = () => {},
  ) {}

  protected project(): void {
    try {
      const value = this.read(this.client.getSnapshot());
      if (value === undefined) throw new TypeError('The setting has no usable value.');
      this.apply(value);
    } catch (error) {
      try {
        this.onProjectionError(error);
      } catch {
        // a throwing reporter is ignored
      }
    }
  }

  protected get isClosed(): boolean {
    return this.closed;
  }

  /** Whether a client event should be projected now; the optimistic controllers hold them back. */
  protected acceptsEvents(): boolean {
    return true;
  }

  start(): void {
    if (this.stop || this.closed) return;
    this.project();
    this.stop = this.client.subscribe(() => {
      if (!this.closed && this.acceptsEvents()) this.project();
    });
  }

  close(): void {
    this.closed = true;
    this.stop?.();
    this.stop = null;
  }
}

export class AppearanceThemeController extends ProjectionController<{ mode: string }> {
  constructor(options: { client: ControllerClient; applyPreference: (value: { mode: string }) => void; onProjectionError?: (error: unknown) => void }) {
    super(options.client, readAppearanceThemePreference, options.applyPreference, options.onProjectionError);
  }

  setMode(mode: string) {
    return this.client.setPreference(SETTING_IDS.appearanceThemeMode, mode);
  }
}

export class EditorTypographyController extends ProjectionController<{ editorFontSize: number; editorLineHeight: number; editorSpellCheck: boolean }> {
  constructor(options: {
    client: ControllerClient;
    applyPreferences: (value: { editorFontSize: number; editorLineHeight: number; editorSpellCheck: boolean }) => void;
    onProjectionError?: (error: unknown) => void;
  }) {
    super(options.client, readEditorTypographyPreferences, options.applyPreferences, options.onProjectionError);
  }

  setFontSize(size: number) {
    return this.client.setPreference(SETTING_IDS.editorFontSize, size);
  }

  setLineHeight(height: number) {
    return this.client.setPreference(SETTING_IDS.editorLineHeight, height);
  }

  setSpellCheck(enabled: boolean) {
    return this.client.setPreference(SETTING_IDS.editorSpellCheck, enabled);
  }
}

type OptimisticWrite = WriteResult | { ok: false; id?: string; code: string; retryable: boolean };

/**
 * Applies a new value at once and writes it in order after the earlier ones; client events wait
 * while writes are pending, and the stored value is projected again once the last one settled,
 * so a failed write falls back to what is stored.
 */
class OptimisticController<T> extends ProjectionController<T> {
  private pending = 0;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(
    client: ControllerClient,
    read: (snapshot: RuntimeSnapshot) => T | undefined,
    private readonly applyValue: (value: T) => void,
    onProjectionError: ((error: unknown) => void) | undefined,
    private readonly settingId: string,
  ) {
    super(client, read, applyValue, onProjectionError);
  }

  protected override acceptsEvents(): boolean {
    return this.pending === 0;
  }

  protected write(value: string, projected: T): Promise<OptimisticWrite> {
    if (this.isClosed) return Promise.resolve({ ok: false, id: this.settingId, code: 'runtime-not-ready', retryable: false });
    this.pending += 1;
    this.applyValue(projected);
    const write = this.chain.then(() =>
      this.client.setPreference(this.settingId, value).catch(() => ({ ok: false as const, code: 'runtime-not-ready', retryable: true })),
    );
    this.chain = write;
    return write.finally(() => {
      this.pending -= 1;
      if (this.pending === 0 && !this.isClosed) this.project();
    });
  }
}

export class SystemUiLocaleController extends OptimisticController<{ locale: SystemUiLocale }> {
  constructor(options: { client: ControllerClient; applyLocale: (value: { locale: SystemUiLocale }) => void; onProjectionError?: (error: unknown) => void }) {
    super(options.client, readSystemUiLocalePreference, options.applyLocale, options.onProjectionError, SETTING_IDS.systemUiLocale);
  }

  setLocale(locale: string): Promise<OptimisticWrite> {
    const valid = validateSystemUiLocale(locale);
    return this.write(valid, { locale: valid });
  }
}

export function readMainOutputLanguagePreference(snapshot: RuntimeSnapshot): { language: SystemAiOutputLanguage } | undefined {
  const language = valueOf(snapshot, SETTING_IDS.systemAiOutputLanguage);
  return isSystemAiOutputLanguage(language) ? { language } : undefined;
}

/** The main output language of the account, applied at once and written like the interface language. */
export class MainOutputLanguageController extends OptimisticController<{ language: SystemAiOutputLanguage }> {
  constructor(options: {
    client: ControllerClient;
    applyLanguage: (value: { language: SystemAiOutputLanguage }) => void;
    onProjectionError?: (error: unknown) => void;
  }) {
    super(options.client, readMainOutputLanguagePreference, options.applyLanguage, options.onProjectionError, SETTING_IDS.systemAiOutputLanguage);
  }

  setLanguage(language: string): Promise<OptimisticWrite> {
    const valid = validateSystemAiOutputLanguage(language);
    return this.write(valid, { language: valid });
  }
}

export interface PrismLanguagePort {
  read(): Promise<PrismLanguageState | null>;
  write(state: PrismLanguageState): Promise<void>;
  remove(state?: PrismLanguageState): Promise<void>;
}

type PrismAnswer = { readonly ok: true; readonly state: PrismLanguageState } | { readonly ok: false; readonly error: string; readonly retryable: boolean };

export class PrismLanguageStateController {
  private current: PrismLanguageState | null = null;
  private durable: PrismLanguageState | null = null;
  private locale: SystemUiLocale | null = null;
  private pending = 0;
  private chain: Promise<unknown> = Promise.resolve();
  private closed = false;

  constructor(
    private readonly options: { port: PrismLanguagePort; applyState: (state: PrismLanguageState) => void; onProjectionError?: (error: unknown) => void },
  ) {}

  private apply(state: PrismLanguageState): void {
    if (this.closed) return;
    try {
      this.options.applyState(state);
    } catch (error) {
      try {
        this.options.onProjectionError?.(error);
      } catch {
        // ignored
      }
    }
  }

  async initialize(
    uiLocale: string,
  ): Promise<{ ok: true; source: 'native' | 'ui-locale-default'; state: PrismLanguageState } | { ok: false; error: string; fallback: PrismLanguageState }> {
    const locale = validateSystemUiLocale(uiLocale);
    this.locale = locale;
    const fallback = defaultPrismLanguageState(locale);
    let answer: Awaited<ReturnType<PrismLanguageStateController['initialize']>>;
    try {
      const stored = await this.options.port.read();
      if (stored === null) answer = { ok: true, source: 'ui-locale-default', state: fallback };
      else {
        try {
          answer = { ok: true, source: 'native', state: validatePrismLanguageState({ ...stored, deckLang: stored.deckLang ?? locale }) };
        } catch {
          answer = { ok: false, error: 'corrupt-data', fallback };
        }
      }
    } catch {
      answer = { ok: false, error: 'read-failed', fallback };
    }
    const state = answer.ok ? answer.state : answer.fallback;
    this.current = state;
    this.durable = state;
    this.apply(state);
    return answer;
  }

  getState(): PrismLanguageState | null {
    return this.current;
  }

  createBootSnapshot(): { version: 1; state: PrismLanguageState } | null {
    return this.current ? { version: 1, state: this.current } : null;
  }

  private mutate(
    next: (state: PrismLanguageState) => PrismLanguageState,
    store: (state: PrismLanguageState) => Promise<void>,
    failure: string,
  ): Promise<PrismAnswer> {
    if (this.closed || !this.current) return Promise.resolve({ ok: false, error: 'not-ready', retryable: false });
    const state = validatePrismLanguageState(next(this.current));
    this.current = state;
    this.pending += 1;
    this.apply(state);
    const run = this.chain.then(() =>
      store(state).then(
        (): PrismAnswer => {
          this.durable = state;
          return { ok: true, state };
        },
        (): PrismAnswer => ({ ok: false, error: failure, retryable: true }),
      ),
    );
    this.chain = run;
    return run.finally(() => {
      this.pending -= 1;
      if (this.pending === 0 && this.durable) {
        this.current = this.durable;
        this.apply(this.durable);
      }
    });
  }

  selectLanguage(language: string): Promise<PrismAnswer> {
    return this.mutate(
      (state) => ({ ...state, deckLang: language, userOverride: true }),
      (state) => this.options.port.write(state),
      'write-failed',
    );
  }

  syncFromUiLocale(locale: string): Promise<PrismAnswer> {
    if (isSystemUiLocale(locale)) this.locale = locale;
    return this.mutate(
      (state) => ({ ...state, deckLang: locale }),
      (state) => this.options.port.write(state),
      'write-failed',
    );
  }

  setUserOverride(override: boolean): Promise<PrismAnswer> {
    return this.mutate(
      (state) => ({ ...state, userOverride: override }),
      (state) => this.options.port.write(state),
      'write-failed',
    );
  }

  dismissSync(): Promise<PrismAnswer> {
    return this.mutate(
      (state) => ({ ...state, syncDismissed: true }),
      (state) => this.options.port.write(state),
      'write-failed',
    );
  }

  reset(locale?: string): Promise<PrismAnswer> {
    if (locale !== undefined && isSystemUiLocale(locale)) this.locale = locale;
    const target = this.locale;
    if (!target) return Promise.resolve({ ok: false, error: 'not-ready', retryable: false });
    return this.mutate(
      () => defaultPrismLanguageState(target),
      (state) => this.options.port.remove(state),
      'remove-failed',
    );
  }

  close(): void {
    this.closed = true;
  }
}
