import { describe, expect, it } from 'vitest';

import { createMemoryStoreHandle, definition } from './fixtures';
import { ShellSettingsDocumentStore, type SettingsMutation } from './ShellSettingsDocumentStore';
import { ShellStoreCompatibilityAdapter } from './ShellStoreCompatibilityAdapter';

const theme_key = 'quorvantis.settings.value.v1:device%3Alocal-device:appearance.theme.mode';
const context = { platform: 'linux' as const, deviceId: 'local-device' };

describe('settings document commit', () => {
  it.each<[string, unknown, string]>([
    [
      'a key twice',
      [
        { type: 'set', key: 'a', value: 1 },
        { type: 'set', key: 'a', value: 2 },
      ],
      'duplicate-mutation',
    ],
    ['a blank key', [{ type: 'delete', key: '  ' }], 'invalid-key'],
    ['a NUL in a key', [{ type: 'delete', key: 'a\u0000b' }], 'invalid-key'],
    ['an unknown type', [{ type: 'put', key: 'a' }], 'commit-failed'],
    ['an invalid value', [{ type: 'set', key: 'a', value: Number.NaN }], 'commit-failed'],
    ['no list', { length: 1, 0: { type: 'delete', key: 'a' } }, 'commit-failed'],
    // eslint-disable-next-line no-sparse-arrays -- the hole is the case
    ['a sparse list', [, { type: 'delete', key: 'a' }], 'commit-failed'],
  ])('refuses %s without touching the file', async (_label, batch, code) => {
    const handle = createMemoryStoreHandle({ a: 0 });
    const document = new ShellSettingsDocumentStore(handle);
    await expect(document.commit(batch as SettingsMutation[])).rejects.toMatchObject({ code, message: `Settings document commit failed: ${code}` });
    expect(handle.saves).toBe(0);
    expect(Object.fromEntries(handle.live)).toEqual({ a: 0 });
  });

  it('leaves the file alone for an empty batch', async () => {
    const handle = createMemoryStoreHandle();
    await new ShellSettingsDocumentStore(handle).commit([]);
    expect(handle.saves).toBe(0);
  });

  it('applies a batch with one save', async () => {
    const handle = createMemoryStoreHandle({ gone: 1 });
    await new ShellSettingsDocumentStore(handle).commit([
      { type: 'set', key: 'a', value: { b: [1] } },
      { type: 'delete', key: 'gone' },
    ]);
    expect(handle.saves).toBe(1);
    expect(Object.fromEntries(handle.saved)).toEqual({ a: { b: [1] } });
  });

  it.each([
    ['the save', 'save'],
    ['a set', 'set'],
  ])('restores every key of the batch when %s fails', async (_label, op) => {
    const handle = createMemoryStoreHandle({ kept: 'old', other: 'untouched' });
    handle.failing.set(op, 1);
    const document = new ShellSettingsDocumentStore(handle);
    await expect(
      document.commit([
        { type: 'set', key: 'kept', value: 'new' },
        { type: 'set', key: 'fresh', value: true },
      ]),
    ).rejects.toMatchObject({ code: 'commit-failed' });
    expect(Object.fromEntries(handle.live)).toEqual({ kept: 'old', other: 'untouched' });
    expect(Object.fromEntries(handle.saved)).toEqual({ kept: 'old', other: 'untouched' });
  });

  it('answers rollback-failed when the compensation fails too', async () => {
    const handle = createMemoryStoreHandle();
    handle.failing.set('save', 2);
    await expect(new ShellSettingsDocumentStore(handle).commit([{ type: 'set', key: 'a', value: 1 }])).rejects.toMatchObject({
      code: 'rollback-failed',
    });
  });

  it('runs commits in call order and lets a failed one not hold up the next', async () => {
    const handle = createMemoryStoreHandle();
    const document = new ShellSettingsDocumentStore(handle);
    handle.failing.set('has', 1);
    const first = document.commit([{ type: 'set', key: 'a', value: 1 }]);
    const second = document.commit([{ type: 'set', key: 'a', value: 2 }]);
    await expect(first).rejects.toMatchObject({ code: 'commit-failed' });
    await second;
    expect(handle.saved.get('a')).toBe(2);
  });

  it('hands out copies', async () => {
    const handle = createMemoryStoreHandle({ a: { list: [1] } });
    const document = new ShellSettingsDocumentStore(handle);
    const value = (await document.get('a')) as { list: number[] };
    value.list.push(2);
    expect(await document.get('a')).toEqual({ list: [1] });
    expect(await document.get('absent')).toBeUndefined();
  });
});

