import { resetSettingsPageForTests } from '../testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadLocale } from '../../i18n';

import { usePrismStore } from '../../prism';
import {
  createFakeCredentials,
  createFakeStoreFiles,
  credentialKey,
  forgetSettingsFile,
  initialAppData,
  installFakeShell,
  useAppStore,
  type FakeShellOptions,
} from '../../shell';
import { installSettingsDomainMainEntry, readSettingsBuildSwitches, resetSettingsDomainMainEntryForTests } from '../mainEntry';
import { forgetSettingsDocuments } from '../typed';
import { ConnectionCheck, checkApiKey, key_check_delay_ms, type FetchLike } from './connectionCheck';
import { currentVaultName, filterSettingsEntries, getSettingsCenterCopy, settingsEntries } from './settingsCenterCopy';
import { chooseOutputLanguage, chooseTheme, chooseTypography, runFactoryReset, runReverify } from './settingsActions';

const config = 'quorvantis-config.json';
const theme_key = 'quorvantis.settings.value.v1:device%3Alocal-device:appearance.theme.mode';

let restore: (() => void) | undefined;
beforeEach(() => useAppStore.setState(initialAppData));
afterEach(async () => {
  await resetSettingsPageForTests();
  restore?.();
  restore = undefined;
});

function shell(initial: Record<string, unknown> = {}, extra: FakeShellOptions = {}) {
  const files = createFakeStoreFiles({ [config]: initial });
  const credentials = createFakeCredentials({ [credentialKey('quorvantis', 'api-key')]: 'old-key' });
  const fake = installFakeShell({
    ...extra,
    services: { store: files.handlers, credentials: credentials.handlers, ...extra.services },
    commands: { set_ui_locale: () => null, set_prism_lang_state: () => null, embedding_clear_stat: () => null, ...extra.commands },
  });
  restore = fake.restore;
  installSettingsDomainMainEntry({
    platform: 'linux',
    applyAppearancePreference: ({ mode }) => useAppStore.getState().setTheme(mode as 'dark'),
    applyTypographyPreferences: (values) => useAppStore.getState().updateSettings(values),
    onDiagnostic: () => {},
    switches: readSettingsBuildSwitches({}),
  });
  return { files, credentials, fake };
}

describe('entries and search', () => {
  const copy = getSettingsCenterCopy('en');
  const entries = settingsEntries(copy);
  it.each([
    ['', 11],
    ['theme', 1],
    ['  THEME ', 1],
    ['zzz', 0],
    ['api', 1],
    ['locale', 1],
    ['记忆', 1],
  ])('"%s" keeps %s entries', (query, count) => expect(filterSettingsEntries(entries, query, 'en')).toHaveLength(count));

  it('keeps only Appearance for "theme" and falls back to English copy', async () => {
    expect(filterSettingsEntries(entries, 'theme', 'en').map((entry) => entry.label)).toEqual(['Appearance']);
    expect(getSettingsCenterCopy('fr').searchEmpty).toBe('No matching settings');
    await loadLocale('ja');
    expect(getSettingsCenterCopy('ja').settings).toBe('設定');
  });

  it.each([
    ['/home/u/Notes', 'Notes'],
    ['/home/u/Notes/', 'Notes'],
    [null, '—'],
  ])('the vault %s reads %s', (path, name) => expect(currentVaultName(path)).toBe(name));
});

