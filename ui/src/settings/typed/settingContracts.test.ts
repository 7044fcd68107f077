import { describe, expect, it } from 'vitest';

import { definition } from './fixtures';
import { inspectSettingDefinitionContract, type SettingDefinition } from './settingDefinition';
import { SettingsRegistry, SettingsRegistryViolation } from './SettingsRegistry';
import {
  createSettingsDeletionEnvelope,
  createSettingsValueEnvelope,
  decodeSettingsDeletionEnvelope,
  decodeSettingsValueEnvelope,
  settingsDocumentValueKey,
} from './settingScope';
import { isSettingId } from './settingIds';
import { createImmutableSettingValue, inspectSettingValueContract, settingValuesEqual } from './settingValue';

describe('setting ids', () => {
  it.each([
    ['appearance.theme.mode', true],
    ['system.ai.outputLanguage', true],
    ['single', false],
    ['Upper.case', false],
    ['a.1b', false],
    ['a..b', false],
    ['a.b-c', false],
  ])('%s → %s', (text, expected) => expect(isSettingId(text)).toBe(expected));
});

describe('value contract', () => {
  const withGetter = Object.defineProperty({}, 'x', { get: () => 1, enumerable: true });
  const listWithName = Object.assign([1, 2], { extra: true });
  const selfRef: Record<string, unknown> = {};
  selfRef.self = selfRef;
  it.each([
    ['NaN', Number.NaN, 'non-finite-number'],
    ['infinity', Number.POSITIVE_INFINITY, 'non-finite-number'],
    // eslint-disable-next-line no-sparse-arrays -- the hole is the case
    ['a hole', [1, , 3], 'sparse-array'],
    ['a list with a named property', listWithName, 'unsupported-type'],
    ['a getter', withGetter, 'accessor-property'],
    ['a date', new Date(0), 'non-plain-object'],
    ['a cycle', selfRef, 'cycle'],
    ['undefined', undefined, 'unsupported-type'],
    ['a function', () => 1, 'unsupported-type'],
    ['a big integer', 1n, 'unsupported-type'],
    ['a symbol key', { [Symbol('s')]: 1 }, 'symbol-key'],
  ])('refuses %s', (_label, value, code) => {
    expect(inspectSettingValueContract(value)).toBe(code);
    expect(() => createImmutableSettingValue(value)).toThrow(`Invalid setting value: ${code}`);
  });

  it('accepts a structure shared by two branches and freezes a deep copy', () => {
    const shared = [1, 2];
    const source = { a: shared, b: shared, nested: { flag: true, text: 'x', none: null } };
    const copy = createImmutableSettingValue(source) as Record<string, unknown>;
    expect(copy).toEqual(source);
    expect(Object.isFrozen(copy)).toBe(true);
    expect(Object.isFrozen(copy.a)).toBe(true);
    shared.push(3);
    expect(copy.a).toEqual([1, 2]);
  });

  it('keeps a record without prototype without prototype', () => {
    const bare = Object.assign(Object.create(null), { a: 1 });
    expect(Object.getPrototypeOf(createImmutableSettingValue(bare))).toBeNull();
  });

  it.each([
    [[1, 2], [1, 2], true],
    [{ a: 1, b: [true] }, { b: [true], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: 2 }, false],
    [[1], [1, 2], false],
    [Number.NaN, Number.NaN, true],
    [0, -0, false],
    [[], {}, false],
  ])('equality of %j and %j is %s', (a, b, expected) => expect(settingValuesEqual(a, b)).toBe(expected));
});

describe('definition contract', () => {
  it.each<[string, Partial<SettingDefinition>, string[]]>([
    ['a valid preference', {}, []],
    ['a preference without default', { defaultValue: undefined }, ['missing-default']],
    ['a credential with an adapter', { kind: 'credential', defaultValue: undefined }, ['credential-must-be-secret', 'storage-adapter-forbidden']],
    ['a secret preference', { sensitivity: 'secret' }, ['secret-default-forbidden', 'secret-kind-mismatch', 'secret-storage-adapter-forbidden']],
    ['blank texts', { id: 'x', owner: ' ', domain: '', introducedIn: ' ' }, ['invalid-id', 'missing-owner', 'missing-domain', 'missing-introduced-version']],
    ['no platform', { platforms: [] }, ['missing-platform']],
    ['a repeated platform', { platforms: ['linux', 'linux'] }, ['duplicate-platform']],
    ['keywords blank and repeated', { searchKeywords: [' ', 'a', ' a '] }, ['invalid-search-keyword', 'duplicate-search-keyword']],
    ['an invalid default', { defaultValue: Number.NaN }, ['invalid-default-value']],
    ['a preference without adapter', { storageAdapter: ' ' }, ['storage-adapter-required']],
    [
      'a session override stored on the device',
      { kind: 'session-override' },
      ['storage-adapter-forbidden', 'session-override-scope', 'session-override-persistence'],
    ],
    ['an account-synced device setting', { syncPolicy: 'account-sync' }, ['account-sync-scope']],
  ])('%s', (_label, overrides, codes) => {
    expect(inspectSettingDefinitionContract(definition(overrides)).map((issue) => issue.code)).toEqual(codes);
  });
});