describe('compatibility adapter', () => {
  const legacy = { 'appearance.theme.mode': 'theme' };
  const adapterOver = (initial: Record<string, unknown>) => {
    const handle = createMemoryStoreHandle(initial);
    const adapter = new ShellStoreCompatibilityAdapter({ document: new ShellSettingsDocumentStore(handle), legacyKeys: legacy });
    return { handle, adapter };
  };

  it.each<[string, Record<string, unknown>, object]>([
    ['a value record', { [theme_key]: { schemaVersion: 1, value: 'dark' } }, { ok: true, value: { status: 'value', value: 'dark', schemaVersion: 1 } }],
    ['a deletion record over a legacy value', { [theme_key]: { schemaVersion: 1, deleted: true }, theme: 'light' }, { ok: true, value: { status: 'missing' } }],
    ['a record of another version', { [theme_key]: { schemaVersion: 2, value: 'dark' } }, { ok: false, error: { code: 'corrupt-data', retryable: false } }],
    ['only the legacy key', { theme: 'light' }, { ok: true, value: { status: 'value', value: 'light', schemaVersion: 0 } }],
    ['the legacy key after the schema moved on', { theme: 'light', 'quorvantis.settings.meta.schemaVersion': 1 }, { ok: true, value: { status: 'missing' } }],
    ['a broken schema version', { theme: 'light', 'quorvantis.settings.meta.schemaVersion': -1 }, { ok: false, error: { code: 'corrupt-data' } }],
    ['nothing', {}, { ok: true, value: { status: 'missing' } }],
  ])('reads %s', async (_label, initial, expected) => {
    const { adapter } = adapterOver(initial);
    expect(await adapter.read({ definition: definition(), context })).toMatchObject(expected);
  });

  it('fails a read of a failing document as retryable', async () => {
    const { adapter, handle } = adapterOver({});
    handle.failing.set('has', 1);
    expect(await adapter.read({ definition: definition(), context })).toMatchObject({ ok: false, error: { code: 'read-failed', retryable: true } });
  });

  it.each<[string, Parameters<typeof definition>[0], object, string]>([
    ['another adapter', { storageAdapter: 'other' }, context, 'adapter-unavailable'],
    ['another platform', { platforms: ['ios'] }, context, 'invalid-context'],
    ['a scope without id', { scope: 'vault' }, context, 'invalid-context'],
  ])('refuses %s', async (_label, overrides, ctx, code) => {
    const { adapter, handle } = adapterOver({});
    const call = { definition: definition(overrides), context: ctx as typeof context };
    expect(await adapter.write({ ...call, value: 'dark' })).toMatchObject({ ok: false, error: { code, retryable: false } });
    expect(handle.saves).toBe(0);
  });

  it('writes the typed record only, and removes with a tombstone', async () => {
    const { adapter, handle } = adapterOver({ theme: 'light' });
    const call = { definition: definition(), context };
    expect(await adapter.write({ ...call, value: 'dark' })).toEqual({ ok: true, value: { settingId: 'appearance.theme.mode', persisted: true } });
    expect(Object.fromEntries(handle.saved)).toEqual({ theme: 'light', [theme_key]: { schemaVersion: 1, value: 'dark' } });
    expect(await adapter.remove(call)).toMatchObject({ ok: true });
    expect(handle.saved.get(theme_key)).toEqual({ schemaVersion: 1, deleted: true });
  });

  it('answers a failed commit as retryable', async () => {
    const { adapter, handle } = adapterOver({});
    handle.failing.set('save', 1);
    expect(await adapter.write({ definition: definition(), context, value: 'dark' })).toMatchObject({
      ok: false,
      error: { code: 'write-failed', message: 'The setting could not be stored.', retryable: true },
    });
  });

  it('refuses an envelope version below 1', () => {
    const document = new ShellSettingsDocumentStore(createMemoryStoreHandle());
    expect(() => new ShellStoreCompatibilityAdapter({ document, envelopeVersion: 0 })).toThrow('Invalid compatibility adapter envelope version.');
  });
});
