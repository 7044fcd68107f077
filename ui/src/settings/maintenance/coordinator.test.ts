import { describe, expect, it, vi } from 'vitest';

import type { SettingDefinition } from '../typed';
import { MaintenanceCommandCatalog, type MaintenanceCommandEntry, type MaintenanceHandlerContext } from './MaintenanceCommandCatalog';
import { MaintenanceOperationCoordinator, type MaintenancePort } from './MaintenanceOperationCoordinator';
import type { MaintenanceReceipt, MaintenanceReceiptEnvelope } from './NativeMaintenanceOperationPort';

const authority = '3f2b8c1e-7d4a-4b9e-8c2f-1a2b3c4d5e6f';
const epoch = '11111111-2222-4333-8444-555555555555';
const vault = '99999999-8888-4777-a666-555555555555';

let uuidCount = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++uuidCount).padStart(12, '0')}`;

/** A journal that accepts every commit at the current revision, as the core does. */
function fakePort(receipts: MaintenanceReceipt[] = [], nextSequence = 1) {
  let envelope: MaintenanceReceiptEnvelope = {
    schema: 'quorvantis.settings-maintenance-receipts',
    schemaVersion: 1,
    installationAuthorityId: authority,
    revision: 0,
    nextSequence,
    receipts,
  };
  const commits: MaintenanceReceiptEnvelope[] = [];
  const port: MaintenancePort & { commits: typeof commits; refuseCommits: boolean; current(): MaintenanceReceiptEnvelope } = {
    commits,
    refuseCommits: false,
    current: () => envelope,
    acquireOwner: async () => ({ ok: true, status: 'acquired', installationAuthorityId: authority, envelope }),
    commitReceipts: async (_epoch, base, next) => {
      if (port.refuseCommits) return { ok: false, error: 'receipt-write-failed', retryable: true };
      if (base !== envelope.revision) return { ok: false, error: 'revision-conflict', retryable: true };
      envelope = structuredClone(next);
      commits.push(envelope);
      return { ok: true, envelope };
    },
    releaseOwner: async () => ({ ok: true }),
  };
  return port;
}

function command(id: string, scope: 'device' | 'vault', fields: Partial<MaintenanceCommandEntry> = {}): MaintenanceCommandEntry {
  const setting: SettingDefinition = {
    id,
    owner: 'Settings Infrastructure',
    domain: 'maintenance',
    kind: 'command',
    scope,
    platforms: ['linux'],
    applyMode: 'explicit',
    visibility: 'public',
    syncPolicy: 'not-applicable',
    searchKeywords: [],
    resetPolicy: 'not-applicable',
    introducedIn: '1.1.0',
  };
  return {
    setting,
    targetKind: id.split('.').pop()!.toLowerCase(),
    commandSemanticKey: 'run',
    conflictsWith: [],
    cancelPolicy: 'cancellable',
    progressPhases: ['working'],
    handler: () => new Promise(() => {}),
    reconcile: () => ({ code: 'retry-required', retryable: true }),
    ...fields,
  };
}

function coordinatorOver(port: MaintenancePort, entries: MaintenanceCommandEntry[]) {
  return new MaintenanceOperationCoordinator({
    nativePort: port,
    catalog: new MaintenanceCommandCatalog(entries),
    runtimeEpoch: epoch,
    uuid,
    clock: () => 1000,
  });
}

function receipt(fields: Partial<MaintenanceReceipt>): MaintenanceReceipt {
  return {
    operationId: uuid(),
    runtimeEpoch: '22222222-2222-4222-8222-222222222222',
    contextGeneration: 0,
    scope: 'device',
    expectedVaultId: null,
    settingId: 'system.maintenance.a',
    targetKind: 'a',
    commandSemanticKey: 'run',
    status: 'succeeded',
    cancelPolicy: 'cancellable',
    createdSequence: 1,
    updatedSequence: 1,
    createdAtMs: 1,
    updatedAtMs: 1,
    retryOf: null,
    progress: null,
    result: { code: 'done', retryable: false, reconciled: false },
    ...fields,
  };
}

/** A handler that runs until its signal is aborted. */
const untilAborted = (context: MaintenanceHandlerContext) =>
  new Promise<{ code: string }>((_, reject) => context.signal.addEventListener('abort', () => reject(new Error('aborted'))));

const statusOf = (port: ReturnType<typeof fakePort>, id: string) => port.current().receipts.find((r) => r.operationId === id);

describe('admission', () => {
  it('deduplicates the same vault command and starts a new one after a rebind', async () => {
    const port = fakePort();
    const coordinator = coordinatorOver(port, [command('system.maintenance.a', 'vault', { handler: untilAborted })]);
    await coordinator.start();
    await coordinator.beginVaultRebind(1);
    await coordinator.finishVaultRebind(1, vault);
    const first = await coordinator.admit('system.maintenance.a', null, vault);
    const again = await coordinator.admit('system.maintenance.a', null, vault);
    expect(again).toEqual({ ok: true, operationId: (first as { operationId: string }).operationId, status: expect.any(String), deduplicated: true });
    expect(port.current().receipts).toHaveLength(1);
    await coordinator.beginVaultRebind(2);
    await coordinator.finishVaultRebind(2, vault);
    await vi.waitFor(() => expect(statusOf(port, (first as { operationId: string }).operationId)?.result?.code).toBe('vault-context-stale'));
    expect(await coordinator.admit('system.maintenance.a', null, vault)).toMatchObject({ ok: true, deduplicated: false });
  });

  it.each<[string, MaintenanceCommandEntry[], string, string | null, object]>([
    [
      'an unknown command',
      [command('system.maintenance.a', 'device')],
      'system.maintenance.zz',
      null,
      { ok: false, error: 'unknown-command', retryable: false },
    ],
    [
      'a vault command while unbound',
      [command('system.maintenance.a', 'vault')],
      'system.maintenance.a',
      vault,
      { ok: false, error: 'invalid-context', retryable: false },
    ],
  ])('refuses %s', async (_label, entries, id, vaultId, expected) => {
    const coordinator = coordinatorOver(fakePort(), entries);
    expect(await coordinator.admit(id, null, vaultId)).toEqual(expected);
  });

  it('answers target-busy for a command conflicting with an active one', async () => {
    const coordinator = coordinatorOver(fakePort(), [
      command('system.maintenance.a', 'device'),
      command('system.maintenance.b', 'device', { conflictsWith: ['a'] }),
    ]);
    const first = await coordinator.admit('system.maintenance.a', null, null);
    expect(await coordinator.admit('system.maintenance.b', null, null)).toEqual({
      ok: false,
      error: 'target-busy',
      retryable: true,
      conflictingOperationId: (first as { operationId: string }).operationId,
    });
  });

  it('refuses the 33rd concurrent operation', async () => {
    const entries = Array.from({ length: 33 }, (_, idx) => command(`system.maintenance.t${idx}`, 'device'));
    const coordinator = coordinatorOver(fakePort(), entries);
    for (let idx = 0; idx < 32; idx += 1) expect(await coordinator.admit(`system.maintenance.t${idx}`, null, null)).toMatchObject({ ok: true });
    expect(await coordinator.admit('system.maintenance.t32', null, null)).toEqual({ ok: false, error: 'active-limit-reached', retryable: true });
  });

  it('stops admitting after a refused commit', async () => {
    const port = fakePort();
    const coordinator = coordinatorOver(port, [command('system.maintenance.a', 'device')]);
    await coordinator.start();
    port.refuseCommits = true;
    expect(await coordinator.admit('system.maintenance.a', null, null)).toEqual({ ok: false, error: 'kernel-unavailable', retryable: true });
    expect(coordinator.getSnapshot()).toMatchObject({ lifecycle: 'recovery-required', errorCode: 'receipt-write-failed' });
  });
});

describe('runs, cancel and results', () => {
  it('records success, and "failed" with operation-failed for a code outside the rule', async () => {
    const port = fakePort();
    const coordinator = coordinatorOver(port, [
      command('system.maintenance.a', 'device', { handler: async () => ({ code: 'reverified' }) }),
      command('system.maintenance.b', 'device', { handler: async () => ({ code: 'Done' }) }),
    ]);
    const a = (await coordinator.admit('system.maintenance.a', null, null)) as { operationId: string };
    const b = (await coordinator.admit('system.maintenance.b', null, null)) as { operationId: string };
    await vi.waitFor(() => expect(statusOf(port, b.operationId)?.status).toBe('failed'));
    expect(statusOf(port, a.operationId)).toMatchObject({ status: 'succeeded', result: { code: 'reverified', retryable: false, reconciled: false } });
    expect(statusOf(port, b.operationId)?.result).toEqual({ code: 'operation-failed', retryable: true, reconciled: false });
  });

  it('refuses to cancel a critical operation, and interrupts a cancellable running one', async () => {
    const port = fakePort();
    const coordinator = coordinatorOver(port, [
      command('system.maintenance.a', 'device', { cancelPolicy: 'critical' }),
      command('system.maintenance.b', 'device', { handler: untilAborted }),
    ]);
    const a = (await coordinator.admit('system.maintenance.a', null, null)) as { operationId: string };
    const b = (await coordinator.admit('system.maintenance.b', null, null)) as { operationId: string };
    expect(await coordinator.cancelOperation(a.operationId)).toEqual({ ok: false, error: 'not-cancellable', retryable: false });
    await vi.waitFor(() => expect(statusOf(port, b.operationId)?.status).toBe('running'));
    expect(await coordinator.cancelOperation(b.operationId)).toEqual({ ok: true, status: 'requested' });
    await vi.waitFor(() => expect(statusOf(port, b.operationId)?.status).toBe('interrupted'));
    expect(statusOf(port, b.operationId)?.result).toEqual({ code: 'kernel-closed', retryable: true, reconciled: false });
  });

  it('keeps at most 128 terminal receipts, dropping the oldest', async () => {
    const old = Array.from({ length: 128 }, (_, idx) => receipt({ createdSequence: idx + 1, updatedSequence: idx + 1 }));
    const port = fakePort(old, 129);
    const coordinator = coordinatorOver(port, [command('system.maintenance.a', 'device', { targetKind: 'other', handler: async () => ({ code: 'done' }) })]);
    const run = (await coordinator.admit('system.maintenance.a', null, null)) as { operationId: string };
    await vi.waitFor(() => expect(statusOf(port, run.operationId)?.status).toBe('succeeded'));
    const ids = port.current().receipts.map((r) => r.operationId);
    expect(ids).toHaveLength(128);
    expect(ids).not.toContain(old[0]!.operationId);
    expect(ids).toContain(old[1]!.operationId);
  });
});

describe('start and rebind', () => {
  it('settles what an earlier runtime left active', async () => {
    const queued = receipt({ status: 'queued', result: null, settingId: 'system.maintenance.a' });
    const running = receipt({
      status: 'running',
      result: null,
      progress: { phaseCode: 'working', completedUnits: 0, totalUnits: 1 },
      settingId: 'system.maintenance.a',
      targetKind: 'b',
    });
    const orphan = receipt({ status: 'running', result: null, settingId: 'system.maintenance.gone', targetKind: 'c' });
    const port = fakePort([queued, running, orphan], 2);
    const coordinator = coordinatorOver(port, [command('system.maintenance.a', 'device')]);
    expect((await coordinator.start()).lifecycle).toBe('ready');
    expect(statusOf(port, queued.operationId)).toMatchObject({
      status: 'interrupted',
      result: { code: 'previous-runtime-before-start', retryable: true, reconciled: true },
    });
    expect(statusOf(port, running.operationId)).toMatchObject({ status: 'interrupted', result: { code: 'retry-required', retryable: true, reconciled: true } });
    expect(port.commits.some((e) => e.receipts.find((r) => r.operationId === running.operationId)?.status === 'reconciling')).toBe(true);
    expect(statusOf(port, orphan.operationId)?.result?.code).toBe('previous-runtime-handler-unavailable');
    expect(await coordinator.retryOperation(running.operationId)).toEqual({ ok: false, error: 'unknown-command', retryable: false });
  });

  it('answers stale for a rebind request not above the last one, and owner-busy as final', async () => {
    const coordinator = coordinatorOver(fakePort(), []);
    await coordinator.start();
    expect(await coordinator.beginVaultRebind(7)).toEqual({ ok: true, generation: 1 });
    expect(await coordinator.beginVaultRebind(5)).toEqual({ ok: false, generation: 1, stale: true });
    expect(await coordinator.finishVaultRebind(5, vault)).toEqual({ ok: false, generation: 1, stale: true });

    const busy = fakePort();
    busy.acquireOwner = async () => ({ ok: false, error: 'owner-busy', retryable: true });
    const other = coordinatorOver(busy, []);
    expect(await other.start()).toMatchObject({ lifecycle: 'owner-busy', errorCode: 'owner-busy' });
  });

  it('closing interrupts a cancellable run, releases the owner and ends closed', async () => {
    const port = fakePort();
    const release = vi.spyOn(port, 'releaseOwner');
    const coordinator = coordinatorOver(port, [command('system.maintenance.a', 'device', { handler: untilAborted })]);
    const run = (await coordinator.admit('system.maintenance.a', null, null)) as { operationId: string };
    await vi.waitFor(() => expect(statusOf(port, run.operationId)?.status).toBe('running'));
    await coordinator.close();
    expect(statusOf(port, run.operationId)).toMatchObject({ status: 'interrupted', result: { code: 'kernel-closed' } });
    expect(release).toHaveBeenCalledTimes(1);
    expect(coordinator.getSnapshot()).toMatchObject({ lifecycle: 'closed', errorCode: 'kernel-closed' });
  });
});

describe('product catalog', () => {
  it('clears the history in a critical stage and records "cleared"; a deterministic fence failure disables adoption', async () => {
    const { createMaintenanceAdoptionGate, createMaintenanceProductCatalog } = await import('./productCatalog');
    const gate = createMaintenanceAdoptionGate();
    const clearHistory = vi.fn(async () => undefined);
    const catalog = createMaintenanceProductCatalog({
      reverify: async () => Promise.reject('settings_embedding_maintenance_clear_stat: embedding-maintenance-unavailable'),
      clearHistory,
      onDeterministicFailure: () => gate.disable(),
      gate,
    });
    const port = fakePort();
    const coordinator = new MaintenanceOperationCoordinator({ nativePort: port, catalog, runtimeEpoch: epoch, uuid, clock: () => 1000 });
    const cleared = (await coordinator.admit('system.maintenance.searchHistoryClear', null, null)) as { operationId: string };
    await vi.waitFor(() => expect(statusOf(port, cleared.operationId)?.status).toBe('succeeded'));
    expect(statusOf(port, cleared.operationId)).toMatchObject({ result: { code: 'cleared' }, progress: { phaseCode: 'verifying-history', completedUnits: 1 } });
    expect(clearHistory).toHaveBeenCalledTimes(1);

    await coordinator.beginVaultRebind(1);
    await coordinator.finishVaultRebind(1, vault);
    const reverify = (await coordinator.admit('system.maintenance.embeddingReverify', null, vault)) as { operationId: string };
    await vi.waitFor(() => expect(statusOf(port, reverify.operationId)?.status).toBe('failed'));
    expect(gate.isAvailable()).toBe(false);
  });
});