describe('registry', () => {
  it('registers nothing from a batch holding one id twice', () => {
    const registry = new SettingsRegistry();
    expect(() => registry.registerMany([definition(), definition()])).toThrow('Invalid settings registry: duplicate-setting:appearance.theme.mode');
    expect(registry.list()).toEqual([]);
  });

  it('collects every issue of the batch', () => {
    const registry = new SettingsRegistry([definition({ id: 'a.b' })]);
    try {
      registry.registerMany([definition({ id: 'a.b' }), definition({ id: 'c.d', defaultValue: undefined }), definition({ id: 'e.f', scope: 'session' })]);
      expect.unreachable();
    } catch (error) {
      expect(error).toBeInstanceOf(SettingsRegistryViolation);
      expect((error as SettingsRegistryViolation).issues.map((issue) => `${issue.code}:${issue.id}`)).toEqual([
        'duplicate-setting:a.b',
        'invalid-definition:c.d',
        'persistent-session-scope-forbidden:e.f',
      ]);
    }
    expect(registry.list().map((item) => item.id)).toEqual(['a.b']);
  });

  it('lists by platform in registration order and stores frozen copies', () => {
    const platforms: SettingDefinition['platforms'] = ['ios'];
    const registry = new SettingsRegistry([definition({ id: 'b.b' }), definition({ id: 'a.a', platforms })]);
    expect(registry.list().map((item) => item.id)).toEqual(['b.b', 'a.a']);
    expect(registry.list('linux').map((item) => item.id)).toEqual(['b.b']);
    const stored = registry.resolveDefinition('a.a');
    expect(Object.isFrozen(stored)).toBe(true);
    expect(stored?.platforms).not.toBe(platforms);
  });
});

describe('typed keys and records', () => {
  const context = { platform: 'linux' as const, deviceId: 'local-device', sessionId: 'settings-main-session' };
  it.each<[string, Partial<SettingDefinition>, object, string | undefined]>([
    ['device', {}, context, 'quorvantis.settings.value.v1:device%3Alocal-device:appearance.theme.mode'],
    [
      'vault',
      { id: 'memory.retrieval.mode', scope: 'vault' },
      { ...context, vaultId: 'v 1' },
      'quorvantis.settings.value.v1:vault%3Av%201:memory.retrieval.mode',
    ],
    ['vault without a vault', { scope: 'vault' }, context, undefined],
    ['account without an account', { scope: 'account' }, context, undefined],
    ['session', { scope: 'session', storageAdapter: undefined }, context, undefined],
  ])('%s', (_label, overrides, ctx, key) => {
    expect(settingsDocumentValueKey(definition(overrides), ctx as typeof context)).toBe(key);
  });

  it.each([
    ['a value record', { schemaVersion: 1, value: 'dark' }, true, false],
    ['a deletion record', { schemaVersion: 1, deleted: true }, false, true],
    ['another version', { schemaVersion: 2, value: 'dark' }, false, false],
    ['an extra key', { schemaVersion: 1, value: 'dark', more: 1 }, false, false],
    ['deleted not exactly true', { schemaVersion: 1, deleted: 1 }, false, false],
    ['an invalid value', { schemaVersion: 1, value: Number.NaN }, false, false],
    ['a text', 'dark', false, false],
  ])('decodes %s', (_label, raw, isValue, isDeletion) => {
    expect(decodeSettingsValueEnvelope(raw) !== undefined).toBe(isValue);
    expect(decodeSettingsDeletionEnvelope(raw) !== undefined).toBe(isDeletion);
  });

  it('refuses envelope versions that are not safe integers of at least 1', () => {
    expect(() => createSettingsValueEnvelope('x', 0)).toThrow('Invalid settings value envelope version.');
    expect(() => createSettingsDeletionEnvelope(1.5)).toThrow('Invalid settings deletion envelope version.');
    expect(createSettingsDeletionEnvelope()).toEqual({ schemaVersion: 1, deleted: true });
  });
});
