import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { api_key_credential, loadApiKey, saveApiKey } from './ApiKeyService';
import { createFakeCredentials, createFakeStoreFiles, credentialKey, installFakeShell, type FakeServiceHandlers } from './fakeShell';
import { forgetSettingsFile } from './SettingsFileService';
import { settings_file_name } from './settingsSchema';

const item = credentialKey(api_key_credential.service, api_key_credential.account);
let restore: (() => void) | null = null;

function setUp(options: {
  file: Record<string, unknown>;
  secrets?: Record<string, string>;
  credentials?: Partial<NonNullable<FakeServiceHandlers['credentials']>>;
}) {
  const files = createFakeStoreFiles({ [settings_file_name]: options.file });
  const credentials = createFakeCredentials(options.secrets ?? {});
  const shell = installFakeShell({
    services: { store: files.handlers, credentials: { ...credentials.handlers, ...options.credentials } },
  });
  restore = shell.restore;
  return { file: () => files.saved(settings_file_name), secrets: credentials.secrets };
}

let logged: MockInstance<typeof console.error>;
beforeEach(() => {
  forgetSettingsFile();
  logged = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  restore?.();
  restore = null;
});

function loggedText(): string {
  return logged.mock.calls.map((call: unknown[]) => call.map(String).join(' ')).join('\n');
}

describe('loadApiKey', () => {
  it('moves a key found in the settings file into the credential store and deletes the file copy', async () => {
    const state = setUp({ file: { apiKey: 'sk-legacy', theme: 'light' } });
    await expect(loadApiKey()).resolves.toBe('sk-legacy');
    expect(state.secrets.get(item)).toBe('sk-legacy');
    expect(state.file()).toEqual({ theme: 'light' });
    // Found once: the next start reads the credential store only.
    await expect(loadApiKey()).resolves.toBe('sk-legacy');
  });

  it('keeps the file copy when the credential store reads back something else', async () => {
    const state = setUp({ file: { apiKey: 'sk-legacy' }, credentials: { set: () => null } });
    await expect(loadApiKey()).resolves.toBe('sk-legacy');
    expect(state.file()).toEqual({ apiKey: 'sk-legacy' });
    expect(loggedText()).toMatch(/^\[Settings\] API key: credential store read-back differs/);
  });

  it.each([
    ['reading', { get: () => Promise.reject('keychain locked') }],
    ['writing', { set: () => Promise.reject('keychain locked') }],
  ])('keeps the file copy and logs a tagged line when %s the credential store fails', async (_name, credentials) => {
    const state = setUp({ file: { apiKey: 'sk-legacy' }, credentials });
    await expect(loadApiKey()).resolves.toBe('sk-legacy');
    expect(state.file()).toEqual({ apiKey: 'sk-legacy' });
    expect(loggedText()).toMatch(/^\[Settings\] API key: .*keychain locked/);
    expect(loggedText()).not.toContain('sk-legacy');
  });

  it('deletes a stale file copy when the credential store already holds a key', async () => {
    const state = setUp({ file: { apiKey: 'sk-old' }, secrets: { [item]: 'sk-current' } });
    await expect(loadApiKey()).resolves.toBe('sk-current');
    expect(state.file()).toEqual({});
    expect(state.secrets.get(item)).toBe('sk-current');
  });

  it.each([
    ['no key anywhere', {}, {}, ''],
    ['an empty file key', { apiKey: '' }, {}, ''],
    ['a key in the credential store only', {}, { [item]: 'sk-current' }, 'sk-current'],
  ])('answers with %s', async (_name, file, secrets, expected) => {
    setUp({ file, secrets });
    await expect(loadApiKey()).resolves.toBe(expected);
  });
});

describe('saveApiKey', () => {
  it('stores the key in the credential store only; the empty key removes it', async () => {
    const state = setUp({ file: {} });
    await saveApiKey('sk-new');
    expect(state.secrets.get(item)).toBe('sk-new');
    expect(state.file()).toEqual({});
    await saveApiKey('');
    expect(state.secrets.has(item)).toBe(false);
  });
});
