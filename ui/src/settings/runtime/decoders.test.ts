import { describe, expect, it, vi } from 'vitest';

import { appearance_theme_definition, AppearanceThemeCompatibilityAdapter, editor_font_size_definition } from '../domains';
import { createMemoryStoreHandle, definition } from '../typed/fixtures';
import { SettingsRegistry, ShellSettingsDocumentStore, type SettingDefinition } from '../typed';
import { MemorySettingsRuntime } from './MemorySettingsRuntime';
import { SettingsCoordinator, SettingsWindowRuntimeClient, type SettingsSession } from './SettingsCoordinator';
import { createSettingsSnapshot, decodeSettingsSnapshot } from './snapshotContract';
import { applySettingsCoordinatorEvent, decodeSettingsCoordinatorEvent, decodeSettingsCoordinatorSnapshotEnvelope } from './wireEvents';

const theme = appearance_theme_definition.id;
const font = editor_font_size_definition.id;
const api_key = definition({ id: 'remote.api.key', kind: 'credential', sensitivity: 'secret', defaultValue: undefined, storageAdapter: undefined });
const vault_note = definition({ id: 'vault.note.mode', scope: 'vault', defaultValue: 'a' });
const known: Record<string, SettingDefinition> = {
  [theme]: appearance_theme_definition,
  [font]: editor_font_size_definition,
  [api_key.id]: api_key,
  [vault_note.id]: vault_note,
};
const resolve = (id: string) => known[id];

const themeValue = (value: unknown) => ({ type: 'value', kind: 'preference', sensitivity: 'normal', value });
const idle = { source: 'device', saveState: 'idle' };

function snapshot(overrides: Record<string, unknown> = {}) {
  return {
    schemaVersion: 1,
    revision: 3,
    status: 'ready',
    context: { platform: 'linux', deviceId: 'local-device' },
    values: { [theme]: themeValue('dark') },
    states: { [theme]: idle },
    ...overrides,
  };
}

