import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeCredentials, createFakeStoreFiles, forgetSettingsFile, initialAppData, installFakeShell, useAppStore } from '../shell';
import { startPage } from './pageStart';
import { closeSettingsDomainMainEntry, isSettingsDomainMainEntryInstalled } from '../settings';

let restore: (() => void) | null = null;
let page: EventTarget;

beforeEach(() => {
  forgetSettingsFile();
  useAppStore.setState(initialAppData());
  page = new EventTarget();
  vi.stubGlobal('window', page);
  vi.stubGlobal('navigator', { language: 'en-US' });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  closeSettingsDomainMainEntry();
  restore?.();
  vi.unstubAllGlobals();
});

function fakeShell() {
  const shell = installFakeShell({
    commands: { get_ui_locale: () => null },
    services: { store: createFakeStoreFiles().handlers, credentials: createFakeCredentials().handlers },
  });
  restore = shell.restore;
  return shell;
}

describe('startPage', () => {
  it('a detached editor window installs no settings runtime and starts nothing of the main workspace', async () => {
    const shell = fakeShell();
    expect(startPage(`?mode=editor&file=${encodeURIComponent('/v/a.md')}`)).toEqual({ kind: 'editor', file: '/v/a.md' });
    await new Promise((done) => setTimeout(done, 0));
    expect(isSettingsDomainMainEntryInstalled()).toBe(false);
    expect(shell.requests).toEqual([]);
    expect(useAppStore.getState().isLoading).toBe(false);
  });

  it('the main workspace installs the runtime, starts, and closes the runtime when the page goes away', async () => {
    const shell = fakeShell();
    expect(startPage('')).toEqual({ kind: 'main' });
    expect(isSettingsDomainMainEntryInstalled()).toBe(true);
    await vi.waitFor(() => expect(useAppStore.getState().isLoading).toBe(false));
    expect(shell.invocations('get_ui_locale')).toHaveLength(1);
    page.dispatchEvent(new Event('pagehide'));
    expect(isSettingsDomainMainEntryInstalled()).toBe(false);
  });
});
