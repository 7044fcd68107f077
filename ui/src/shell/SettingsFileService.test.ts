import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeStoreFiles, installFakeShell, type FakeServiceHandlers } from './fakeShell';
import {
  forgetSettingsFile,
  loadEditorSession,
  loadSetting,
  loadVaultList,
  loadVaultPath,
  persistVaultRelocation,
  readSelectedVaultPathAnchor,
  replaceSelectedVaultPath,
  saveEditorSession,
  saveSetting,
} from './SettingsFileService';
import { settings_file_name, type SettingsKey } from './settingsSchema';

let restore: (() => void) | null = null;

function withSettingsFile(document: Record<string, unknown> | null, override: Partial<NonNullable<FakeServiceHandlers['store']>> = {}) {
  const files = createFakeStoreFiles(document ? { [settings_file_name]: document } : {});
  const shell = installFakeShell({ services: { store: { ...files.handlers, ...override } } });
  restore = shell.restore;
  const saves = () => shell.requests.filter((r) => r.kind === 'service' && r.op === 'save').length;
  const loads = () => shell.requests.filter((r) => r.kind === 'service' && r.op === 'load').length;
  return { saved: () => files.saved(settings_file_name), live: () => files.live(settings_file_name), saves, loads };
}

beforeEach(() => forgetSettingsFile());
afterEach(() => {
  restore?.();
  restore = null;
});

describe('loadSetting', () => {
  it.each<[SettingsKey, unknown, unknown, unknown]>([
    ['theme', 'light', 'dark', 'light'],
    ['theme', 'sepia', 'dark', 'dark'],
    ['editorFontSize', 19, 17, 19],
    ['editorFontSize', '19', 17, 17],
    ['editorFontSize', 0, 17, 17],
    ['editorLineHeight', Number.NaN, 1.5, 1.5],
    ['editorSpellCheck', 'yes', false, false],
    ['nightWatchSchedule', '23:59', '04:00', '23:59'],
    ['nightWatchSchedule', '24:00', '04:00', '04:00'],
    ['nightWatchSchedule', '4:00', '04:00', '04:00'],
    ['nightWatchFolders', ['/v/a', 3], [], []],
    ['nightWatchFolders', ['/v/a'], [], ['/v/a']],
    ['outputLanguage', null, 'auto', 'auto'],
    ['sortMode', undefined, 'name-asc', 'name-asc'],
  ])('%s stored as %j answers %j', async (key, stored, fallback, expected) => {
    withSettingsFile(stored === undefined ? {} : { [key]: stored });
    await expect(loadSetting(key, fallback as never)).resolves.toEqual(expected);
  });

  it('answers the default when the file cannot be opened', async () => {
    withSettingsFile(null, {
      load: () => {
        throw 'store.load not allowed for window main';
      },
    });
    await expect(loadSetting('editorFontSize', 17)).resolves.toBe(17);
    await expect(loadVaultPath()).resolves.toBeNull();
    await expect(loadVaultList()).resolves.toEqual([]);
    await expect(loadEditorSession()).resolves.toBeNull();
  });

  it('opens the file once per page, and again after a failed open', async () => {
    let failures = 1;
    const files = createFakeStoreFiles({ [settings_file_name]: { theme: 'light' } });
    const shell = installFakeShell({
      services: {
        store: {
          ...files.handlers,
          load: (args) => {
            if (failures-- > 0) throw 'disk busy';
            return files.handlers.load!(args);
          },
        },
      },
    });
    restore = shell.restore;
    await expect(loadSetting('theme', 'dark')).resolves.toBe('dark');
    await expect(loadSetting('theme', 'dark')).resolves.toBe('light');
    await loadSetting('sortMode', 'name-asc');
    expect(shell.requests.filter((r) => r.kind === 'service' && r.op === 'load')).toHaveLength(2);
  });
});

describe('writers', () => {
  it('save explicitly after setting', async () => {
    const file = withSettingsFile({});
    await saveSetting('sortMode', 'modified-new');
    await saveEditorSession(['/v/a.md', '__audio_engine__'], '/v/a.md');
    expect(file.saved()).toEqual({
      sortMode: 'modified-new',
      editorSession: { openTabs: ['/v/a.md', '__audio_engine__'], activeFile: '/v/a.md' },
    });
  });

  it('let a failure reach the caller', async () => {
    withSettingsFile(
      {},
      {
        set: () => {
          throw 'disk full';
        },
      },
    );
    await expect(saveSetting('theme', 'light')).rejects.toBe('disk full');
  });
});