describe('snapshot decoding', () => {
  it('answers a frozen copy of a sound snapshot', () => {
    const raw = snapshot();
    const decoded = decodeSettingsSnapshot(raw, resolve);
    expect(decoded).toEqual({ ok: true, value: raw });
    if (!decoded.ok) return;
    expect(decoded.value).not.toBe(raw);
    expect(Object.isFrozen(decoded.value.values[theme])).toBe(true);
  });

  it.each<[string, unknown, string, string?]>([
    ['an extra top-level key', { ...snapshot(), extra: 1 }, 'invalid-envelope'],
    ['a list instead of a record', [snapshot()], 'invalid-envelope'],
    ['a schema version of zero', snapshot({ schemaVersion: 0 }), 'invalid-schema-version'],
    ['a newer schema version', snapshot({ schemaVersion: 2 }), 'unsupported-schema-version'],
    ['a negative revision', snapshot({ revision: -1 }), 'invalid-revision'],
    ['an unknown status', snapshot({ status: 'sleeping' }), 'invalid-status'],
    ['an unknown platform', snapshot({ context: { platform: 'beos', deviceId: 'd' } }), 'invalid-context'],
    ['a blank device id', snapshot({ context: { platform: 'linux', deviceId: ' ' } }), 'invalid-context'],
    ['an extra context key', snapshot({ context: { platform: 'linux', deviceId: 'd', userName: 'x' } }), 'invalid-context'],
    ['values as a list', snapshot({ values: [] }), 'invalid-values-container'],
    ['an unknown state source', snapshot({ states: { [theme]: { source: 'cloud', saveState: 'idle' } } }), 'invalid-runtime-state', `states.${theme}`],
    ['an error without a code', snapshot({ states: { [theme]: { source: 'device', saveState: 'error' } } }), 'runtime-state-error-mismatch', `states.${theme}`],
    [
      'a code without an error',
      snapshot({ states: { [theme]: { source: 'device', saveState: 'idle', errorCode: 'read-failed' } } }),
      'runtime-state-error-mismatch',
      `states.${theme}`,
    ],
    ['a state of an unknown setting', snapshot({ states: { [theme]: idle, 'x.y': idle } }), 'unknown-setting', 'states.x.y'],
    ['a value without a state', snapshot({ states: {} }), 'snapshot-key-mismatch', `values.${theme}`],
    [
      'a projection of another kind',
      snapshot({ values: { [theme]: { ...themeValue('dark'), kind: 'command' } } }),
      'projection-kind-mismatch',
      `values.${theme}`,
    ],
    [
      'a public value marked secret',
      snapshot({ values: { [theme]: { ...themeValue('dark'), sensitivity: 'secret' } } }),
      'projection-sensitivity-mismatch',
      `values.${theme}`,
    ],
    ['a value that is no setting value', snapshot({ values: { [theme]: themeValue(Number.NaN) } }), 'invalid-projection-value', `values.${theme}`],
    [
      'a projection with a missing key',
      snapshot({ values: { [theme]: { type: 'value', kind: 'preference', value: 'dark' } } }),
      'invalid-projection',
      `values.${theme}`,
    ],
    [
      'a secret carried as a value',
      snapshot({ values: { [api_key.id]: { type: 'value', kind: 'credential', sensitivity: 'secret', value: 'sk-live' } }, states: { [api_key.id]: idle } }),
      'secret-projection-required',
      `values.${api_key.id}`,
    ],
  ])('refuses %s', (_label, raw, code, field) => {
    const decoded = decodeSettingsSnapshot(raw, resolve);
    expect(decoded.ok).toBe(false);
    if (decoded.ok) return;
    expect(decoded.issues[0]).toMatchObject(field ? { code, field } : { code });
  });

  it('accepts a credential only as its availability', () => {
    const raw = snapshot({
      values: { [api_key.id]: { type: 'credential-availability', kind: 'credential', sensitivity: 'secret', availability: 'configured' } },
      states: { [api_key.id]: idle },
    });
    expect(decodeSettingsSnapshot(raw, resolve).ok).toBe(true);
    expect(() => createSettingsSnapshot({ values: { [api_key.id]: themeValue('sk-live') } }, resolve)).toThrow(
      'Invalid settings snapshot: secret-projection-required:remote.api.key',
    );
  });
});

