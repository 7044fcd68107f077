import { describe, expect, it, vi } from 'vitest';

import { createMaintenanceAdoptionGate } from './maintenance/productCatalog';
import type { EmbeddingMaintenanceNativePort } from './maintenance/embeddingMaintenancePort';
import { VaultRebindEntry, type VaultRebindGateway } from './vaultRebind';

const epoch = '6f1c2a4e-8b3d-4c5e-9f7a-1b2c3d4e5f60';

interface World {
  safeAdoption?: boolean;
  finishFence?: (vaultPath: string) => Promise<void>;
  identity?: (vaultPath: string) => Promise<{ ok: true; vaultId: string } | { ok: false; error: string; retryable: boolean }>;
  gatewayPrepare?: VaultRebindGateway['prepareVaultContext'];
}

/** An entry over fakes of the coordinator, the fence, the identity port and the gateway. */
function world(options: World = {}) {
  let generation = 0;
  const coordinator = {
    beginVaultRebind: vi.fn(async () => ({ ok: true, generation: ++generation })),
    finishVaultRebind: vi.fn(async () => ({ ok: true, generation })),
  };
  const fence = {
    startRuntime: vi.fn(async () => {}),
    beginRebind: vi.fn(async () => {}),
    finishRebind: vi.fn(async (_token: unknown, vaultPath: string) => options.finishFence?.(vaultPath)),
    markUnavailable: vi.fn(async () => {}),
  } as unknown as EmbeddingMaintenanceNativePort & Record<'finishRebind' | 'markUnavailable' | 'beginRebind', ReturnType<typeof vi.fn>>;
  const gateway: VaultRebindGateway = {
    prepareVaultContext: options.gatewayPrepare ?? (async ({ requestId }) => ({ ok: true, status: 'prepared', token: { requestId, nonce: `1:${requestId}` } })),
    commitVaultContext: vi.fn(async () => ({ ok: true as const, status: 'committed' as const })),
    abortVaultContext: vi.fn(async () => ({ ok: true as const, status: 'restored-awaiting-finalize' as const })),
    finalizeAbortVaultContext: vi.fn(() => ({ ok: true as const, status: 'aborted' as const })),
  };
  const gate = createMaintenanceAdoptionGate();
  const entry = new VaultRebindEntry({
    gateway,
    gatewayStarted: async () => ({ ok: true, status: 'ready' }),
    resolveIdentity: options.identity ?? (async (vaultPath) => ({ ok: true, vaultId: `id${vaultPath.replace('/', '-')}` })),
    maintenance: { coordinator, runtimeEpoch: epoch, gate, fence, fenceStarted: Promise.resolve(true) },
    safeAdoption: options.safeAdoption ?? true,
    isOpen: () => true,
  });
  return { entry, coordinator, fence, gateway, gate };
}

async function switchTo(entry: VaultRebindEntry, vaultPath: string, requestId: number) {
  const prepared = await entry.prepare(vaultPath, requestId);
  if (!prepared.ok || prepared.status !== 'prepared') throw new Error(`not prepared: ${JSON.stringify(prepared)}`);
  expect(await entry.commit(prepared.token, () => {})).toEqual({ ok: true, status: 'committed' });
  return prepared.token;
}

