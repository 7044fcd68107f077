// The language bridge and the language write functions: the one road by which the rest of the
// UI changes the interface language, the main output language and the Vovov deck language.
// Without an installed bridge (the shipped configuration) each write runs the caller's legacy
// write; with one, the matching controller function runs. The write functions never throw.

import { isPrismLanguage, isSystemAiOutputLanguage, isSystemUiLocale } from './languageOptions';

type BridgeAnswer = { readonly ok: boolean; readonly code?: string; readonly error?: string; readonly retryable?: boolean };
type BridgeCall<A> = (value: A) => BridgeAnswer | Promise<BridgeAnswer>;

export interface LanguageOutputSettingsBridge {
  readonly setUiLocale: BridgeCall<string>;
  readonly setPrismOutputLanguage: BridgeCall<string>;
  readonly setPrismUserOverride: BridgeCall<boolean>;
  readonly dismissPrismLanguageSync: () => BridgeAnswer | Promise<BridgeAnswer>;
  readonly syncPrismFromUiLocale: BridgeCall<string>;
  readonly resetPrismLanguage: BridgeCall<string>;
  readonly setMainOutputLanguage?: BridgeCall<string>;
}

export type LanguageWriteResult =
  | { readonly ok: true; readonly route: 'legacy' | 'controller' }
  | { readonly ok: false; readonly route: 'legacy' | 'controller'; readonly error: string; readonly retryable: boolean };

export type LegacyWrite = () => unknown;

let installed: LanguageOutputSettingsBridge | null = null;

export function installLanguageOutputSettingsBridge(bridge: LanguageOutputSettingsBridge): { close(): void } | undefined {
  if (installed) return undefined;
  installed = bridge;
  let closed = false;
  return {
    close() {
      if (closed) return;
      closed = true;
      if (installed === bridge) installed = null;
    },
  };
}

async function runLegacy(legacy: LegacyWrite): Promise<LanguageWriteResult> {
  try {
    await legacy();
    return { ok: true, route: 'legacy' };
  } catch {
    return { ok: false, route: 'legacy', error: 'write-failed', retryable: true };
  }
}

async function runBridge(call: () => BridgeAnswer | Promise<BridgeAnswer>): Promise<LanguageWriteResult> {
  try {
    const answer = await call();
    if (answer.ok) return { ok: true, route: 'controller' };
    return { ok: false, route: 'controller', error: answer.code ?? answer.error ?? 'write-failed', retryable: answer.retryable === true };
  } catch {
    return { ok: false, route: 'controller', error: 'write-failed', retryable: true };
  }
}

function write(
  valid: boolean,
  pick: (bridge: LanguageOutputSettingsBridge) => (() => BridgeAnswer | Promise<BridgeAnswer>) | undefined,
  legacy: LegacyWrite,
): Promise<LanguageWriteResult> {
  const bridge = installed;
  if (!valid) return Promise.resolve({ ok: false, route: bridge ? 'controller' : 'legacy', error: 'invalid-value', retryable: false });
  const call = bridge ? pick(bridge) : undefined;
  return call ? runBridge(call) : runLegacy(legacy);
}

export function writeSystemUiLocalePreference(locale: string, legacy: LegacyWrite): Promise<LanguageWriteResult> {
  return write(isSystemUiLocale(locale), (bridge) => () => bridge.setUiLocale(locale), legacy);
}

export function writeMainOutputLanguagePreference(language: string, legacy: LegacyWrite): Promise<LanguageWriteResult> {
  return write(
    isSystemAiOutputLanguage(language),
    (bridge) => (bridge.setMainOutputLanguage ? () => bridge.setMainOutputLanguage!(language) : undefined),
    legacy,
  );
}

export function writePrismOutputLanguagePreference(language: string, legacy: LegacyWrite): Promise<LanguageWriteResult> {
  return write(isPrismLanguage(language), (bridge) => () => bridge.setPrismOutputLanguage(language), legacy);
}

export function writePrismUserOverridePreference(override: boolean, legacy: LegacyWrite): Promise<LanguageWriteResult> {
  return write(typeof override === 'boolean', (bridge) => () => bridge.setPrismUserOverride(override), legacy);
}

export function dismissPrismLanguageSync(legacy: LegacyWrite): Promise<LanguageWriteResult> {
  return write(true, (bridge) => () => bridge.dismissPrismLanguageSync(), legacy);
}

export function syncPrismLanguageFromUiLocale(locale: string, legacy: LegacyWrite): Promise<LanguageWriteResult> {
  return write(isSystemUiLocale(locale), (bridge) => () => bridge.syncPrismFromUiLocale(locale), legacy);
}

export function resetPrismLanguagePreference(locale: string, legacy: LegacyWrite): Promise<LanguageWriteResult> {
  return write(isSystemUiLocale(locale), (bridge) => () => bridge.resetPrismLanguage(locale), legacy);
}
