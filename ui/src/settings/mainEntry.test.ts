import { resetSettingsPageForTests } from './testing';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { createFakeStoreFiles, installFakeShell } from '../shell';
import { beginVaultSwitchRequest, executeVaultSwitch, type VaultSwitchRuntime } from '../vault';
import {
  abortSettingsVaultContext,
  awaitSettingsDomainMainEntryStartup,
  closeSettingsDomainMainEntry,
  commitSettingsVaultContext,
  executeMaintenanceCommand,
  finalizeAbortSettingsVaultContext,
  getSettingsDomainHydrationOwnership,
  installSettingsDomainMainEntry,
  isLanguageOutputHydratedBySettingsHost,
  isSettingsVaultContextRebindActive,
  openEmbeddingVaultAfterHandoff,
  prepareSettingsVaultContext,
  readSettingsBuildSwitches,
  renamePersona,
  resetMemoryPersona,
  selectPersona,
  SETTINGS_VAULT_IDENTITY_PORT,
  writeMemoryRetrievalMode,
  writeAppearanceThemePreference,
  type SettingsMainEntryOptions,
} from './mainEntry';

let restore: (() => void) | undefined;
afterEach(async () => {
  await resetSettingsPageForTests();
  restore?.();
});

function options(overrides: Partial<SettingsMainEntryOptions> = {}): SettingsMainEntryOptions {
  return {
    platform: 'linux',
    applyAppearancePreference: vi.fn(),
    applyTypographyPreferences: vi.fn(),
    onDiagnostic: vi.fn(),
    switches: readSettingsBuildSwitches({}),
    ...overrides,
  };
}

describe('build switches', () => {
  it.each([
    ['1', true],
    ['true', false],
    ['01', false],
    [1, false],
    [undefined, false],
  ])('%s turns a switch on: %s', (value, on) => {
    expect(readSettingsBuildSwitches({ SETTINGS_MAINTENANCE_KERNEL: value }).SETTINGS_MAINTENANCE_KERNEL).toBe(on);
  });
});

describe('shipped configuration', () => {
  it('answers inactive rebind steps, legacy ownership and a second install refused', async () => {
    const files = createFakeStoreFiles({ 'quorvantis-config.json': {} });
    restore = installFakeShell({ services: { store: files.handlers } }).restore;
    expect(installSettingsDomainMainEntry(options())).toEqual({ ok: true });
    expect(installSettingsDomainMainEntry(options())).toEqual({ ok: false, error: 'already-installed' });
    expect(getSettingsDomainHydrationOwnership()).toEqual({ appearance: 'legacy', typography: 'legacy', titleSync: 'unavailable', memoryPersona: 'legacy' });
    for (const step of [
      () => prepareSettingsVaultContext('/v', 1),
      () => commitSettingsVaultContext({}, () => {}),
      () => abortSettingsVaultContext({}),
      () => finalizeAbortSettingsVaultContext({}, 'clean'),
    ]) {
      expect(await step()).toEqual({ ok: true, status: 'inactive' });
    }
    const open = vi.fn(async (token?: unknown) => token);
    expect(await openEmbeddingVaultAfterHandoff('/v', open)).toBeUndefined();
    expect(open).toHaveBeenCalledTimes(1);
  });

  it('routes a theme change through the gateway to the legacy write', async () => {
    const files = createFakeStoreFiles({ 'quorvantis-config.json': {} });
    restore = installFakeShell({ services: { store: files.handlers } }).restore;
    installSettingsDomainMainEntry(options());
    const legacy = vi.fn(async () => undefined);
    expect(await writeAppearanceThemePreference('light', legacy)).toEqual({ ok: true, route: 'plain-legacy' });
    expect(legacy).toHaveBeenCalledTimes(1);
  });

  it('keeps memory and persona off without the rebind switch, and discards ownership after close', async () => {
    restore = installFakeShell({}).restore;
    const onDiagnostic = vi.fn();
    installSettingsDomainMainEntry(options({ onDiagnostic, switches: readSettingsBuildSwitches({ SETTINGS_MEMORY_PERSONA_VERTICAL: '1' }) }));
    expect(onDiagnostic).toHaveBeenCalledWith('memory-persona-requires-vault-rebind');
    await closeSettingsDomainMainEntry();
    expect(getSettingsDomainHydrationOwnership().appearance).toBe('discard');
    await expect(openEmbeddingVaultAfterHandoff('/v', async () => 1)).rejects.toThrow('embedding-handoff-unavailable');
  });
});

