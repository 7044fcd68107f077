import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createFakeCredentials,
  createFakeStoreFiles,
  default_server_url,
  defaultSettings,
  forgetSettingsFile,
  initialAppData,
  installFakeShell,
  settings_file_name,
  useAppStore,
  type FakeCommandHandlers,
  type FakeServiceHandlers,
} from '../shell';
import { startMainWorkspace } from './mainStart';

let restore: (() => void) | null = null;

function start(
  file: Record<string, unknown>,
  commands: FakeCommandHandlers,
  pageLanguage = 'en-US',
  fs: FakeServiceHandlers['fs'] = {},
  app: FakeServiceHandlers['app'] = { serverUrl: () => '' },
) {
  vi.stubGlobal('navigator', { language: pageLanguage });
  const files = createFakeStoreFiles({ [settings_file_name]: file });
  const shell = installFakeShell({
    commands,
    services: { store: files.handlers, credentials: createFakeCredentials().handlers, fs, app },
  });
  restore = shell.restore;
  return { done: startMainWorkspace(), files, shell };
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
    ).done;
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
    await start({ outputLanguage }, { get_ui_locale: () => saved }, pageLanguage).done;
    expect(useAppStore.getState().settings.uiLocale).toBe(expected);
  });

  it('treats a failing get_ui_locale as no preference and logs it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await start({}, {}, 'ko-KR').done;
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
    const { done, files } = start({ serverUrl: 'https://stale.example' }, { get_ui_locale: () => null }, 'en-US', {}, { serverUrl });
    await done;
    expect(useAppStore.getState().settings.serverUrl).toBe(expected);
    expect(files.live(settings_file_name)).toEqual({ serverUrl: 'https://stale.example' });
  });
});

describe('startMainWorkspace with a stored vault', () => {
  const files: Record<string, string> = {
    '/moved/Notes': '',
    '/moved/Notes/a.md': 'A',
    '/moved/Notes/c.md': 'C',
    '/moved/Notes/QUORVANTIS/system-prompts/Scholar.md': 'You are the Scholar.',
    '/etc/secret.md': 'not a persona',
  };
  const fs: FakeServiceHandlers['fs'] = {
    exists: ({ path }) => path in files,
    readTextFile: ({ path }) => {
      if (!(path in files)) throw `no such file ${path}`;
      return files[path]!;
    },
  };
  const session = {
    openTabs: ['/moved/Notes/gone.md', '__audio_engine__', '/moved/Notes/c.md', '/moved/Notes/a.md'],
    activeFile: '/moved/Notes/gone.md',
  };

  it('follows a moved vault, keeps its library name and restores the tabs still on disk', async () => {
    const { done, files: store } = start(
      {
        vaultPath: '/old/Notes',
        vaultList: [{ path: '/old/Notes', name: 'Work' }],
        activePrompt: 'Scholar',
        editorSession: session,
      },
      { get_ui_locale: () => null, resolve_vault_bookmark: () => '/moved/Notes' },
      'en-US',
      fs,
    );
    await done;
    const state = useAppStore.getState();
    expect(state.vaultPath).toBe('/moved/Notes');
    expect(state.vaultList).toEqual([{ path: '/moved/Notes', name: 'Work' }]);
    expect(state.settings.systemPrompt).toBe('You are the Scholar.');
    expect(state.openTabs).toEqual(['/moved/Notes/c.md', '/moved/Notes/a.md']);
    expect(state.activeFile).toBe('/moved/Notes/c.md');
    expect(store.saved(settings_file_name)?.vaultPath).toBe('/moved/Notes');
  });

  it('restores the vault and its tabs before the credential store answers, and the key after', async () => {
    let answer: (secret: string) => void = () => {};
    const held = new Promise<string>((resolve) => (answer = resolve));
    vi.stubGlobal('navigator', { language: 'en-US' });
    const store = createFakeStoreFiles({ [settings_file_name]: { vaultPath: '/moved/Notes', editorSession: session } });
    const shell = installFakeShell({
      commands: { get_ui_locale: () => null, resolve_vault_bookmark: () => null },
      services: { store: store.handlers, credentials: { ...createFakeCredentials().handlers, get: () => held }, fs, app: { serverUrl: () => '' } },
    });
    restore = shell.restore;
    const done = startMainWorkspace();
    await new Promise<void>((shown) => {
      const off = useAppStore.subscribe((state) => {
        if (state.isLoading || state.activeFile === null) return;
        off();
        shown();
      });
    });
    expect(useAppStore.getState()).toMatchObject({ vaultPath: '/moved/Notes', activeFile: '/moved/Notes/c.md' });
    expect(useAppStore.getState().settings.apiKey).toBe('');
    answer('sk-stored');
    await done;
    expect(useAppStore.getState().settings.apiKey).toBe('sk-stored');
  });

  it.each([
    ['a name that climbs out of the persona folder', '../../../../etc/secret'],
    ['a name with a slash', 'sub/Scholar'],
    ['a name ending in .md', 'Scholar.md'],
  ])('keeps the default persona text for %s', async (_name, activePrompt) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const read = vi.fn(fs.readTextFile!);
    await start({ vaultPath: '/moved/Notes', activePrompt }, { get_ui_locale: () => null, resolve_vault_bookmark: () => null }, 'en-US', {
      ...fs,
      readTextFile: read,
    }).done;
    expect(useAppStore.getState().settings.systemPrompt).toBe(defaultSettings().systemPrompt);
    expect(read).not.toHaveBeenCalled();
  });

  it('a stored vault that is gone leaves the picker, and a failing bookmark keeps the stored path', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await start({ vaultPath: '/nowhere' }, { get_ui_locale: () => null }, 'en-US', fs).done;
    expect(useAppStore.getState()).toMatchObject({ vaultPath: null, isLoading: false });
    expect(error).toHaveBeenCalledWith('[App] resolve_vault_bookmark failed:', 'Command resolve_vault_bookmark not found');
  });
});

describe('startMainWorkspace deck language', () => {
  it('publishes the stored deck state, an empty language taking the interface locale', async () => {
    const page = globalThis as { __quorvantis_prismBootState?: unknown };
    delete page.__quorvantis_prismBootState;
    await start({}, { get_ui_locale: () => 'ja', get_prism_lang_state: () => ({ deckLang: '', userOverride: true, syncDismissed: false }) }).done;
    expect(page.__quorvantis_prismBootState).toEqual({ deckLang: 'ja', userOverride: true, syncDismissed: false });
  });

  it('publishes nothing when the state cannot be read', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const page = globalThis as { __quorvantis_prismBootState?: unknown };
    delete page.__quorvantis_prismBootState;
    await start({}, { get_ui_locale: () => null }).done;
    expect(page.__quorvantis_prismBootState).toBeUndefined();
  });
});