describe('the selected vault', () => {
  it.each([
    ['absent', {}, { ok: true, value: null }],
    ['empty', { vaultPath: '' }, { ok: true, value: null }],
    ['a path', { vaultPath: '/Users/a/Vault' }, { ok: true, value: '/Users/a/Vault' }],
    ['another type', { vaultPath: 42 }, { ok: false }],
  ])('readSelectedVaultPathAnchor: %s', async (_name, document, expected) => {
    withSettingsFile(document);
    await expect(readSelectedVaultPathAnchor()).resolves.toEqual(expected);
  });

  it('readSelectedVaultPathAnchor reports an unreadable file as not ok, not as no selection', async () => {
    withSettingsFile(
      { vaultPath: '/v' },
      {
        get: () => {
          throw 'read error';
        },
      },
    );
    await expect(readSelectedVaultPathAnchor()).resolves.toEqual({ ok: false });
  });

  it('replaceSelectedVaultPath(null) deletes the key and saves', async () => {
    const file = withSettingsFile({ vaultPath: '/v', theme: 'light' });
    await replaceSelectedVaultPath(null);
    expect(file.saved()).toEqual({ theme: 'light' });
  });
});

describe('stored records', () => {
  it('loadVaultList keeps well-formed entries, first of each path', async () => {
    withSettingsFile({
      vaultList: [{ path: '/a', name: 'Work' }, { path: '/b' }, 'junk', { path: '/a', name: 'Again' }, { path: '/c', name: 'Home' }],
    });
    await expect(loadVaultList()).resolves.toEqual([
      { path: '/a', name: 'Work' },
      { path: '/c', name: 'Home' },
    ]);
  });

  it.each([
    ['a session', { openTabs: ['/a', '/b'], activeFile: '/b' }, { openTabs: ['/a', '/b'], activeFile: '/b' }],
    ['no active file', { openTabs: [], activeFile: null }, { openTabs: [], activeFile: null }],
    ['tabs that are not strings', { openTabs: [1], activeFile: null }, null],
    ['an active file of another type', { openTabs: ['/a'], activeFile: 3 }, null],
    ['not a record', 'x', null],
  ])('loadEditorSession: %s', async (_name, stored, expected) => {
    withSettingsFile({ editorSession: stored });
    await expect(loadEditorSession()).resolves.toEqual(expected);
  });
});

describe('persistVaultRelocation', () => {
  const work = { path: '/A', name: 'Work' };
  const home = { path: '/B', name: 'Home' };

  it.each([
    ['moves the entry in place and the selection with it', [work, home], '/A', '/A', '/C', [{ path: '/C', name: 'Work' }, home], '/C'],
    ['drops the other entry of the new path', [work, home], '/A', '/A', '/B', [{ path: '/B', name: 'Work' }], '/B'],
    ['keeps another selection', [work, home], '/B', '/A', '/C', [{ path: '/C', name: 'Work' }, home], '/B'],
    ['matches paths written with a trailing slash', [work], '/A/', '/A/', '/C', [{ path: '/C', name: 'Work' }], '/C'],
    ['adds a selected vault that was not listed', [home], '/A', '/A', '/Users/me/Vault', [home, { path: '/Users/me/Vault', name: 'Vault' }], '/Users/me/Vault'],
    ['names a selected vault at the root folder "Vault"', [], '/A', '/A', '/', [{ path: '/', name: 'Vault' }], '/'],
  ])('%s', async (_name, list, selected, oldPath, newPath, expectedList, expectedSelected) => {
    const file = withSettingsFile({ vaultList: list, vaultPath: selected });
    await expect(persistVaultRelocation(oldPath, newPath)).resolves.toEqual(expectedList);
    expect(file.saved()).toEqual({ vaultList: expectedList, vaultPath: expectedSelected });
    expect(file.saves()).toBe(1);
  });

  it.each([
    ['equal paths', [work], '/A', '/A', '/A/'],
    ['an unknown old path that is not selected', [work], '/A', '/X', '/Y'],
  ])('writes nothing for %s', async (_name, list, selected, oldPath, newPath) => {
    const file = withSettingsFile({ vaultList: list, vaultPath: selected });
    await expect(persistVaultRelocation(oldPath, newPath)).resolves.toEqual(list);
    expect(file.saves()).toBe(0);
  });
});