describe('verticals switched on', () => {
  it.each<[string, Record<string, string>, object]>([
    [
      'theme and typography',
      { SETTINGS_APPEARANCE_THEME_VERTICAL: '1', SETTINGS_EDITOR_TYPOGRAPHY_VERTICAL: '1' },
      { appearance: 'gateway', typography: 'gateway', titleSync: 'unavailable', memoryPersona: 'legacy' },
    ],
    [
      'typography alone',
      { SETTINGS_EDITOR_TYPOGRAPHY_VERTICAL: '1' },
      { appearance: 'legacy', typography: 'gateway', titleSync: 'unavailable', memoryPersona: 'legacy' },
    ],
    [
      'theme with memory, persona and rebind',
      { SETTINGS_APPEARANCE_THEME_VERTICAL: '1', SETTINGS_MEMORY_PERSONA_VERTICAL: '1', SETTINGS_VAULT_CONTEXT_REBIND: '1' },
      { appearance: 'gateway', typography: 'legacy', titleSync: 'unavailable', memoryPersona: 'gateway' },
    ],
    // Without the rebind the vertical has no vault to belong to.
    [
      'memory and persona without rebind',
      { SETTINGS_APPEARANCE_THEME_VERTICAL: '1', SETTINGS_MEMORY_PERSONA_VERTICAL: '1' },
      { appearance: 'gateway', typography: 'legacy', titleSync: 'unavailable', memoryPersona: 'legacy' },
    ],
  ])('%s: the start hands the ownership to the gateway', async (_label, env, ownership) => {
    const files = createFakeStoreFiles({ 'quorvantis-config.json': { theme: 'light' } });
    restore = installFakeShell({ services: { store: files.handlers } }).restore;
    const applyAppearancePreference = vi.fn();
    installSettingsDomainMainEntry(options({ applyAppearancePreference, switches: readSettingsBuildSwitches(env) }));
    // Before the start settles, the fallback holds.
    expect(getSettingsDomainHydrationOwnership().appearance).toBe('legacy');
    expect(await awaitSettingsDomainMainEntryStartup()).toEqual({ ok: true, status: 'ready' });
    expect(getSettingsDomainHydrationOwnership()).toEqual(ownership);
    if (env.SETTINGS_APPEARANCE_THEME_VERTICAL) expect(applyAppearancePreference).toHaveBeenCalledWith({ mode: 'light' });
    expect(await writeAppearanceThemePreference('dark', vi.fn())).toMatchObject({
      ok: true,
      route: env.SETTINGS_APPEARANCE_THEME_VERTICAL ? 'controller' : 'plain-legacy',
    });
  });

  it('the language output switch hands the interface language to the host only with its ports', async () => {
    const files = createFakeStoreFiles({ 'quorvantis-config.json': {} });
    restore = installFakeShell({ services: { store: files.handlers } }).restore;
    const port = { read: async () => null, write: async () => {}, remove: async () => {} };
    const applyUiLocale = vi.fn();
    installSettingsDomainMainEntry(
      options({
        switches: readSettingsBuildSwitches({ SETTINGS_APPEARANCE_THEME_VERTICAL: '1', SETTINGS_LANGUAGE_OUTPUT_VERTICAL: '1' }),
        languageOutput: { uiLocalePort: port, prismStatePort: port, applyUiLocale, applyPrismState: vi.fn() },
      }),
    );
    expect(await awaitSettingsDomainMainEntryStartup()).toEqual({ ok: true, status: 'ready' });
    expect(isLanguageOutputHydratedBySettingsHost()).toBe(true);
    expect(applyUiLocale).toHaveBeenCalledWith({ locale: 'en' });
    await closeSettingsDomainMainEntry();
    expect(isLanguageOutputHydratedBySettingsHost()).toBe(false);
  });
});