describe('key check', () => {
  const answer =
    (status: number, body: unknown): FetchLike =>
    async () => ({ ok: status >= 200 && status < 300, status, json: async () => body });
  it.each<[string, FetchLike, boolean]>([
    ['status valid', answer(200, { status: 'valid' }), true],
    ['status success', answer(200, { status: 'success' }), true],
    ['valid true', answer(200, { valid: true }), true],
    ['valid false', answer(200, { valid: false }), false],
    ['401', answer(401, { status: 'valid' }), false],
    ['no JSON', async () => ({ ok: true, status: 200, json: async () => Promise.reject(new SyntaxError('x')) }), false],
    ['a network failure', () => Promise.reject(new TypeError('offline')), false],
  ])('%s → %s', async (_label, fetchImpl, accepted) => expect(await checkApiKey('https://api', 'k', fetchImpl)).toBe(accepted));

  it('sends one check for the last text of quick typing and stores only an accepted key', async () => {
    vi.useFakeTimers();
    try {
      const fetchImpl = vi.fn<FetchLike>(async () => ({ ok: true, status: 200, json: async () => ({ status: 'valid' }) }));
      const stored: string[] = [];
      const statuses: string[] = [];
      const check = new ConnectionCheck({
        serverUrl: () => 'https://api',
        fetch: fetchImpl,
        storeKey: async (key) => void stored.push(key),
        onStatus: (s) => statuses.push(s),
      });
      check.change('ab');
      await vi.advanceTimersByTimeAsync(key_check_delay_ms - 1);
      check.change('abc');
      await vi.advanceTimersByTimeAsync(key_check_delay_ms);
      expect(fetchImpl).toHaveBeenCalledTimes(1);
      expect(fetchImpl.mock.calls[0]![1].headers.Authorization).toBe('Bearer abc');
      expect(stored).toEqual(['abc']);
      expect(statuses.at(-1)).toBe('online');
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps the stored key when the server refuses, and clears at once for blanks', async () => {
    vi.useFakeTimers();
    try {
      const fetchImpl = vi.fn<FetchLike>(async () => ({ ok: false, status: 401, json: async () => ({}) }));
      const stored: string[] = [];
      const statuses: string[] = [];
      const check = new ConnectionCheck({
        serverUrl: () => 'https://api',
        fetch: fetchImpl,
        storeKey: async (key) => void stored.push(key),
        onStatus: (s) => statuses.push(s),
      });
      check.change('bad');
      await vi.advanceTimersByTimeAsync(key_check_delay_ms);
      expect(stored).toEqual([]);
      expect(statuses.at(-1)).toBe('offline');
      check.change('   ');
      expect(stored).toEqual(['']);
      check.open('');
      expect(fetchImpl).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('section writes in the shipped configuration', () => {
  it('"Light" stores theme light through the legacy write', async () => {
    const { files } = shell({ theme: 'dark' });
    expect(await chooseTheme('light')).toEqual({ ok: true, route: 'plain-legacy' });
    expect(files.saved(config)).toMatchObject({ theme: 'light' });
    expect(useAppStore.getState().resolvedTheme).toBe('light');
  });

  it('"Light" over a typed record writes record and theme in one save', async () => {
    const { files } = shell({ theme: 'dark', [theme_key]: { schemaVersion: 1, value: 'dark' } });
    expect(await chooseTheme('light')).toEqual({ ok: true, route: 'safe-compatibility' });
    expect(files.saved(config)).toMatchObject({ theme: 'light', [theme_key]: { schemaVersion: 1, value: 'light' } });
  });

  it('a typed record holding sepia makes theme changes write nothing', async () => {
    const { files, fake } = shell({ theme: 'dark', [theme_key]: { schemaVersion: 1, value: 'sepia' } });
    expect(await chooseTheme('light')).toMatchObject({ ok: false, error: 'invalid-authority' });
    expect(fake.requests.filter((request) => request.kind === 'service' && request.op === 'save')).toEqual([]);
    expect(files.saved(config)).toMatchObject({ theme: 'dark' });
  });

  it('font size and line height land in their keys; a failed save restores the shown value', async () => {
    const { files } = shell({});
    await chooseTypography('editorFontSize', '18');
    await chooseTypography('editorLineHeight', '1.6');
    expect(files.saved(config)).toMatchObject({ editorFontSize: 18, editorLineHeight: 1.6 });
    restore?.();
    forgetSettingsFile();
    forgetSettingsDocuments();
    resetSettingsDomainMainEntryForTests();
    shell({}, { services: { store: { ...createFakeStoreFiles({ [config]: {} }).handlers, save: () => Promise.reject('disk full') } } });
    expect(await chooseTypography('editorFontSize', '20')).toMatchObject({ ok: false, error: 'write-failed' });
    expect(useAppStore.getState().settings.editorFontSize).toBe(18);
  });

  it('a second choice made while the first one is still saving lands too, in the order made', async () => {
    const { files } = shell({});
    const answers = await Promise.all([
      chooseTypography('editorFontSize', '18'),
      chooseTypography('editorLineHeight', '1.6'),
      chooseTheme('light'),
      chooseTypography('editorFontSize', '20'),
    ]);
    expect(answers.map((answer) => answer.ok)).toEqual([true, true, true, true]);
    expect(files.saved(config)).toMatchObject({ editorFontSize: 20, editorLineHeight: 1.6, theme: 'light' });
    expect(useAppStore.getState().settings).toMatchObject({ editorFontSize: 20, editorLineHeight: 1.6 });
  });

  it('"Français" stores outputLanguage fr', async () => {
    const { files } = shell({});
    await chooseOutputLanguage('fr');
    expect(files.saved(config)).toMatchObject({ outputLanguage: 'fr' });
    expect(useAppStore.getState().settings.outputLanguage).toBe('fr');
  });
});

describe('factory reset', () => {
  it('resets every listed setting and keeps the theme', async () => {
    const { files, credentials, fake } = shell({ theme: 'light', memoryMode: 'off', editorFontSize: 20 });
    useAppStore.getState().setTheme('light');
    useAppStore.getState().updateSettings({ apiKey: 'old-key', nightWatchEnabled: true, editorSpellCheck: true, uiLocale: 'ja' });
    usePrismStore.setState({ deckLang: 'ja', userOverride: true });
    expect(await runFactoryReset()).toEqual({ ok: true });
    const saved = files.saved(config);
    expect(saved).toMatchObject({
      theme: 'light',
      outputLanguage: 'auto',
      memoryMode: 'smart',
      activePrompt: 'The Architect',
      nightWatchEnabled: false,
      nightWatchFolders: [],
      nightWatchSchedule: '04:00',
      editorFontSize: 17,
      editorLineHeight: 1.5,
      editorSpellCheck: false,
    });
    expect(credentials.secrets.has(credentialKey('quorvantis', 'api-key'))).toBe(false);
    expect(useAppStore.getState().settings).toMatchObject({ apiKey: '', uiLocale: 'en' });
    expect(fake.invocations('set_ui_locale')).toEqual([{ locale: 'en' }]);
    expect(usePrismStore.getState()).toMatchObject({ deckLang: 'en', userOverride: false, syncDismissed: false });
  });

  it('keeps the record key while the credential store still holds it and names the failed step', async () => {
    const credentials = createFakeCredentials({ [credentialKey('quorvantis', 'api-key')]: 'old-key' });
    shell({}, { services: { credentials: { ...credentials.handlers, delete: () => Promise.reject('keyring locked') } } });
    useAppStore.getState().updateSettings({ apiKey: 'old-key' });
    expect(await runFactoryReset()).toEqual({ ok: false, failedStep: 'api-key' });
    expect(useAppStore.getState().settings.apiKey).toBe('old-key');
  });
});

describe('re-verify', () => {
  it('stays busy until 1.5 s after the call and clears the embedding stat table', async () => {
    const { fake } = shell({});
    useAppStore.getState().setVaultPath('/v');
    const busy: boolean[] = [];
    const waits: number[] = [];
    await runReverify(
      (value) => busy.push(value),
      async (ms) => void waits.push(ms),
    );
    expect(busy).toEqual([true, false]);
    expect(waits).toEqual([1500]);
    expect(fake.invocations('embedding_clear_stat')).toHaveLength(1);
  });

  it('without a vault only turns busy', async () => {
    const { fake } = shell({});
    const busy: boolean[] = [];
    await runReverify(
      (value) => busy.push(value),
      async () => {},
    );
    expect(busy).toEqual([true, false]);
    expect(fake.invocations('embedding_clear_stat')).toEqual([]);
  });
});
