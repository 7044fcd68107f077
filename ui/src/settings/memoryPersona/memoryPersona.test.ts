import { afterEach, describe, expect, it } from 'vitest';
import { closeOpenGateways, switchedOn } from '../host/fixtures';
import { DEFAULT_PERSONA_CONTENT, memoryMarkerKey, personaMarkerKey, type MemoryPersonaBundle } from './definitions';
import type { PersonaSession } from './sessions';

afterEach(closeOpenGateways);

const retryable_codes = new Set(['resource-read-failed', 'resource-write-failed', 'resource-remove-failed', 'resource-io-failed', 'resource-changed']);
const typedKey = (vaultId: string, id: string) => `quorvantis.settings.value.v1:vault%3A${encodeURIComponent(vaultId)}:${id}`;
const record = (value: unknown) => ({ schemaVersion: 1, value });

/** Persona files of one vault in memory, the device's claim, and one-shot failures by operation. */
function personaFiles(initial: Record<string, string>, device: { claim?: string } = {}, vaultId = 'vault-a') {
  const files = new Map(Object.entries(initial));
  const failing = new Map<string, string>();
  const fail = (op: string) => {
    const code = failing.get(op);
    if (code === undefined) return undefined;
    failing.delete(op);
    return { ok: false as const, error: code, retryable: retryable_codes.has(code) };
  };
  const session: PersonaSession = {
    vaultId,
    resources: {
      vaultId,
      list: async () => fail('list') ?? { ok: true, value: [...files.keys()].sort() },
      read: async (name) =>
        fail('read') ??
        (files.has(name) ? { ok: true, value: { name, content: files.get(name)! } } : { ok: false, error: 'persona-missing', retryable: false }),
      createExclusive: async (name, content) => {
        const failed = fail('create');
        if (failed) return failed;
        if ([...files.keys()].some((other) => other.toLowerCase() === name.toLowerCase()))
          return { ok: false, error: 'persona-name-collision', retryable: false };
        files.set(name, content);
        return { ok: true };
      },
      writeExisting: async (name, content) => {
        const failed = fail('write');
        if (failed) return failed;
        if (!files.has(name)) return { ok: false, error: 'persona-missing', retryable: false };
        files.set(name, content);
        return { ok: true };
      },
      removeExisting: async (name) => fail('remove') ?? (files.delete(name) ? { ok: true } : { ok: false, error: 'persona-missing', retryable: false }),
    },
    legacyClaim: {
      inspect: async () => ({ ok: true, observation: device.claim === undefined ? 'missing' : device.claim === vaultId ? 'existing-self' : 'existing-other' }),
      claim: async () => {
        if (device.claim === undefined) {
          device.claim = vaultId;
          return { ok: true, observation: 'created-self' };
        }
        return { ok: true, observation: device.claim === vaultId ? 'existing-self' : 'existing-other' };
      },
    },
  };
  return { files, failing, session, device };
}

/**
 * A host with the vertical on, bound to one vault through prepare and commit. `throwOn` makes
 * the UI's apply throw once for the first bundle it matches.
 */
async function bound(initial: Record<string, string>, options: { settings?: Record<string, unknown>; device?: { claim?: string }; vaultId?: string } = {}) {
  const vaultId = options.vaultId ?? 'vault-a';
  const personas = personaFiles(initial, options.device, vaultId);
  const shown: MemoryPersonaBundle[] = [];
  const throwOn: { match?: (bundle: MemoryPersonaBundle) => boolean } = {};
  const setup = switchedOn({
    rebind: true,
    memoryPersona: true,
    initial: options.settings ?? {},
    applyMemoryPersonaBundle: (bundle) => {
      const shownBundle = bundle as MemoryPersonaBundle;
      if (throwOn.match?.(shownBundle)) {
        delete throwOn.match;
        throw new Error('the store refused');
      }
      shown.push(shownBundle);
    },
  });
  expect(await setup.gateway.start()).toEqual({ ok: true, status: 'ready' });
  const prepared = await setup.gateway.prepareVaultContext({ requestId: 1, vaultId, personaSession: personas.session });
  let published: unknown;
  if (prepared.ok && prepared.status === 'prepared') {
    expect(await setup.gateway.commitVaultContext(prepared.token, (projection: unknown) => void (published = projection))).toEqual({
      ok: true,
      status: 'committed',
    });
  }
  const saved = (key: string) => setup.handle.saved.get(key);
  const active = () => (saved(typedKey(vaultId, 'persona.active')) as { value?: string } | undefined)?.value;
  const last = () => shown[shown.length - 1];
  return { ...setup, ...personas, prepared, published, shown, throwOn, saved, active, last, vaultId };
}

