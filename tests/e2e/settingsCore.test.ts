// The settings services of the UI against the real core, over `quorvantis-invoke` as a JSON-lines
// transport: the maintenance port, the vault identity port and the embedding maintenance port.
import { randomUUID } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test } from './pageWatch';
import { installTransport } from '../../ui/src/shell/bridge';
import { NativeMaintenanceOperationPort, type MaintenanceReceiptEnvelope } from '../../ui/src/settings/maintenance/NativeMaintenanceOperationPort';
import { EmbeddingMaintenanceNativePortImpl } from '../../ui/src/settings/maintenance/embeddingMaintenancePort';
import { SETTINGS_VAULT_IDENTITY_PORT } from '../../ui/src/settings/mainEntry';
import { MaintenanceOperationCoordinator } from '../../ui/src/settings/maintenance/MaintenanceOperationCoordinator';
import { createMaintenanceProductCatalog } from '../../ui/src/settings/maintenance/productCatalog';
import { startInvoke, type InvokeProcess } from './invokeTransport';

const binary = process.env.QUORVANTIS_INVOKE_BIN ?? resolve(dirname(fileURLToPath(import.meta.url)), '../../build/bin/quorvantis-invoke');

let home = '';
let env: NodeJS.ProcessEnv = {};
const running: InvokeProcess[] = [];
let uninstall: (() => void) | null = null;

test.skip(!existsSync(binary), 'quorvantis-invoke is not built');

test.beforeEach(() => {
  home = mkdtempSync(join(tmpdir(), 'qv-core-settings-'));
  env = {
    ...process.env,
    HOME: join(home, 'home'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    ASAN_OPTIONS: 'detect_leaks=0',
  };
});
test.afterEach(async () => {
  uninstall?.();
  uninstall = null;
  for (const process of running.splice(0)) await process.stop();
  rmSync(home, { recursive: true, force: true });
});

function core(): InvokeProcess {
  const process = startInvoke(binary, env);
  running.push(process);
  return process;
}

function use(process: InvokeProcess, label = 'main') {
  uninstall?.();
  uninstall = installTransport(label === 'main' ? process.transport : process.as(label), { transport: 'webkit', label });
}

function queuedReceipt(epoch: string, sequence: number) {
  const now = Date.now();
  return {
    operationId: randomUUID(),
    runtimeEpoch: epoch,
    contextGeneration: 0,
    scope: 'device' as const,
    expectedVaultId: null,
    settingId: 'system.maintenance.searchHistoryClear',
    targetKind: 'search-history',
    commandSemanticKey: 'clear',
    status: 'queued' as const,
    cancelPolicy: 'critical' as const,
    createdSequence: sequence,
    updatedSequence: sequence,
    createdAtMs: now,
    updatedAtMs: now,
    retryOf: null,
    progress: null,
    result: null,
  };
}

test('owner: acquired by the main window, busy for another window and for a second process', async () => {
  const first = core();
  use(first);
  const port = new NativeMaintenanceOperationPort();
  const epoch = randomUUID();
  const owned = await port.acquireOwner(epoch);
  expect(owned).toMatchObject({ ok: true, status: 'acquired', envelope: { revision: 0, nextSequence: 1, receipts: [] } });

  use(first, 'editor-1');
  expect(await port.acquireOwner(randomUUID())).toEqual({ ok: false, error: 'owner-busy', retryable: true });

  use(core());
  expect(await port.acquireOwner(randomUUID())).toMatchObject({ ok: false, error: 'owner-busy', retryable: true });
});

test('commits: accepted at the current revision, refused at a stale one, kept across a restart', async () => {
  const first = core();
  use(first);
  const port = new NativeMaintenanceOperationPort();
  const epoch = randomUUID();
  const owned = await port.acquireOwner(epoch);
  if (!owned.ok) throw new Error(`not acquired: ${owned.error}`);
  const receipt = queuedReceipt(epoch, 1);
  const next: MaintenanceReceiptEnvelope = { ...owned.envelope, revision: 1, nextSequence: 2, receipts: [receipt] };
  const committed = await port.commitReceipts(epoch, 0, next);
  expect(committed).toMatchObject({ ok: true, envelope: { revision: 1, receipts: [{ operationId: receipt.operationId, status: 'queued' }] } });
  expect(await port.commitReceipts(epoch, 0, next)).toMatchObject({ ok: false, error: 'revision-conflict', retryable: true });
  expect(await port.releaseOwner(epoch)).toEqual({ ok: true });

  await running.pop()!.stop();
  use(core());
  const again = await port.acquireOwner(randomUUID());
  expect(again).toMatchObject({ ok: true, envelope: { revision: 1, receipts: [{ operationId: receipt.operationId }] } });
});

test('vault identity: one id per vault, the identity code for a missing folder', async () => {
  use(core());
  const vault = mkdtempSync(join(home, 'vault-'));
  const first = await SETTINGS_VAULT_IDENTITY_PORT.resolve(vault);
  expect(first).toMatchObject({ ok: true });
  expect(await SETTINGS_VAULT_IDENTITY_PORT.resolve(vault)).toEqual(first);
  const missing = await SETTINGS_VAULT_IDENTITY_PORT.resolve(join(home, 'nowhere'));
  expect(missing.ok).toBe(false);
});

test('embedding fence: a runtime starts, a token of an unbound generation is refused by name', async () => {
  use(core());
  const port = new EmbeddingMaintenanceNativePortImpl();
  const epoch = randomUUID();
  await port.startRuntime(epoch);
  const refused = await port.clearStat({ runtimeEpoch: epoch, expectedContextGeneration: 1, expectedVaultId: randomUUID() }).then(
    () => 'accepted',
    (error) => String(error),
  );
  expect(refused).toMatch(/vault-context-stale|embedding-maintenance-unavailable|embedding-maintenance-operation-failed/);
});

test('a restart ends a running receipt of the earlier runtime "interrupted" with "retry-required"', async () => {
  use(core());
  let unblock!: () => void;
  const catalog = createMaintenanceProductCatalog({
    reverify: async () => {},
    clearHistory: () => new Promise<void>((done) => (unblock = done)),
  });
  const first = new MaintenanceOperationCoordinator({ nativePort: new NativeMaintenanceOperationPort(), catalog, runtimeEpoch: randomUUID() });
  const admitted = await first.admit('system.maintenance.searchHistoryClear', null, null);
  if (!admitted.ok) throw new Error(`not admitted: ${admitted.error}`);
  await expect.poll(() => first.getSnapshot().receipts[0]?.status).toBe('running');

  // The first process ends with the operation still running, as a crash would leave it.
  await running.pop()!.stop();
  use(core());
  const second = new MaintenanceOperationCoordinator({ nativePort: new NativeMaintenanceOperationPort(), catalog, runtimeEpoch: randomUUID() });
  const started = await second.start();
  expect(started.lifecycle).toBe('ready');
  expect(started.receipts).toEqual([
    expect.objectContaining({
      operationId: admitted.operationId,
      status: 'interrupted',
      result: { code: 'retry-required', retryable: true, reconciled: true },
    }),
  ]);
  unblock();
  await second.close();
  expect(second.getSnapshot().lifecycle).toBe('closed');
});
