import { describe, expect, it, vi } from 'vitest';

import type { RuntimeSnapshot } from '../runtime/MemorySettingsRuntime';
import { PrismLanguageStateController, SystemUiLocaleController, type ControllerClient } from './controllers';
import type { PrismLanguageState } from './languageOptions';

function snapshotWith(locale: string): RuntimeSnapshot {
  return {
    schemaVersion: 1,
    revision: 1,
    status: 'ready',
    context: { platform: 'linux', deviceId: 'local-device' },
    values: { 'system.ui.locale': { type: 'value', kind: 'preference', sensitivity: 'normal', value: locale } },
    states: { 'system.ui.locale': { source: 'device', saveState: 'idle' } },
  };
}

describe('interface locale controller', () => {
  it('applies two quick locales at once, writes them in order and projects the stored one after both', async () => {
    let stored = 'en';
    const writes: string[] = [];
    const releases: (() => void)[] = [];
    const client: ControllerClient = {
      getSnapshot: () => snapshotWith(stored),
      subscribe: () => () => {},
      setPreference: (_id, value) =>
        new Promise((done) => {
          writes.push(value as string);
          releases.push(() => {
            stored = value as string;
            done({ ok: true, id: 'system.ui.locale', revision: 2, state: { source: 'device', saveState: 'idle' } });
          });
        }),
    };
    const applied: string[] = [];
    const controller = new SystemUiLocaleController({ client, applyLocale: ({ locale }) => applied.push(locale) });
    controller.start();
    const first = controller.setLocale('ja');
    const second = controller.setLocale('ko');
    expect(applied).toEqual(['en', 'ja', 'ko']);
    await vi.waitFor(() => expect(releases).toHaveLength(1));
    releases[0]!();
    await first;
    expect(applied).toEqual(['en', 'ja', 'ko']);
    await vi.waitFor(() => expect(releases).toHaveLength(2));
    releases[1]!();
    await second;
    expect(writes).toEqual(['ja', 'ko']);
    expect(applied).toEqual(['en', 'ja', 'ko', 'ko']);
    expect(() => controller.setLocale('fr')).toThrow('Invalid system UI locale.');
  });
});

describe('deck-language controller', () => {
  function port(stored: PrismLanguageState | null, write: (state: PrismLanguageState) => Promise<void> = async () => {}) {
    return { read: vi.fn(async () => stored), write: vi.fn(write), remove: vi.fn(async () => {}) };
  }

  it.each<[string, PrismLanguageState | null, object]>([
    ['a stored state', { deckLang: 'fr', userOverride: true, syncDismissed: false }, { ok: true, source: 'native', state: { deckLang: 'fr' } }],
    ['nothing stored', null, { ok: true, source: 'ui-locale-default', state: { deckLang: 'ja', userOverride: false } }],
    ['a broken state', { deckLang: 'auto', userOverride: true, syncDismissed: false }, { ok: false, error: 'corrupt-data', fallback: { deckLang: 'ja' } }],
  ])('initializes from %s', async (_label, stored, expected) => {
    const controller = new PrismLanguageStateController({ port: port(stored), applyState: () => {} });
    expect(await controller.initialize('ja')).toMatchObject(expected);
  });

  it('shows a selected language until its failed write settles, then the stored state again', async () => {
    const applied: string[] = [];
    const controller = new PrismLanguageStateController({
      port: port({ deckLang: 'en', userOverride: false, syncDismissed: false }, () => Promise.reject(new Error('disk'))),
      applyState: (state) => applied.push(state.deckLang),
    });
    await controller.initialize('en');
    expect(await controller.selectLanguage('de')).toEqual({ ok: false, error: 'write-failed', retryable: true });
    expect(applied).toEqual(['en', 'de', 'en']);
    expect(controller.getState()).toMatchObject({ deckLang: 'en' });
  });

  it('resets to the interface locale through the port removal', async () => {
    const deck = port({ deckLang: 'fr', userOverride: true, syncDismissed: true });
    const controller = new PrismLanguageStateController({ port: deck, applyState: () => {} });
    expect(await controller.reset()).toEqual({ ok: false, error: 'not-ready', retryable: false });
    await controller.initialize('ko');
    expect(await controller.reset('en')).toEqual({ ok: true, state: { deckLang: 'en', userOverride: false, syncDismissed: false } });
    expect(deck.remove).toHaveBeenCalledWith({ deckLang: 'en', userOverride: false, syncDismissed: false });
  });
});