describe('promotion of a vault', () => {
  it('the first vault inherits the legacy mode and persona; a second starts at smart with The Architect created', async () => {
    const device: { claim?: string } = {};
    const settings = { memoryMode: 'off', activePrompt: 'Critic' };
    const first = await bound({ Critic: 'be sharp', 'The Architect': 'arch' }, { settings, device });
    expect(first.published).toEqual({ memoryMode: 'off', activePrompt: 'Critic', systemPrompt: 'be sharp', personaAuthorityState: 'ready' });
    expect(first.saved(memoryMarkerKey('vault-a'))).toEqual({ schemaVersion: 1, migrated: true });
    expect(first.saved(typedKey('vault-a', 'memory.retrieval.mode'))).toEqual(record('off'));

    const second = await bound({}, { settings, device, vaultId: 'vault-b' });
    expect(second.published).toEqual({
      memoryMode: 'smart',
      activePrompt: 'The Architect',
      systemPrompt: DEFAULT_PERSONA_CONTENT,
      personaAuthorityState: 'ready',
    });
    expect(second.files.get('The Architect')).toBe(DEFAULT_PERSONA_CONTENT);
  });

  it.each([
    ['a legacy mode outside the three', { memoryMode: 'sometimes', activePrompt: 'Critic' }, { memoryMode: 'smart', activePrompt: 'Critic' }],
    ['a legacy persona whose file is missing', { memoryMode: 'always', activePrompt: 'Gone' }, { memoryMode: 'always', activePrompt: 'The Architect' }],
    ['a legacy persona that breaks the name rule', { activePrompt: '../x' }, { memoryMode: 'smart', activePrompt: 'The Architect' }],
  ])('ignores %s', async (_label, settings, expected) => {
    const vault = await bound({ Critic: 'c', 'The Architect': 'a' }, { settings });
    expect(vault.published).toMatchObject(expected);
  });

  it.each<[string, Record<string, unknown>]>([
    ['one marker without the other', { [memoryMarkerKey('vault-a')]: { schemaVersion: 1, migrated: true } }],
    ['a marker of another shape', { [memoryMarkerKey('vault-a')]: 1, [personaMarkerKey('vault-a')]: 1 }],
    ['a typed mode that breaks its rule', { [typedKey('vault-a', 'memory.retrieval.mode')]: record('sometimes') }],
    [
      'an adopted vault whose claim file was deleted',
      { [memoryMarkerKey('vault-a')]: { schemaVersion: 1, migrated: true }, [personaMarkerKey('vault-a')]: { schemaVersion: 1, migrated: true } },
    ],
  ])('refuses to bind %s, and writes nothing', async (_label, settings) => {
    const vault = await bound({ 'The Architect': 'a' }, { settings });
    expect(vault.prepared).toEqual({ ok: false, error: 'hydrate-rejected', retryable: true });
    const vaultKeys = [...vault.handle.saved].filter(([key]) => key.includes('vault-a') || key.includes('memory-persona'));
    expect(Object.fromEntries(vaultKeys)).toEqual(settings);
  });
});

