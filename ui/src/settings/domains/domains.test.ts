import { afterEach, describe, expect, it, vi } from 'vitest';

import { createMemoryStoreHandle } from '../typed/fixtures';
import { ShellSettingsDocumentStore } from '../typed';
import { appearance_theme_definition, editor_font_size_definition } from './definitions';
import { decodePrismLanguageBootSnapshot, validatePrismLanguageState } from './languageOptions';
import {
  installLanguageOutputSettingsBridge,
  resetPrismLanguagePreference,
  writeMainOutputLanguagePreference,
  writePrismOutputLanguagePreference,
  writeSystemUiLocalePreference,
  type LanguageOutputSettingsBridge,
} from './languageWrites';
import { promoteAppearanceThemePreference, promoteEditorTypographyPreferences } from './promotions';
import { startAppearanceThemeProjection, type SystemAppearanceQuery } from './themeProjection';
import { AppearanceThemeCompatibilityAdapter, EditorTypographyCompatibilityAdapter } from './verticalCompatibilityAdapter';

const context = { platform: 'linux' as const, deviceId: 'local-device' };
const theme_key = 'quorvantis.settings.value.v1:device%3Alocal-device:appearance.theme.mode';
const font_key = 'quorvantis.settings.value.v1:device%3Alocal-device:editor.typography.fontSize';
const line_key = 'quorvantis.settings.value.v1:device%3Alocal-device:editor.typography.lineHeight';

function documentOver(initial: Record<string, unknown>) {
  const handle = createMemoryStoreHandle(initial);
  return { handle, document: new ShellSettingsDocumentStore(handle) };
}

describe('theme compatibility adapter', () => {
  it.each<[string, Record<string, unknown>, object]>([
    ['a record holding sepia', { [theme_key]: { schemaVersion: 1, value: 'sepia' } }, { ok: false, error: { code: 'corrupt-data', retryable: false } }],
    ['only the legacy key', { theme: 'light' }, { ok: true, value: { status: 'value', value: 'light', schemaVersion: 0 } }],
    ['an invalid legacy key', { theme: 'blue' }, { ok: false, error: { code: 'corrupt-data' } }],
    ['a tombstone', { [theme_key]: { schemaVersion: 1, deleted: true }, theme: 'light' }, { ok: true, value: { status: 'missing' } }],
  ])('reads %s', async (_label, initial, expected) => {
    const { document } = documentOver(initial);
    expect(await new AppearanceThemeCompatibilityAdapter(document).read({ definition: appearance_theme_definition, context })).toMatchObject(expected);
  });

  it('writes record and legacy key in one save, removes both', async () => {
    const { document, handle } = documentOver({});
    const adapter = new AppearanceThemeCompatibilityAdapter(document);
    expect(await adapter.write({ definition: appearance_theme_definition, context, value: 'system' })).toMatchObject({ ok: true });
    expect(handle.saves).toBe(1);
    expect(Object.fromEntries(handle.saved)).toEqual({ [theme_key]: { schemaVersion: 1, value: 'system' }, theme: 'system' });
    await adapter.remove({ definition: appearance_theme_definition, context });
    expect(Object.fromEntries(handle.saved)).toEqual({ [theme_key]: { schemaVersion: 1, deleted: true } });
  });

  it.each([
    ['a look-alike definition with another rule', { ...appearance_theme_definition, validate: (value: unknown) => value }],
    ['another vertical definition', editor_font_size_definition],
  ])('refuses %s', async (_label, definition) => {
    const { document } = documentOver({});
    expect(
      await new AppearanceThemeCompatibilityAdapter(document).write({ definition: definition as typeof appearance_theme_definition, context, value: 'dark' }),
    ).toMatchObject({
      ok: false,
      error: { code: 'invalid-context', message: 'The appearance preference could not be stored.' },
    });
  });

  it('refuses a value outside the rule without a commit', async () => {
    const { document, handle } = documentOver({});
    const adapter = new EditorTypographyCompatibilityAdapter(document);
    expect(await adapter.write({ definition: editor_font_size_definition, context, value: 33 })).toMatchObject({
      ok: false,
      error: { code: 'write-failed', retryable: false },
    });
    expect(handle.saves).toBe(0);
  });
});

describe('promotions', () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    [
      'a valid legacy theme',
      { theme: 'light' },
      { theme: 'light', [theme_key]: { schemaVersion: 1, value: 'light' }, 'quorvantis.settings.vertical.appearanceTheme.v1': 1 },
    ],
    ['an invalid legacy theme writes only the marker', { theme: 'blue' }, { theme: 'blue', 'quorvantis.settings.vertical.appearanceTheme.v1': 1 }],
    [
      'an existing record stays',
      { theme: 'light', [theme_key]: { schemaVersion: 1, value: 'dark' } },
      { theme: 'light', [theme_key]: { schemaVersion: 1, value: 'dark' }, 'quorvantis.settings.vertical.appearanceTheme.v1': 1 },
    ],
  ])('theme: %s', async (_label, initial, expected) => {
    const { document, handle } = documentOver(initial);
    await promoteAppearanceThemePreference(document, context);
    expect(Object.fromEntries(handle.saved)).toEqual(expected);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['a marker holding 2', { 'quorvantis.settings.vertical.appearanceTheme.v1': 2 }, 'invalid-marker'],
    ['a corrupt record', { [theme_key]: { schemaVersion: 1, value: 'sepia' } }, 'corrupt-canonical'],
  ])('theme refuses %s and writes nothing', async (_label, initial, code) => {
    const { document, handle } = documentOver(initial);
    await expect(promoteAppearanceThemePreference(document, context)).rejects.toThrow(`Appearance theme promotion failed: ${code}`);
    expect(handle.saves).toBe(0);
  });

  it('typography promotes only the values inside their rules', async () => {
    const { document, handle } = documentOver({ editorFontSize: 40, editorLineHeight: 1.6 });
    await promoteEditorTypographyPreferences(document, context);
    expect(handle.saved.get(font_key)).toBeUndefined();
    expect(handle.saved.get(line_key)).toEqual({ schemaVersion: 1, value: 1.6 });
    expect(handle.saved.get('quorvantis.settings.vertical.editorTypography.v1')).toBe(1);
  });
});

