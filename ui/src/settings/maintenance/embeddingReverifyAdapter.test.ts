import { beforeEach, describe, expect, it, vi } from 'vitest';

import { initialAppData, useAppStore } from '../../shell';
import type { EmbeddingMaintenanceNativePort } from './embeddingMaintenancePort';
import { createEmbeddingReverifyAdapter, registerMaintenanceIndexRun } from './embeddingReverifyAdapter';
import type { MaintenanceHandlerContext } from './MaintenanceCommandCatalog';

const token = { runtimeEpoch: 'epoch-1', contextGeneration: 3, expectedVaultId: 'vault-1' };

function context(steps: string[], vaultId: string | null = 'vault-1'): MaintenanceHandlerContext {
  return {
    operationId: 'op',
    token: { ...token, expectedVaultId: vaultId },
    signal: new AbortController().signal,
    checkpoint: async () => void steps.push('checkpoint'),
    reportProgress: async (phase, done, total) => void steps.push(`${phase} ${done}/${total}`),
    runCritical: async (mode, run) => {
      steps.push(`critical ${mode}`);
      return run();
    },
  };
}

beforeEach(() => useAppStore.setState(initialAppData));

describe('embedding re-verification handler', () => {
  it('clears the stat table under the fence token, then runs the maintenance indexing', async () => {
    useAppStore.getState().setVaultPath('/v');
    const clearStat = vi.fn(async () => {});
    const run = vi.fn(async (_vaultPath: string) => {});
    registerMaintenanceIndexRun(run);
    const steps: string[] = [];
    await createEmbeddingReverifyAdapter({ clearStat } as unknown as EmbeddingMaintenanceNativePort)(context(steps));
    expect(clearStat).toHaveBeenCalledWith({ runtimeEpoch: 'epoch-1', expectedContextGeneration: 3, expectedVaultId: 'vault-1' });
    expect(run.mock.calls[0]![0]).toBe('/v');
    expect(steps).toEqual(['checkpoint', 'clearing-stat 0/1', 'critical identity-bound', 'checkpoint', 'scanning 0/1', 'checkpoint', 'complete 1/1']);
  });

  it.each([
    ['no open vault', null, 'vault-1'],
    ['no bound vault id', '/v', null],
  ])('throws vault-context-stale with %s', async (_label, vaultPath, vaultId) => {
    if (vaultPath) useAppStore.getState().setVaultPath(vaultPath);
    const clearStat = vi.fn();
    await expect(createEmbeddingReverifyAdapter({ clearStat } as unknown as EmbeddingMaintenanceNativePort)(context([], vaultId))).rejects.toThrow(
      'vault-context-stale',
    );
    expect(clearStat).not.toHaveBeenCalled();
  });
});
