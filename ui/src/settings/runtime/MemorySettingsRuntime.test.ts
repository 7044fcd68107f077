import { describe, expect, it } from 'vitest';

import { appearance_theme_definition, AppearanceThemeCompatibilityAdapter, main_output_language_definition } from '../domains';
import { createMemoryStoreHandle, definition } from '../typed/fixtures';
import { ShellSettingsDocumentStore, SettingsRegistry, ShellStoreCompatibilityAdapter, type SettingStorageAdapter } from '../typed';
import { MemorySettingsRuntime, type RuntimeEvent } from './MemorySettingsRuntime';

const context = { platform: 'linux' as const, deviceId: 'local-device', accountId: 'acct-1' };

function runtimeOver(initial: Record<string, unknown> = {}, extra: { adapters?: SettingStorageAdapter[]; registry?: SettingsRegistry } = {}) {
  const handle = createMemoryStoreHandle(initial);
  const document = new ShellSettingsDocumentStore(handle);
  const registry = extra.registry ?? new SettingsRegistry([appearance_theme_definition]);
  const runtime = new MemorySettingsRuntime({ registry, adapters: extra.adapters ?? [new AppearanceThemeCompatibilityAdapter(document)], context });
  const events: RuntimeEvent[] = [];
  runtime.subscribe((event) => events.push(event));
  return { runtime, events, handle };
}

describe('settings runtime', () => {
  it('initializes from the legacy key and writes with a saving then an idle event', async () => {
    const { runtime, events, handle } = runtimeOver({ theme: 'light' });
    const first = await runtime.initialize();
    expect(first).toMatchObject({ status: 'ready', revision: 2, values: { 'appearance.theme.mode': { type: 'value', value: 'light' } } });
    events.length = 0;
    expect(await runtime.setPreference('appearance.theme.mode', 'dark')).toEqual({
      ok: true,
      id: 'appearance.theme.mode',
      revision: 4,
      state: { source: 'device', saveState: 'idle' },
    });
    expect(events.map((event) => event.type)).toEqual(['settings-changed', 'settings-changed']);
    expect(handle.saved.get('theme')).toBe('dark');
  });

  it('a failing adapter after the optimistic update restores the old value with an error state', async () => {
    const { runtime, events, handle } = runtimeOver({ theme: 'light' });
    await runtime.initialize();
    events.length = 0;
    handle.failing.set('save', 2);
    expect(await runtime.setPreference('appearance.theme.mode', 'dark')).toMatchObject({ ok: false, code: 'write-failed', retryable: true });
    expect(events).toHaveLength(2);
    expect(runtime.getSnapshot()).toMatchObject({
      values: { 'appearance.theme.mode': { value: 'light' } },
      states: { 'appearance.theme.mode': { saveState: 'error', errorCode: 'write-failed' } },
    });
  });

  it.each([
    ['an unknown id', 'x.y', 'dark', 'unknown-setting'],
    ['a value outside the rule', 'appearance.theme.mode', 'sepia', 'invalid-value'],
  ])('refuses %s without an event', async (_label, id, value, code) => {
    const { runtime, events } = runtimeOver();
    await runtime.initialize();
    events.length = 0;
    expect(await runtime.setPreference(id, value)).toMatchObject({ ok: false, code });
    expect(events).toEqual([]);
  });

  it('answers runtime-not-ready before initialize', async () => {
    const { runtime } = runtimeOver();
    expect(await runtime.setPreference('appearance.theme.mode', 'dark')).toMatchObject({ ok: false, code: 'runtime-not-ready', retryable: true });
  });

  it('ends an account-synced write in pending-sync, and marks a setting without adapter degraded', async () => {
    const handle = createMemoryStoreHandle();
    const synced = definition({
      id: 'system.ai.outputLanguage',
      scope: 'account',
      syncPolicy: 'account-sync',
      storageAdapter: 'settings.shell-store.compatibility',
      defaultValue: 'auto',
    });
    const orphan = definition({ id: 'orphan.setting', storageAdapter: 'nowhere', defaultValue: undefined, kind: 'resource-pointer' });
    const { runtime } = runtimeOver(
      {},
      {
        registry: new SettingsRegistry([synced, orphan]),
        adapters: [new ShellStoreCompatibilityAdapter({ document: new ShellSettingsDocumentStore(handle) })],
      },
    );
    const snapshot = await runtime.initialize();
    expect(snapshot.status).toBe('degraded');
    expect(snapshot.values['orphan.setting']).toBeUndefined();
    expect(snapshot.states['orphan.setting']).toEqual({ source: 'default', saveState: 'error', errorCode: 'adapter-unavailable' });
    expect(await runtime.setPreference('system.ai.outputLanguage', 'fr')).toMatchObject({
      ok: true,
      state: { source: 'account-cache', saveState: 'pending-sync' },
    });
  });
});

describe('refresh', () => {
  const theme_key = 'quorvantis.settings.value.v1:device%3Alocal-device:appearance.theme.mode';
  const output_key = 'quorvantis.settings.value.v1:account%3Aacct-1:system.ai.outputLanguage';

  function twoScopes() {
    const handle = createMemoryStoreHandle({ theme: 'dark', [output_key]: { schemaVersion: 1, value: 'en' } });
    const document = new ShellSettingsDocumentStore(handle);
    const runtime = new MemorySettingsRuntime({
      registry: new SettingsRegistry([appearance_theme_definition, main_output_language_definition]),
      adapters: [new AppearanceThemeCompatibilityAdapter(document), new ShellStoreCompatibilityAdapter({ document })],
      context,
    });
    return { runtime, handle };
  }

  const valueOf = (runtime: MemorySettingsRuntime, id: string) => (runtime.getSnapshot().values[id] as { value?: unknown } | undefined)?.value;

  it.each<[string, string | undefined, string, string]>([
    ['a device refresh', 'device', 'light', 'en'],
    ['an account refresh', 'account', 'dark', 'fr'],
    ['a whole refresh', undefined, 'light', 'fr'],
  ])('%s loads only its scope again', async (_label, scope, theme, output) => {
    const { runtime, handle } = twoScopes();
    await runtime.initialize();
    // Another window changed both settings in the file meanwhile.
    handle.live.set(theme_key, { schemaVersion: 1, value: 'light' });
    handle.live.set(output_key, { schemaVersion: 1, value: 'fr' });
    await runtime.refresh(scope);
    expect(valueOf(runtime, appearance_theme_definition.id)).toBe(theme);
    expect(valueOf(runtime, main_output_language_definition.id)).toBe(output);
    expect(runtime.getSnapshot().status).toBe('ready');
  });

  it('is refused before the runtime is initialized', async () => {
    const { runtime } = twoScopes();
    await expect(runtime.refresh()).rejects.toThrow('Settings runtime is not ready for refresh.');
  });
});