describe('the vault switch with the rebind switch on', () => {
  // A switch runtime over plain variables: the store's vault, tree and settings, and the stored path.
  function switchRuntime() {
    const state = { committed: '/A' as string | null, stored: '/A' as string | null, settings: {} as Record<string, unknown> };
    const runtime: VaultSwitchRuntime = {
      buildTree: async () => [],
      savePath: async (path) => void (state.stored = path),
      getCommittedPath: () => state.committed,
      commit: (path) => void (state.committed = path),
      readPathAnchor: async () => ({ ok: true, value: state.stored }),
      replacePath: async (path) => void (state.stored = path),
      captureAtomicState: () => ({ vaultPath: state.committed, fileTree: [], activeFile: null, settings: state.settings as never }),
      commitAtomic: (path, _tree, patch) => void ((state.committed = path), (state.settings = { ...state.settings, ...patch })),
      restoreAtomic: (snapshot) => void ((state.committed = snapshot.vaultPath), (state.settings = snapshot.settings as never)),
    };
    return { state, runtime };
  }

  it.each<[string, string, string, () => unknown]>([
    ['an identity answered', 'success', '/B', () => ({ vaultId: 'vault-b' })],
    ['an identity lock failure', 'failed', '/A', () => Promise.reject('identity-lock-failed')],
  ])('%s: the switch ends %s and the store names %s', async (_label, outcome, committed, identity) => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const files = createFakeStoreFiles({ 'quorvantis-config.json': {} });
    restore = installFakeShell({ services: { store: files.handlers }, commands: { settings_resolve_vault_identity: identity as never } }).restore;
    installSettingsDomainMainEntry(
      options({ switches: readSettingsBuildSwitches({ SETTINGS_APPEARANCE_THEME_VERTICAL: '1', SETTINGS_VAULT_CONTEXT_REBIND: '1' }) }),
    );
    expect(await awaitSettingsDomainMainEntryStartup()).toEqual({ ok: true, status: 'ready' });
    expect(isSettingsVaultContextRebindActive()).toBe(true);
    const { state, runtime } = switchRuntime();
    const result = await executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: '/B', runtime });
    expect(result.outcome).toBe(outcome);
    expect(state).toMatchObject({ committed, stored: committed });
    if (outcome === 'failed') expect(result.error).toMatchObject({ ok: false, error: 'identity-failed', code: 'identity-lock-failed', retryable: true });
  });

  it('a store update that throws inside the commit is compensated, and the next switch goes through', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const files = createFakeStoreFiles({ 'quorvantis-config.json': {} });
    restore = installFakeShell({
      services: { store: files.handlers },
      commands: { settings_resolve_vault_identity: (() => ({ vaultId: 'vault-b' })) as never },
    }).restore;
    installSettingsDomainMainEntry(
      options({ switches: readSettingsBuildSwitches({ SETTINGS_APPEARANCE_THEME_VERTICAL: '1', SETTINGS_VAULT_CONTEXT_REBIND: '1' }) }),
    );
    await awaitSettingsDomainMainEntryStartup();
    const { state, runtime } = switchRuntime();
    const commitAtomic = runtime.commitAtomic;
    runtime.commitAtomic = () => {
      throw new Error('store refused');
    };
    const failed = await executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: '/B', runtime });
    expect(failed.outcome).toBe('failed');
    expect(failed.error).toMatchObject({ ok: false, error: 'publish-failed' });
    expect(state).toMatchObject({ committed: '/A', stored: '/A' });
    // Abort and a clean finalize left the vault context usable.
    runtime.commitAtomic = commitAtomic;
    expect((await executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: '/B', runtime })).outcome).toBe('success');
    expect(state).toMatchObject({ committed: '/B', stored: '/B' });
  });

  it('a settings runtime that failed to start leaves the vault switch to run without it', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const theme_key = 'quorvantis.settings.value.v1:device%3Alocal-device:appearance.theme.mode';
    const files = createFakeStoreFiles({ 'quorvantis-config.json': { [theme_key]: { schemaVersion: 1, value: 'sepia' } } });
    restore = installFakeShell({ services: { store: files.handlers } }).restore;
    installSettingsDomainMainEntry(
      options({ switches: readSettingsBuildSwitches({ SETTINGS_APPEARANCE_THEME_VERTICAL: '1', SETTINGS_VAULT_CONTEXT_REBIND: '1' }) }),
    );
    expect(await awaitSettingsDomainMainEntryStartup()).toMatchObject({ ok: false, error: 'invalid-authority' });
    expect(isSettingsVaultContextRebindActive()).toBe(false);
    const { state, runtime } = switchRuntime();
    expect((await executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: '/B', runtime })).outcome).toBe('success');
    expect(state).toMatchObject({ committed: '/B', stored: '/B' });
  });

  it('without the safe adoption the embedding store of the new vault opens without a token', async () => {
    const files = createFakeStoreFiles({ 'quorvantis-config.json': {} });
    restore = installFakeShell({
      services: { store: files.handlers },
      commands: { settings_resolve_vault_identity: (() => ({ vaultId: 'vault-b' })) as never },
    }).restore;
    installSettingsDomainMainEntry(
      options({ switches: readSettingsBuildSwitches({ SETTINGS_APPEARANCE_THEME_VERTICAL: '1', SETTINGS_VAULT_CONTEXT_REBIND: '1' }) }),
    );
    await awaitSettingsDomainMainEntryStartup();
    const prepared = await prepareSettingsVaultContext('/B', 1);
    expect(prepared).toMatchObject({ ok: true, status: 'prepared' });
    expect(await commitSettingsVaultContext((prepared as { token: unknown }).token, () => {})).toEqual({ ok: true, status: 'committed' });
    const open = vi.fn(async (token?: unknown) => token ?? 'no token');
    expect(await openEmbeddingVaultAfterHandoff('/B', open)).toBe('no token');
  });
});