describe('persona controller', () => {
  const three = { A: 'a text', B: 'b text', C: 'c text' };
  const startAt = (name: string) => ({ settings: { activePrompt: name } });

  it('selects a persona, shows its text and keeps the pointer on disk', async () => {
    const vault = await bound(three, startAt('A'));
    expect(await vault.gateway.selectPersona('vault-a', 'C')).toEqual({ ok: true, status: 'committed' });
    expect(vault.active()).toBe('C');
    expect(vault.last()).toEqual({ memoryMode: 'smart', activePrompt: 'C', systemPrompt: 'c text', personaAuthorityState: 'ready' });
  });

  type Step = [string, Record<string, string>, (v: Awaited<ReturnType<typeof bound>>) => Promise<unknown>, object, string | undefined];
  it.each<Step>([
    [
      'select a persona removed outside',
      three,
      (v) => (v.files.delete('C'), v.gateway.selectPersona('vault-a', 'C')),
      { error: 'persona-missing', durable: 'unchanged' },
      'A',
    ],
    [
      'select while the settings file cannot be saved',
      three,
      (v) => (v.handle.failing.set('save', 1), v.gateway.selectPersona('vault-a', 'B')),
      { error: 'write-failed', retryable: true, durable: 'unchanged' },
      'A',
    ],
    [
      'select whose ready bundle the store refuses',
      three,
      (v) => ((v.throwOn.match = (b) => b.activePrompt === 'B'), v.gateway.selectPersona('vault-a', 'B')),
      { ok: true, status: 'persisted-reloaded' },
      'B',
    ],
    [
      'select whose recovering bundle the store refuses',
      three,
      (v) => ((v.throwOn.match = (b) => b.personaAuthorityState === 'recovering'), v.gateway.selectPersona('vault-a', 'B')),
      { error: 'projection-reload-required', retryable: true, durable: 'unchanged' },
      'A',
    ],
    [
      'create a name taken in another case',
      three,
      (v) => v.gateway.createPersona('vault-a', 'b', 'x'),
      { error: 'persona-name-collision', durable: 'unchanged' },
      'A',
    ],
    [
      'create changed under the core',
      three,
      (v) => (v.failing.set('create', 'resource-changed'), v.gateway.createPersona('vault-a', 'D', 'x')),
      { error: 'resource-changed', durable: 'partial-cleanup' },
      'A',
    ],
    ['create with a name the rule refuses', three, (v) => v.gateway.createPersona('vault-a', 'CON', 'x'), { error: 'invalid-persona-name' }, 'A'],
    [
      'edit whose file changed under the core',
      three,
      (v) => (v.failing.set('write', 'resource-changed'), v.gateway.editPersona('vault-a', 'A', 'new')),
      { error: 'resource-changed', durable: 'partial-cleanup' },
      'A',
    ],
    [
      'edit refused by the core',
      three,
      (v) => (v.failing.set('write', 'resource-symlink-forbidden'), v.gateway.editPersona('vault-a', 'A', 'new')),
      { error: 'resource-unavailable', durable: 'unchanged' },
      'A',
    ],
    [
      'delete the only persona',
      { A: 'a' },
      (v) => v.gateway.deletePersona('vault-a', 'A'),
      { error: 'last-persona-delete-forbidden', durable: 'unchanged' },
      'A',
    ],
    [
      'delete while the list fails',
      three,
      (v) => (v.failing.set('list', 'resource-io-failed'), v.gateway.deletePersona('vault-a', 'A')),
      { error: 'resource-unavailable', retryable: true, durable: 'unchanged' },
      'A',
    ],
    [
      'delete the active persona whose file cannot be removed',
      three,
      (v) => (v.failing.set('remove', 'resource-remove-failed'), v.gateway.deletePersona('vault-a', 'A')),
      { ok: true, status: 'committed-cleanup-pending' },
      'B',
    ],
    [
      'rename the active persona whose old file cannot be removed',
      three,
      (v) => (v.failing.set('remove', 'resource-remove-failed'), v.gateway.renamePersona('vault-a', 'A', 'Alpha')),
      { ok: true, status: 'committed-cleanup-pending' },
      'Alpha',
    ],
    ['rename onto a taken name', three, (v) => v.gateway.renamePersona('vault-a', 'A', 'B'), { error: 'persona-name-collision', durable: 'unchanged' }, 'A'],
    [
      'a name with U+0085 the core refuses',
      three,
      (v) => (v.failing.set('create', 'invalid-persona-name'), v.gateway.createPersona('vault-a', 'a\u0085b', 'x')),
      { error: 'invalid-persona-name', durable: 'unchanged' },
      'A',
    ],
  ])('%s', async (_label, files, step, answer, activeAfter) => {
    const vault = await bound(files, startAt('A'));
    expect(await step(vault)).toMatchObject(answer);
    expect(vault.active()).toBe(activeAfter);
    const shown = (vault.last() ?? vault.published) as MemoryPersonaBundle;
    expect(shown.personaAuthorityState).toBe('ready');
    expect(shown.activePrompt).toBe(activeAfter);
  });

  it.each([
    ['resets mode and persona together', 0, { ok: true, status: 'committed' }, ['smart', 'The Architect']],
    ['a reset that cannot be saved keeps both', 1, { ok: false, error: 'write-failed', retryable: true, durable: 'unchanged' }, ['off', 'A']],
  ])('%s', async (_label, failedSaves, answer, [mode, persona]) => {
    const vault = await bound({ ...three, 'The Architect': 'arch' }, { settings: { memoryMode: 'off', activePrompt: 'A' } });
    if (failedSaves) vault.handle.failing.set('save', failedSaves);
    expect(await vault.gateway.resetMemoryPersona('vault-a')).toEqual(answer);
    expect([vault.saved(typedKey('vault-a', 'memory.retrieval.mode')), vault.saved(typedKey('vault-a', 'persona.active'))]).toEqual([
      record(mode),
      record(persona),
    ]);
    expect(vault.last()).toMatchObject({ memoryMode: mode, activePrompt: persona, personaAuthorityState: 'ready' });
  });

  it('a new persona whose pointer cannot be saved is removed again', async () => {
    const vault = await bound(three, startAt('A'));
    vault.handle.failing.set('save', 1);
    expect(await vault.gateway.createPersona('vault-a', 'D', 'd')).toMatchObject({ ok: false, error: 'write-failed', durable: 'unchanged' });
    expect(vault.files.has('D')).toBe(false);
    vault.handle.failing.set('save', 1);
    vault.failing.set('remove', 'resource-remove-failed');
    expect(await vault.gateway.createPersona('vault-a', 'E', 'e')).toMatchObject({ ok: false, error: 'write-failed', durable: 'partial-cleanup' });
    expect(vault.active()).toBe('A');
  });

  it('deleting the active persona of A, B, C makes B active before A.md goes', async () => {
    const vault = await bound(three, startAt('A'));
    expect(await vault.gateway.deletePersona('vault-a', 'A')).toEqual({ ok: true, status: 'committed' });
    expect([...vault.files.keys()]).toEqual(['B', 'C']);
    expect(vault.last()).toMatchObject({ activePrompt: 'B', systemPrompt: 'b text' });
  });

  it('editing a persona that is not active writes it and shows the active one again', async () => {
    const vault = await bound(three, startAt('A'));
    expect(await vault.gateway.editPersona('vault-a', 'C', 'new c')).toEqual({ ok: true, status: 'committed' });
    expect(vault.files.get('C')).toBe('new c');
    expect(vault.last()).toMatchObject({ activePrompt: 'A', systemPrompt: 'a text', personaAuthorityState: 'ready' });
  });

  it('a failed reload poisons the controller until recover succeeds', async () => {
    const vault = await bound(three, startAt('A'));
    vault.failing.set('write', 'resource-changed');
    vault.handle.failing.set('reload', 1);
    expect(await vault.gateway.editPersona('vault-a', 'A', 'x')).toEqual({
      ok: false,
      error: 'authority-poisoned',
      retryable: false,
      durable: 'changed-projection-stale',
    });
    expect(vault.last()).toMatchObject({ activePrompt: '', systemPrompt: '', personaAuthorityState: 'poisoned' });
    expect(await vault.gateway.selectPersona('vault-a', 'B')).toMatchObject({ ok: false, error: 'authority-poisoned', durable: 'unchanged' });
    expect(await vault.host.recoverPersona('vault-a')).toEqual({ ok: true, status: 'persisted-reloaded' });
    expect(await vault.gateway.selectPersona('vault-a', 'B')).toEqual({ ok: true, status: 'committed' });
  });

  it('answers for the bound vault only', async () => {
    const vault = await bound(three, startAt('A'));
    expect(await vault.gateway.selectPersona('vault-b', 'B')).toEqual({ ok: false, error: 'vault-context-stale', retryable: false, durable: 'unchanged' });
    expect(vault.active()).toBe('A');
  });
});