describe('wire events', () => {
  const delta = (overrides: Record<string, unknown> = {}) => ({
    type: 'settings-delta',
    streamId: 'settings-domain-host',
    baseRevision: 3,
    revision: 4,
    changedIds: [theme],
    values: { [theme]: themeValue('light') },
    states: { [theme]: idle },
    scope: 'device',
    ...overrides,
  });

  it.each<[string, unknown, string]>([
    ['a text', 'hello', 'invalid-envelope'],
    ['an unknown type', { ...delta(), type: 'settings-patch' }, 'invalid-event-type'],
    ['a stream id shaped like a key', { ...delta(), streamId: 'sk-abcdefgh1234' }, 'invalid-stream-id'],
    ['a status delta skipping a revision', { type: 'status-delta', streamId: 's1', baseRevision: 3, revision: 5, status: 'ready' }, 'invalid-revision'],
    ['a status delta with an unknown status', { type: 'status-delta', streamId: 's1', baseRevision: 3, revision: 4, status: 'asleep' }, 'invalid-status'],
    ['a delta with an extra key', { ...delta(), note: 1 }, 'invalid-envelope'],
    ['a delta without changed ids', delta({ changedIds: [], values: {}, states: {} }), 'invalid-changed-ids'],
    ['a delta naming one id twice', delta({ changedIds: [theme, theme] }), 'invalid-changed-ids'],
    ['a delta whose values miss a changed id', delta({ values: {} }), 'invalid-patch'],
    ['a delta with a malformed state', delta({ states: { [theme]: { source: 'device' } } }), 'invalid-patch'],
    ['a delta of an unknown scope', delta({ scope: 'galaxy' }), 'invalid-scope'],
    ['a device delta carrying a vault id', delta({ vaultId: 'v1' }), 'invalid-context-id'],
    ['a vault delta without its vault id', delta({ scope: 'vault' }), 'invalid-context-id'],
    [
      'a replaced snapshot whose value its rule refuses',
      { type: 'snapshot-replaced', streamId: 's1', snapshot: snapshot({ values: { [theme]: themeValue('sepia') } }) },
      'invalid-snapshot',
    ],
    [
      'a replaced snapshot with an unsafe vault id',
      { type: 'snapshot-replaced', streamId: 's1', snapshot: snapshot({ context: { platform: 'linux', deviceId: 'd', vaultId: 'my-password' } }) },
      'invalid-snapshot',
    ],
  ])('refuses %s', (_label, raw, code) => {
    const decoded = decodeSettingsCoordinatorEvent(raw, resolve);
    expect(decoded.ok).toBe(false);
    if (!decoded.ok) expect(decoded.issues).toHaveLength(1);
    if (!decoded.ok) expect(decoded.issues[0]!.code).toBe(code);
  });

  it('a snapshot answer must be exactly the stream id and the snapshot', () => {
    expect(decodeSettingsCoordinatorSnapshotEnvelope({ streamId: 's1', snapshot: snapshot() }, resolve).ok).toBe(true);
    expect(decodeSettingsCoordinatorSnapshotEnvelope({ streamId: 's1', snapshot: snapshot(), revision: 3 }, resolve)).toMatchObject({
      ok: false,
      issues: [{ code: 'invalid-envelope' }],
    });
  });

  const base = decodeSettingsSnapshot(snapshot(), resolve);
  const apply = (raw: unknown) => {
    const event = decodeSettingsCoordinatorEvent(raw, resolve);
    if (!event.ok || !base.ok) throw new Error('fixture does not decode');
    return applySettingsCoordinatorEvent(base.value, event.value, resolve);
  };

  it.each<[string, unknown, string | null, unknown]>([
    ['a delta replacing the value', delta(), null, themeValue('light')],
    ['a delta removing value and state', delta({ values: { [theme]: null }, states: { [theme]: null } }), null, undefined],
    ['a delta on another base revision', delta({ baseRevision: 2, revision: 3 }), 'invalid-revision', undefined],
    ["a delta whose scope is not its setting's", delta({ scope: 'vault', vaultId: 'v1' }), 'invalid-patch', undefined],
    ['a delta leaving a value without its state', delta({ states: { [theme]: null } }), 'invalid-patch', undefined],
  ])('applying %s', (_label, raw, code, value) => {
    const applied = apply(raw);
    if (code) expect(applied).toMatchObject({ ok: false, issues: [{ code }] });
    else {
      expect(applied.ok).toBe(true);
      if (applied.ok) expect(applied.value.values[theme]).toEqual(value);
    }
  });
});