describe('maintenance commands', () => {
  const busyJournal = {
    acquireOwner: async () => ({ ok: false as const, error: 'owner-busy', retryable: true }),
    commitReceipts: async () => ({ ok: false as const, error: 'owner-busy', retryable: true }),
    releaseOwner: async () => ({ ok: true as const }),
  };

  it.each<[string, Record<string, string>, string]>([
    ['without the kernel switch', { SETTINGS_APPEARANCE_THEME_VERTICAL: '1' }, 'Maintenance kernel is unavailable.'],
    [
      'with a fence whose runtime did not start',
      {
        SETTINGS_APPEARANCE_THEME_VERTICAL: '1',
        SETTINGS_VAULT_CONTEXT_REBIND: '1',
        SETTINGS_MAINTENANCE_KERNEL: '1',
        SETTINGS_SAFE_MAINTENANCE_ADOPTION: '1',
      },
      'maintenance-adoption-unavailable',
    ],
  ])('are refused %s', async (_label, env, message) => {
    const files = createFakeStoreFiles({ 'quorvantis-config.json': {} });
    restore = installFakeShell({
      services: { store: files.handlers },
      commands: { settings_resolve_vault_identity: (() => ({ vaultId: 'vault-b' })) as never },
    }).restore;
    const fencePort = { startRuntime: () => Promise.reject(new Error('embedding-maintenance-unavailable')), markUnavailable: async () => {} } as never;
    installSettingsDomainMainEntry(options({ switches: readSettingsBuildSwitches(env), maintenancePort: busyJournal as never, fencePort }));
    await awaitSettingsDomainMainEntryStartup();
    await expect(executeMaintenanceCommand('system.maintenance.embeddingReverify', null)).rejects.toThrow(message);
    if (!env.SETTINGS_SAFE_MAINTENANCE_ADOPTION) return;
    // With the fence down, the store of the next vault opens without a token.
    const prepared = await prepareSettingsVaultContext('/B', 1);
    await commitSettingsVaultContext((prepared as { token: unknown }).token, () => {});
    expect(await openEmbeddingVaultAfterHandoff('/B', async (token?: unknown) => token ?? 'no token')).toBe('no token');
  });
});