describe('memory retrieval controller', () => {
  it.each<[string, (v: Awaited<ReturnType<typeof bound>>) => void, string, object, string]>([
    ['a mode of the three', () => {}, 'always', { ok: true, status: 'committed' }, 'always'],
    ['a mode outside the three', () => {}, 'sometimes', { ok: false, error: 'invalid-memory-mode', durable: 'unchanged' }, 'smart'],
    ['a save that fails', (v) => v.handle.failing.set('save', 1), 'off', { ok: false, error: 'write-failed', retryable: true, durable: 'unchanged' }, 'smart'],
    ['an apply the store refuses', (v) => (v.throwOn.match = (b) => b.memoryMode === 'off'), 'off', { ok: true, status: 'persisted-reloaded' }, 'off'],
  ])('%s', async (_label, arrange, mode, answer, stored) => {
    const vault = await bound({ 'The Architect': 'arch' });
    arrange(vault);
    expect(await vault.gateway.writeMemoryRetrievalMode('vault-a', mode)).toMatchObject(answer);
    expect(vault.saved(typedKey('vault-a', 'memory.retrieval.mode'))).toEqual(record(stored));
    expect(vault.last() ?? vault.published).toMatchObject({ memoryMode: stored, activePrompt: 'The Architect', personaAuthorityState: 'ready' });
  });
});
