import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createFakeCredentials,
  credentialKey,
  createFakeStoreFiles,
  forgetSettingsFile,
  initialAppData,
  installFakeShell,
  settings_file_name,
  useAppStore,
} from '../shell';
import { startDetachedWindow } from './detachedStart';

let restore: (() => void) | null = null;

beforeEach(() => {
  forgetSettingsFile();
  useAppStore.setState(initialAppData());
});
afterEach(() => {
  restore?.();
  restore = null;
  vi.unstubAllGlobals();
});

describe('startDetachedWindow', () => {
  it('takes the API key and the address of the service the run uses, as the main window does', async () => {
    vi.stubGlobal('navigator', { language: 'en-US' });
    const credentials = createFakeCredentials({ [credentialKey('quorvantis', 'api-key')]: 'sk-window' });
    const shell = installFakeShell({
      commands: { get_ui_locale: () => 'en' },
      services: {
        store: createFakeStoreFiles({ [settings_file_name]: { vaultPath: '/v' } }).handlers,
        credentials: credentials.handlers,
        app: { serverUrl: () => 'http://127.0.0.1:4100' },
      },
    });
    restore = shell.restore;
    await startDetachedWindow('AudioDetached');
    expect(useAppStore.getState().settings).toMatchObject({ apiKey: 'sk-window', serverUrl: 'http://127.0.0.1:4100' });
    expect(useAppStore.getState().vaultPath).toBe('/v');
  });
});