describe('memory and persona entry points', () => {
  const calls: [string, () => Promise<unknown>][] = [
    ['selectPersona', () => selectPersona('/v', 'The Architect')],
    ['writeMemoryRetrievalMode', () => writeMemoryRetrievalMode('/v', 'off')],
    ['renamePersona', () => renamePersona('/v', 'a', 'b')],
    ['resetMemoryPersona', () => resetMemoryPersona('/v')],
  ];

  it.each(calls)('%s answers authority-poisoned with the switches off, and calls nothing', async (_label, call) => {
    const files = createFakeStoreFiles({ 'quorvantis-config.json': {} });
    const shell = installFakeShell({ services: { store: files.handlers } });
    restore = shell.restore;
    installSettingsDomainMainEntry(options({ switches: readSettingsBuildSwitches({ SETTINGS_MEMORY_PERSONA_VERTICAL: '1' }) }));
    await awaitSettingsDomainMainEntryStartup();
    const before = shell.requests.length;
    expect(await call()).toEqual({ ok: false, error: 'authority-poisoned', retryable: false, durable: 'unchanged' });
    expect(shell.requests.length).toBe(before);
  });

  it.each(calls)('%s with both switches on refuses a vault that was never bound, touching no persona file', async (_label, call) => {
    const files = createFakeStoreFiles({ 'quorvantis-config.json': {} });
    const shell = installFakeShell({
      services: { store: files.handlers },
      commands: { settings_resolve_vault_identity: (() => ({ vaultId: 'vault-a' })) as never },
    });
    restore = shell.restore;
    installSettingsDomainMainEntry(
      options({ switches: readSettingsBuildSwitches({ SETTINGS_MEMORY_PERSONA_VERTICAL: '1', SETTINGS_VAULT_CONTEXT_REBIND: '1' }) }),
    );
    await awaitSettingsDomainMainEntryStartup();
    expect(await call()).toEqual({ ok: false, error: 'vault-context-stale', retryable: false, durable: 'unchanged' });
    expect(shell.requests.some((request) => JSON.stringify(request).includes('settings_persona'))).toBe(false);
  });
});

describe('vault identity port', () => {
  it.each<[string, () => unknown, object]>([
    ['an identity', () => ({ vaultId: 'abc' }), { ok: true, vaultId: 'abc' }],
    ['an empty id', () => ({ vaultId: '' }), { ok: false, error: 'identity-io-failed', retryable: true }],
    ['a lock failure', () => Promise.reject('identity-lock-failed'), { ok: false, error: 'identity-lock-failed', retryable: true }],
    ['a malformed identity', () => Promise.reject('malformed-vault-identity'), { ok: false, error: 'malformed-vault-identity', retryable: false }],
    ['an unknown text', () => Promise.reject('disk on fire'), { ok: false, error: 'identity-io-failed', retryable: true }],
  ])('%s', async (_label, answer, expected) => {
    restore = installFakeShell({ commands: { settings_resolve_vault_identity: answer as never } }).restore;
    expect(await SETTINGS_VAULT_IDENTITY_PORT.resolve('/v')).toEqual(expected);
  });
});
