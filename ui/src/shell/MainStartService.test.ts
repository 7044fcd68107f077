import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { default_server_url, initialAppData, useAppStore } from './appStore';
import {
  createFakeCredentials,
  createFakeStoreFiles,
  installFakeShell,
  type FakeCommandHandlers,
  type FakeServiceHandlers,
} from './fakeShell';
import { startMainWorkspace } from './MainStartService';
import { forgetSettingsFile } from './SettingsFileService';
import { settings_file_name } from './settingsSchema';

let restore: (() => void) | null = null;

let storeFiles = createFakeStoreFiles();

function start(
  file: Record<string, unknown>,
  commands: FakeCommandHandlers,
  pageLanguage = 'en-US',
  app: FakeServiceHandlers['app'] = { serverUrl: () => '' },
) {
  vi.stubGlobal('navigator', { language: pageLanguage });
  storeFiles = createFakeStoreFiles({ [settings_file_name]: file });
  const shell = installFakeShell({
    commands,
    services: { store: storeFiles.handlers, credentials: createFakeCredentials().handlers, app },
  });
  restore = shell.restore;
  return startMainWorkspace();
}

beforeEach(() => {
  forgetSettingsFile();
  useAppStore.setState(initialAppData());
});
afterEach(() => {
  restore?.();
  restore = null;
  vi.unstubAllGlobals();
});

describe('startMainWorkspace', () => {
  it('brings the stored preferences into the settings record and ends loading', async () => {
    await start(
      { theme: 'light', outputLanguage: 'de', memoryMode: 'deep', nightWatchSchedule: '02:30', editorFontSize: 20, apiKey: 'sk-legacy' },
      { get_ui_locale: () => null },
    );
    const state = useAppStore.getState();
    expect(state).toMatchObject({ theme: 'light', resolvedTheme: 'light', isLoading: false });
    expect(state.settings).toMatchObject({
      apiKey: 'sk-legacy',
      outputLanguage: 'de',
      memoryMode: 'deep',
      activePrompt: 'The Architect',
      nightWatchSchedule: '02:30',
      editorFontSize: 20,
      editorLineHeight: 1.5,
    });
  });

  it.each([
    ['the stored preference', 'ko', 'ja-JP', 'auto', 'ko'],
    ['a stored tag mapped by the language rule', 'zh-Hant-HK', 'en-US', 'auto', 'zh-TW'],
    ['the page language without a stored preference', null, 'ja-JP', 'auto', 'ja'],
    ['the output language without a page language', null, '', 'zh', 'zh-CN'],
  ])('chooses %s as the interface language', async (_name, saved, pageLanguage, outputLanguage, expected) => {
    await start({ outputLanguage }, { get_ui_locale: () => saved }, pageLanguage);
    expect(useAppStore.getState().settings.uiLocale).toBe(expected);
  });

  it('treats a failing get_ui_locale as no preference and logs it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await start({}, {}, 'ko-KR');
    expect(useAppStore.getState().settings.uiLocale).toBe('ko');
    expect(error).toHaveBeenCalledWith('[App] get_ui_locale failed:', 'Command get_ui_locale not found');
  });

  it.each([
    ['the address the shell answers', () => 'http://127.0.0.1:4100', 'http://127.0.0.1:4100'],
    ['the built-in default when the shell answers nothing', () => '', default_server_url],
    [
      'the built-in default when the op fails',
      () => {
        throw 'app.serverUrl not allowed for window main';
      },
      default_server_url,
    ],
  ])('takes %s as the server address, in memory only', async (_name, serverUrl, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await start({ serverUrl: 'https://stale.example' }, { get_ui_locale: () => null }, 'en-US', { serverUrl });
    expect(useAppStore.getState().settings.serverUrl).toBe(expected);
    expect(storeFiles.live(settings_file_name)).toEqual({ serverUrl: 'https://stale.example' });
  });
});
