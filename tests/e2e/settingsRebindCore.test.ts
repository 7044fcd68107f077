// The settings main entry with the rebind, maintenance and safe adoption switches on, against the
// real core over `quorvantis-invoke`: the vault switch's four steps bind the maintenance journal
// and the embedding fence to the vault, and the embedding store of that vault opens with the
// fence's token. The settings file is an in-memory store (the store service is the shell's).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test } from './pageWatch';
import { installTransport, invoke } from '../../ui/src/shell/bridge';
import type { Transport } from '../../ui/src/shell/bridgeTypes';
import { createFakeShell, createFakeStoreFiles } from '../../ui/src/shell';
import {
  abortSettingsVaultContext,
  awaitSettingsDomainMainEntryStartup,
  closeSettingsDomainMainEntry,
  commitSettingsVaultContext,
  executeMaintenanceCommand,
  finalizeAbortSettingsVaultContext,
  installSettingsDomainMainEntry,
  isSafeMaintenanceAdoptionActive,
  openEmbeddingVaultAfterHandoff,
  prepareSettingsVaultContext,
  readSettingsBuildSwitches,
  resetSettingsDomainMainEntryForTests,
  SETTINGS_VAULT_IDENTITY_PORT,
} from '../../ui/src/settings/mainEntry';
import { startInvoke, type InvokeProcess } from './invokeTransport';

const binary = process.env.QUORVANTIS_INVOKE_BIN ?? resolve(dirname(fileURLToPath(import.meta.url)), '../../build/bin/quorvantis-invoke');

let home = '';
let core: InvokeProcess | null = null;
let uninstall: (() => void) | null = null;

test.skip(!existsSync(binary), 'quorvantis-invoke is not built');

test.beforeEach(() => {
  home = mkdtempSync(join(tmpdir(), 'qv-core-rebind-'));
  const env = {
    ...process.env,
    HOME: join(home, 'home'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    ASAN_OPTIONS: 'detect_leaks=0',
  };
  core = startInvoke(binary, env);
  // Commands go to the core; the store service (the settings file) to an in-memory fake.
  const files = createFakeStoreFiles({ 'quorvantis-config.json': { theme: 'dark' } });
  const fake = createFakeShell({ services: { store: files.handlers } });
  const transport: Transport = {
    send: (request) => (request.kind === 'service' ? fake.transport.send(request) : core!.transport.send(request)),
    setEventSink() {},
  };
  uninstall = installTransport(transport, { transport: 'webkit', label: 'main' });
});

test.afterEach(async () => {
  await closeSettingsDomainMainEntry();
  resetSettingsDomainMainEntryForTests();
  uninstall?.();
  uninstall = null;
  await core?.stop();
  core = null;
  rmSync(home, { recursive: true, force: true });
});

function vault(name: string): string {
  const path = mkdtempSync(join(home, `${name}-`));
  writeFileSync(join(path, 'note.md'), '# A note\n');
  return path;
}

async function installSwitchedOn(): Promise<void> {
  const outcome = installSettingsDomainMainEntry({
    platform: 'linux',
    applyAppearancePreference: () => {},
    applyTypographyPreferences: () => {},
    onDiagnostic: () => {},
    switches: readSettingsBuildSwitches({
      SETTINGS_APPEARANCE_THEME_VERTICAL: '1',
      SETTINGS_VAULT_CONTEXT_REBIND: '1',
      SETTINGS_MAINTENANCE_KERNEL: '1',
      SETTINGS_SAFE_MAINTENANCE_ADOPTION: '1',
    }),
  });
  expect(outcome).toEqual({ ok: true });
  expect(await awaitSettingsDomainMainEntryStartup()).toEqual({ ok: true, status: 'ready' });
  expect(isSafeMaintenanceAdoptionActive()).toBe(true);
}

async function switchTo(path: string, requestId: number): Promise<void> {
  const prepared = await prepareSettingsVaultContext(path, requestId);
  expect(prepared).toMatchObject({ ok: true, status: 'prepared' });
  expect(await commitSettingsVaultContext((prepared as { token: unknown }).token, () => {})).toEqual({ ok: true, status: 'committed' });
}

const openWithToken = (path: string) => (token?: unknown) =>
  invoke('embedding_open_vault', { vaultPath: path, ...(token ? { maintenanceAuthority: token as never } : {}) });

test('a committed switch opens the embedding store of the vault with the fence token', async () => {
  await installSwitchedOn();
  const path = vault('a');
  await switchTo(path, 1);
  const identity = await SETTINGS_VAULT_IDENTITY_PORT.resolve(path);
  if (!identity.ok) throw new Error(`no identity: ${identity.error}`);
  const tokens: unknown[] = [];
  const opened = await openEmbeddingVaultAfterHandoff(path, (token) => (tokens.push(token), openWithToken(path)(token)));
  expect(opened).toBeTruthy();
  expect(tokens).toEqual([{ runtimeEpoch: expect.any(String), expectedContextGeneration: 1, expectedVaultId: identity.vaultId }]);
  // The fence now admits maintenance under that token: a maintenance command is admitted.
  expect(await executeMaintenanceCommand('system.maintenance.embeddingReverify', null)).toMatchObject({ ok: true });
});

test('an aborted switch rebinds the fence to the vault that stays, and the next vault binds in turn', async () => {
  await installSwitchedOn();
  const a = vault('a');
  const b = vault('b');
  await switchTo(a, 1);
  const prepared = await prepareSettingsVaultContext(b, 2);
  expect(prepared).toMatchObject({ ok: true, status: 'prepared' });
  const token = (prepared as { token: unknown }).token;
  expect(await abortSettingsVaultContext(token)).toEqual({ ok: true, status: 'restored-awaiting-finalize' });
  expect(await finalizeAbortSettingsVaultContext(token, 'clean')).toEqual({ ok: true, status: 'aborted' });
  const tokens: { expectedContextGeneration: number }[] = [];
  await openEmbeddingVaultAfterHandoff(a, (authority) => (tokens.push(authority as never), openWithToken(a)(authority)));
  // The abort's handoff carries the generation of the aborted begin, bound to the vault that stayed.
  expect(tokens.map((t) => t.expectedContextGeneration)).toEqual([2]);
  // A store opening for a vault that is not the committed one has no handoff.
  await expect(openEmbeddingVaultAfterHandoff(b, openWithToken(b))).rejects.toThrow('embedding-handoff-unavailable');
  await switchTo(b, 3);
  await expect(openEmbeddingVaultAfterHandoff(b, openWithToken(b))).resolves.toBeTruthy();
});

test('an identity failure for a missing folder fails the preparation and keeps the committed vault', async () => {
  await installSwitchedOn();
  const a = vault('a');
  await switchTo(a, 1);
  const refused = await prepareSettingsVaultContext(join(home, 'nowhere'), 2);
  expect(refused).toMatchObject({ ok: false, error: 'identity-failed' });
  await expect(openEmbeddingVaultAfterHandoff(a, openWithToken(a))).resolves.toBeTruthy();
});
