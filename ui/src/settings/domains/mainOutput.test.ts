import { afterEach, describe, expect, it } from 'vitest';

import { closeOpenGateways, switchedOn } from '../host/fixtures';
import type { SettingsContext } from '../typed';
import { main_output_language_definition } from './definitions';
import { writeMainOutputLanguagePreference } from './languageWrites';
import { MainOutputLanguageAccountAdapter, type MainOutputAccountPort } from './mainOutputAdapter';

afterEach(closeOpenGateways);

/** A port over one map of account id to language; `fail` names the operations that throw. */
function port(initial: Record<string, unknown> = {}, fail: readonly string[] = []) {
  const stored = new Map(Object.entries(initial));
  const refuse = (op: string) => {
    if (fail.includes(op)) throw new Error(`${op} refused`);
  };
  const handle: MainOutputAccountPort & { stored: Map<string, unknown> } = {
    stored,
    read: async (id) => (refuse('read'), stored.get(id) ?? null),
    write: async (id, language) => void (refuse('write'), stored.set(id, language)),
    remove: async (id) => void (refuse('remove'), stored.delete(id)),
  };
  return handle;
}

const context: SettingsContext = { platform: 'linux', deviceId: 'local-device', accountId: 'acct-1' };
const call = { definition: main_output_language_definition, context };

describe('main output account adapter reads', () => {
  it.each<[string, ReturnType<typeof port>, ReturnType<typeof port>, object, unknown]>([
    ['the account value, copied to the cache', port({ 'acct-1': 'fr' }), port(), { ok: true, value: { status: 'value', value: 'fr' } }, 'fr'],
    ['no account value: missing, and the cache emptied', port(), port({ 'acct-1': 'de' }), { ok: true, value: { status: 'missing' } }, undefined],
    ['an account value outside the languages', port({ 'acct-1': 'xx' }), port(), { ok: false, error: { code: 'corrupt-data', retryable: false } }, undefined],
    ['the cache while the account is unreachable', port({}, ['read']), port({ 'acct-1': 'de' }), { ok: true, value: { status: 'value', value: 'de' } }, 'de'],
    ['nothing cached while the account is unreachable', port({}, ['read']), port(), { ok: false, error: { code: 'read-failed', retryable: true } }, undefined],
    ['a broken cache while the account is unreachable', port({}, ['read']), port({ 'acct-1': 'xx' }), { ok: false, error: { code: 'corrupt-data' } }, 'xx'],
  ])('%s', async (_label, account, cache, expected, cached) => {
    const adapter = new MainOutputLanguageAccountAdapter(account, cache);
    expect(await adapter.read(call)).toMatchObject(expected);
    expect(cache.stored.get('acct-1')).toBe(cached);
  });

  it('serves no context without an account', async () => {
    const adapter = new MainOutputLanguageAccountAdapter(port(), port());
    expect(await adapter.read({ ...call, context: { platform: 'linux', deviceId: 'local-device' } })).toMatchObject({
      ok: false,
      error: { code: 'invalid-context' },
    });
  });
});

describe('main output account adapter writes', () => {
  it.each<[string, ReturnType<typeof port>, ReturnType<typeof port>, unknown, object]>([
    ['a language, to the account and the cache', port(), port(), 'fr', { ok: true }],
    ['despite a cache that refuses', port(), port({}, ['write']), 'fr', { ok: true }],
    ['not when the account refuses', port({}, ['write']), port(), 'fr', { ok: false, error: { code: 'write-failed', retryable: true } }],
    ['no language outside the list', port(), port(), 'xx', { ok: false, error: { code: 'corrupt-data', retryable: false } }],
  ])('writes %s', async (_label, account, cache, value, expected) => {
    const adapter = new MainOutputLanguageAccountAdapter(account, cache);
    expect(await adapter.write({ ...call, value: value as string })).toMatchObject(expected);
    const took = (expected as { ok: boolean }).ok;
    expect(account.stored.get('acct-1')).toBe(took ? value : undefined);
  });

  it('a removal counts only once the account took it', async () => {
    const cache = port({ 'acct-1': 'fr' });
    expect(await new MainOutputLanguageAccountAdapter(port({ 'acct-1': 'fr' }, ['remove']), cache).remove(call)).toMatchObject({
      ok: false,
      error: { code: 'remove-failed' },
    });
    expect(cache.stored.get('acct-1')).toBe('fr');
    expect(await new MainOutputLanguageAccountAdapter(port({ 'acct-1': 'fr' }), cache).remove(call)).toMatchObject({ ok: true });
    expect(cache.stored.has('acct-1')).toBe(false);
  });
});

describe('main output language through the host', () => {
  it('an account window projects the stored language and writes a new one through its controller', async () => {
    const account = port({ 'acct-1': 'de' });
    const applied: unknown[] = [];
    const { gateway } = switchedOn({
      language: true,
      accountId: 'acct-1',
      account: { mainOutputAccountPort: account, mainOutputCachePort: port(), applyMainOutput: (value) => applied.push(value) },
    });
    expect(await gateway.start()).toEqual({ ok: true, status: 'ready' });
    expect(applied).toContainEqual({ language: 'de' });
    expect(await writeMainOutputLanguagePreference('fr', () => {})).toEqual({ ok: true, route: 'controller' });
    expect(account.stored.get('acct-1')).toBe('fr');
  });

  it('refuses a cache port without the account port', () => {
    expect(() => switchedOn({ language: true, accountId: 'acct-1', account: { mainOutputCachePort: port() } })).toThrow('gateway not created');
  });
});