describe('theme projection', () => {
  function fakeQuery(initial: unknown) {
    const listeners = new Set<(event: { matches: unknown }) => void>();
    const query: SystemAppearanceQuery & { fire(matches: unknown): void; listeners: typeof listeners } = {
      matches: initial,
      addEventListener: (_type, listener) => listeners.add(listener),
      removeEventListener: (_type, listener) => listeners.delete(listener),
      fire: (matches) => listeners.forEach((listener) => listener({ matches })),
      listeners,
    };
    return query;
  }

  it('follows the system once per change and stops listening', () => {
    const query = fakeQuery(false);
    const applied: string[] = [];
    const stop = startAppearanceThemeProjection({ mode: 'system', createSystemQuery: () => query, applyResolvedTheme: (theme) => applied.push(theme) });
    query.fire(true);
    query.fire(true);
    expect(applied).toEqual(['light', 'dark']);
    stop();
    expect(query.listeners.size).toBe(0);
  });

  it('applies a fixed mode once and never asks the system', () => {
    const create = vi.fn();
    const applied: string[] = [];
    startAppearanceThemeProjection({ mode: 'light', createSystemQuery: create, applyResolvedTheme: (theme) => applied.push(theme) });
    expect(applied).toEqual(['light']);
    expect(create).not.toHaveBeenCalled();
  });

  it('reports a query without a boolean match and applies nothing', () => {
    const errors: unknown[] = [];
    const applied: string[] = [];
    startAppearanceThemeProjection({
      mode: 'system',
      createSystemQuery: () => fakeQuery('yes'),
      applyResolvedTheme: (theme) => applied.push(theme),
      onProjectionError: (error) => errors.push(error),
    });
    expect(applied).toEqual([]);
    expect(errors).toHaveLength(1);
  });
});

describe('language write functions', () => {
  let close: (() => void) | undefined;
  afterEach(() => close?.());

  it.each([
    ['interface locale', () => writeSystemUiLocalePreference('ja', legacy.fn)],
    ['main output', () => writeMainOutputLanguagePreference('fr', legacy.fn)],
    ['deck language', () => writePrismOutputLanguagePreference('de', legacy.fn)],
    ['deck reset', () => resetPrismLanguagePreference('en', legacy.fn)],
  ])('%s runs the legacy write without a bridge', async (_label, run) => {
    legacy.fn.mockClear();
    expect(await run()).toEqual({ ok: true, route: 'legacy' });
    expect(legacy.fn).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['an unknown locale', () => writeSystemUiLocalePreference('fr', legacy.fn)],
    ['auto as deck language', () => writePrismOutputLanguagePreference('auto', legacy.fn)],
  ])('refuses %s without writing', async (_label, run) => {
    legacy.fn.mockClear();
    expect(await run()).toEqual({ ok: false, route: 'legacy', error: 'invalid-value', retryable: false });
    expect(legacy.fn).not.toHaveBeenCalled();
  });

  it('answers a failing legacy write as retryable', async () => {
    expect(await writeMainOutputLanguagePreference('en', () => Promise.reject(new Error('disk')))).toEqual({
      ok: false,
      route: 'legacy',
      error: 'write-failed',
      retryable: true,
    });
  });

  it('routes to the installed bridge, the main output to legacy while the bridge has none', async () => {
    const ok = () => ({ ok: true });
    const bridge: LanguageOutputSettingsBridge = {
      setUiLocale: () => ({ ok: false, code: 'runtime-not-ready', retryable: true }),
      setPrismOutputLanguage: ok,
      setPrismUserOverride: ok,
      dismissPrismLanguageSync: ok,
      syncPrismFromUiLocale: ok,
      resetPrismLanguage: ok,
    };
    const installedBridge = installLanguageOutputSettingsBridge(bridge);
    close = () => installedBridge?.close();
    expect(installLanguageOutputSettingsBridge(bridge)).toBeUndefined();
    expect(await writeSystemUiLocalePreference('ko', legacy.fn)).toEqual({ ok: false, route: 'controller', error: 'runtime-not-ready', retryable: true });
    expect(await writePrismOutputLanguagePreference('ja', legacy.fn)).toEqual({ ok: true, route: 'controller' });
    expect(await writeMainOutputLanguagePreference('ja', () => undefined)).toEqual({ ok: true, route: 'legacy' });
  });
});

const legacy = { fn: vi.fn(async () => undefined) };

describe('deck-language state', () => {
  it.each([
    ['another version', { version: 2, state: { deckLang: 'en', userOverride: false, syncDismissed: false } }],
    ['an extra key in the state', { version: 1, state: { deckLang: 'en', userOverride: false, syncDismissed: false, more: 1 } }],
    ['auto as deck language', { version: 1, state: { deckLang: 'auto', userOverride: false, syncDismissed: false } }],
  ])('the boot snapshot refuses %s', (_label, raw) => expect(decodePrismLanguageBootSnapshot(raw)).toBeUndefined());

  it('accepts a sound state', () => {
    expect(validatePrismLanguageState({ deckLang: 'fr', userOverride: true, syncDismissed: false })).toEqual({
      deckLang: 'fr',
      userOverride: true,
      syncDismissed: false,
    });
  });
});