describe('commands and the window client', () => {
  const reverify = definition({
    id: 'system.maintenance.reverify',
    kind: 'command',
    scope: 'device',
    defaultValue: undefined,
    storageAdapter: undefined,
    validate: (value) => (value === null ? null : (undefined as never)),
  });

  async function runtimeWith(binder?: { execute: (request: unknown) => unknown }) {
    const document = new ShellSettingsDocumentStore(createMemoryStoreHandle({ theme: 'dark' }));
    const runtime = new MemorySettingsRuntime({
      registry: new SettingsRegistry([appearance_theme_definition, reverify]),
      adapters: [new AppearanceThemeCompatibilityAdapter(document)],
      context: { platform: 'linux', deviceId: 'local-device' },
      ...(binder ? { commandBinder: binder } : {}),
    });
    return runtime;
  }

  it('runs a bound command with the validated input and answers a frozen result', async () => {
    const execute = vi.fn(() => ({ ok: true, operationId: 'op-1' }));
    const runtime = await runtimeWith({ execute });
    await runtime.initialize();
    const result = await runtime.executeCommand(reverify.id, null);
    expect(result).toEqual({ ok: true, operationId: 'op-1' });
    expect(Object.isFrozen(result)).toBe(true);
    expect(execute).toHaveBeenCalledWith(expect.objectContaining({ input: null, context: expect.objectContaining({ deviceId: 'local-device' }) }));
  });

  it.each<[string, boolean, string, unknown, string]>([
    ['a cold runtime', false, reverify.id, null, 'Settings runtime is not ready for execute-command.'],
    ['a preference id', true, theme, null, `Unknown settings command: ${theme}`],
    ['an input the command refuses', true, reverify.id, 1, `Invalid settings command input: ${reverify.id}`],
  ])('refuses %s', async (_label, initialize, id, input, message) => {
    const runtime = await runtimeWith({ execute: () => null });
    if (initialize) await runtime.initialize();
    await expect(runtime.executeCommand(id, input)).rejects.toThrow(message);
  });

  it('refuses an unbound command', async () => {
    const runtime = await runtimeWith();
    await runtime.initialize();
    await expect(runtime.executeCommand(reverify.id, null)).rejects.toThrow(`Settings command is not bound in memory runtime: ${reverify.id}`);
  });

  it('a client behind the runtime gets revision-conflict for a command and holds the current snapshot afterwards', async () => {
    const runtime = await runtimeWith({ execute: () => 'done' });
    await runtime.initialize();
    const coordinator = new SettingsCoordinator(runtime, 'settings-domain-host');
    const real = coordinator.openSession({ clientId: 'settings-domain-host-main', kind: 'main' });
    const client = new SettingsWindowRuntimeClient(
      { ...real, subscribe: () => () => {} },
      () => {},
      (id) => (id === reverify.id ? reverify : resolve(id)),
    );
    await client.start();
    await runtime.setPreference(theme, 'light');
    await expect(client.executeCommand(reverify.id, null)).rejects.toThrow('Settings window client failed: revision-conflict');
    expect(client.getSnapshot().revision).toBe(runtime.getSnapshot().revision);
    expect(await client.executeCommand(reverify.id, null)).toBe('done');
  });

  it('a client refresh answers once the window holds the values the file has now', async () => {
    const handle = createMemoryStoreHandle({ theme: 'dark' });
    const runtime = new MemorySettingsRuntime({
      registry: new SettingsRegistry([appearance_theme_definition]),
      adapters: [new AppearanceThemeCompatibilityAdapter(new ShellSettingsDocumentStore(handle))],
      context: { platform: 'linux', deviceId: 'local-device' },
    });
    await runtime.initialize();
    const coordinator = new SettingsCoordinator(runtime, 'settings-domain-host');
    const client = new SettingsWindowRuntimeClient(coordinator.openSession({ clientId: 'settings-domain-host-main', kind: 'main' }));
    await client.start();
    handle.live.set('theme', 'system');
    const refreshed = await client.refresh('device');
    expect(refreshed.values[theme]).toMatchObject({ value: 'system' });
    expect(client.getSnapshot().revision).toBe(runtime.getSnapshot().revision);
  });

  it('an undecodable event makes the client re-read; a re-read of the same revision with other content fails', async () => {
    const runtime = await runtimeWith();
    await runtime.initialize();
    const coordinator = new SettingsCoordinator(runtime, 'settings-domain-host');
    const real = coordinator.openSession({ clientId: 'settings-domain-host-main', kind: 'main' });
    let deliver!: (event: unknown) => void;
    let answers = 0;
    const session: SettingsSession = {
      ...real,
      subscribe: (listener) => ((deliver = listener as never), () => {}),
      requestSnapshot: async () => {
        const envelope = await real.requestSnapshot();
        answers += 1;
        if (answers === 1) return envelope;
        // Same revision, but the value changed behind the stream's back.
        return { ...envelope, snapshot: { ...envelope.snapshot, values: { [theme]: themeValue('light') as never } } };
      },
    };
    const errors: string[] = [];
    const client = new SettingsWindowRuntimeClient(session, (code) => errors.push(code));
    await client.start();
    deliver({ type: 'settings-delta', streamId: 'settings-domain-host', nonsense: true });
    await vi.waitFor(() => expect(errors).toEqual(['event-recovery-failed']));
    expect(client.getSnapshot().values[theme]).toMatchObject({ value: 'dark' });
  });
});
