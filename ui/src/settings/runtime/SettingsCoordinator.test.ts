import { describe, expect, it, vi } from 'vitest';

import { appearance_theme_definition, AppearanceThemeCompatibilityAdapter } from '../domains';
import { createMemoryStoreHandle } from '../typed/fixtures';
import { SettingsRegistry, ShellSettingsDocumentStore } from '../typed';
import { MemorySettingsRuntime } from './MemorySettingsRuntime';
import { SettingsCoordinator, SettingsWindowRuntimeClient, type SettingsSession, type WireEvent } from './SettingsCoordinator';

async function stack() {
  const document = new ShellSettingsDocumentStore(createMemoryStoreHandle({ theme: 'dark' }));
  const runtime = new MemorySettingsRuntime({
    registry: new SettingsRegistry([appearance_theme_definition]),
    adapters: [new AppearanceThemeCompatibilityAdapter(document)],
    context: { platform: 'linux', deviceId: 'local-device' },
  });
  await runtime.initialize();
  const coordinator = new SettingsCoordinator(runtime, 'settings-domain-host');
  return { runtime, coordinator };
}

describe('coordinator sessions', () => {
  it.each([
    ['a client id of 129 characters', { clientId: 'a'.repeat(129), kind: 'main' }],
    ['a client id naming a password', { clientId: 'my-password', kind: 'main' }],
    ['an unknown window kind', { clientId: 'x', kind: 'dock' }],
    ['an extra key', { clientId: 'x', kind: 'main', more: 1 }],
  ])('refuses %s', async (_label, identity) => {
    const { coordinator } = await stack();
    expect(() => coordinator.openSession(identity as never)).toThrow('Settings coordinator failed: invalid-client');
  });

  it('answers revision-conflict for a stale base revision', async () => {
    const { coordinator, runtime } = await stack();
    const session = coordinator.openSession({ clientId: 'settings-domain-host-main', kind: 'main' });
    const stale = runtime.getSnapshot().revision - 1;
    expect(await session.setPreference({ baseRevision: stale, id: 'appearance.theme.mode', value: 'light' })).toEqual({
      ok: false,
      code: 'revision-conflict',
      retryable: false,
    });
  });
});

describe('window client', () => {
  it('follows the runtime through deltas', async () => {
    const { coordinator } = await stack();
    const client = new SettingsWindowRuntimeClient(coordinator.openSession({ clientId: 'settings-domain-host-main', kind: 'main' }));
    await client.start();
    expect(await client.setPreference('appearance.theme.mode', 'light')).toMatchObject({ ok: true });
    expect(client.getSnapshot().values['appearance.theme.mode']).toMatchObject({ value: 'light' });
    expect(client.getSnapshot().states['appearance.theme.mode']).toEqual({ source: 'device', saveState: 'idle' });
  });

  it('fetches the whole snapshot when a delta skips a revision', async () => {
    const { coordinator, runtime } = await stack();
    const real = coordinator.openSession({ clientId: 'settings-domain-host-main', kind: 'main' });
    let deliver!: (event: WireEvent) => void;
    const requestSnapshot = vi.fn(() => real.requestSnapshot());
    const session: SettingsSession = { ...real, requestSnapshot, subscribe: (listener) => ((deliver = listener), () => {}) };
    const client = new SettingsWindowRuntimeClient(session);
    await client.start();
    const revision = client.getSnapshot().revision;
    await runtime.setPreference('appearance.theme.mode', 'light');
    deliver({ type: 'status-delta', streamId: 'settings-domain-host', baseRevision: revision + 1, revision: revision + 2, status: 'ready' });
    await vi.waitFor(() => expect(requestSnapshot).toHaveBeenCalledTimes(2));
    await vi.waitFor(() => expect(client.getSnapshot().revision).toBe(runtime.getSnapshot().revision));
    expect(client.getSnapshot().values['appearance.theme.mode']).toMatchObject({ value: 'light' });
  });

  it('holds the current snapshot after a write refused for an outdated revision', async () => {
    const { coordinator, runtime } = await stack();
    const real = coordinator.openSession({ clientId: 'settings-domain-host-main', kind: 'main' });
    // A session that drops every event, so the client falls behind the runtime.
    const client = new SettingsWindowRuntimeClient({ ...real, subscribe: () => () => {} });
    await client.start();
    await runtime.setPreference('appearance.theme.mode', 'system');
    expect(await client.setPreference('appearance.theme.mode', 'light')).toMatchObject({ ok: false, code: 'revision-conflict' });
    expect(client.getSnapshot().revision).toBe(runtime.getSnapshot().revision);
    expect(client.getSnapshot().values['appearance.theme.mode']).toMatchObject({ value: 'system' });
  });
});