describe('the embedding handoff after a committed vault switch', () => {
  it('opens the store once with the token of the fence rebound to the new vault', async () => {
    const { entry, fence } = world();
    await switchTo(entry, '/A', 1);
    const open = vi.fn(async (token?: unknown) => token);
    const token = { runtimeEpoch: epoch, expectedContextGeneration: 1, expectedVaultId: 'id-A' };
    expect(await entry.openAfterHandoff('/A', open)).toEqual(token);
    expect(open).toHaveBeenCalledTimes(1);
    expect(fence.finishRebind).toHaveBeenCalledWith(token, '/A');
  });

  it.each<[string, 'legacy-once' | 'unavailable' | 'stale', string]>([
    ['a fence that is unavailable', 'legacy-once', 'embedding-maintenance-unavailable: store closed'],
    ['an operation failure of the fence', 'legacy-once', 'embedding-maintenance-operation-failed'],
    ['any other failure', 'unavailable', 'disk broke'],
    ['a stale fence answer', 'stale', 'vault-context-stale'],
  ])('%s settles the handoff %s', async (_label, mode, text) => {
    const { entry, fence } = world({ finishFence: () => Promise.reject(new Error(text)) });
    await switchTo(entry, '/A', 1);
    const open = vi.fn(async (token?: unknown) => token ?? 'no token');
    const opened = entry.openAfterHandoff('/A', open);
    if (mode === 'legacy-once') {
      expect(await opened).toBe('no token');
      expect(open).toHaveBeenCalledTimes(1);
    } else {
      await expect(opened).rejects.toThrow(mode === 'stale' ? 'vault-context-stale' : 'embedding-handoff-unavailable');
      expect(open).not.toHaveBeenCalled();
    }
    // Only a stale answer keeps the safe adoption.
    expect(entry.adoptionAvailable).toBe(mode === 'stale');
    expect(fence.markUnavailable).toHaveBeenCalledTimes(mode === 'stale' ? 0 : 1);
  });

  it('once adoption is disabled, the next vault opens at once without a token', async () => {
    const { entry, fence } = world({ finishFence: (path) => (path === '/A' ? Promise.reject(new Error('disk broke')) : Promise.resolve()) });
    await switchTo(entry, '/A', 1);
    await switchTo(entry, '/B', 2);
    // The fence is no longer asked to rebind.
    expect(fence.beginRebind).toHaveBeenCalledTimes(1);
    const open = vi.fn(async (token?: unknown) => token ?? 'no token');
    expect(await entry.openAfterHandoff('/B', open)).toBe('no token');
  });

  it('without the safe adoption opens at once without a token and never touches the fence', async () => {
    const { entry, fence } = world({ safeAdoption: false });
    await switchTo(entry, '/A', 1);
    const open = vi.fn(async (token?: unknown) => token ?? 'no token');
    expect(await entry.openAfterHandoff('/A', open)).toBe('no token');
    expect(fence.beginRebind).not.toHaveBeenCalled();
  });

  it('a store opening that reports a stale context moves on to the newer handoff', async () => {
    const { entry } = world();
    await switchTo(entry, '/A', 1);
    const tokens: unknown[] = [];
    const open = vi.fn(async (token?: unknown) => {
      tokens.push(token);
      if (tokens.length === 1) {
        // Meanwhile the vault is opened again, which publishes a newer handoff for the same path.
        await switchTo(entry, '/A', 2);
        throw new Error('vault-context-stale');
      }
      return 'opened';
    });
    expect(await entry.openAfterHandoff('/A', open)).toBe('opened');
    expect(tokens.map((token) => (token as { expectedContextGeneration: number }).expectedContextGeneration)).toEqual([1, 2]);
  });
});

describe('the four steps on the entry side', () => {
  it('an identity failure answers identity-failed with its code and undoes the maintenance begin', async () => {
    const { entry, coordinator } = world({ identity: async () => ({ ok: false, error: 'identity-lock-failed', retryable: true }) });
    expect(await entry.prepare('/A', 1)).toEqual({ ok: false, error: 'identity-failed', code: 'identity-lock-failed', retryable: true });
    expect(coordinator.finishVaultRebind).toHaveBeenCalledWith(1, null, false);
  });

  it('a throwing maintenance begin lets the rebind go on without a fence', async () => {
    const { entry, coordinator, fence } = world();
    coordinator.beginVaultRebind.mockRejectedValueOnce(new Error('kernel down'));
    const token = await switchTo(entry, '/A', 1);
    expect(token).toBeDefined();
    expect(fence.beginRebind).not.toHaveBeenCalled();
  });

  it('an aborted switch hands the committed vault a fresh token; a failed finalize disables adoption', async () => {
    const { entry } = world();
    await switchTo(entry, '/A', 1);
    const clean = await entry.prepare('/B', 2);
    if (!clean.ok || clean.status !== 'prepared') throw new Error('not prepared');
    await entry.abort(clean.token);
    expect(await entry.finalizeAbort(clean.token, 'clean')).toEqual({ ok: true, status: 'aborted' });
    const open = vi.fn(async (token?: unknown) => token);
    expect(await entry.openAfterHandoff('/A', open)).toEqual({ runtimeEpoch: epoch, expectedContextGeneration: 2, expectedVaultId: 'id-A' });

    const failed = await entry.prepare('/C', 3);
    if (!failed.ok || failed.status !== 'prepared') throw new Error('not prepared');
    await entry.abort(failed.token);
    await entry.finalizeAbort(failed.token, 'failed');
    expect(entry.adoptionAvailable).toBe(false);
    await expect(entry.openAfterHandoff('/A', open)).rejects.toThrow('embedding-handoff-unavailable');
  });

  it('a refused host preparation undoes the begin and answers the refusal', async () => {
    const { entry, coordinator } = world({ gatewayPrepare: async () => ({ ok: false, error: 'hydrate-rejected', retryable: true }) });
    expect(await entry.prepare('/A', 1)).toEqual({ ok: false, error: 'hydrate-rejected', retryable: true });
    expect(coordinator.finishVaultRebind).toHaveBeenCalledTimes(1);
  });
});
