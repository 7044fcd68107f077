import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialAppData, useAppStore } from './appStore';
import { createFakeCredentials, createFakeStoreFiles, installFakeShell, type FakeCommandHandlers } from './fakeShell';
import { startMainWorkspace } from './MainStartService';
import { forgetSettingsFile } from './SettingsFileService';
import { settings_file_name } from './settingsSchema';

let restore: (() => void) | null = null;

function start(file: Record<string, unknown>, commands: FakeCommandHandlers, pageLanguage = 'en-US') {
  vi.stubGlobal('navigator', { language: pageLanguage });
  const shell = installFakeShell({
    commands,
    services: { store: createFakeStoreFiles({ [settings_file_name]: file }).handlers, credentials: createFakeCredentials().handlers },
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
});
