// The handler of the embedding re-verification command: it clears the size-and-time table of
// the bound vault's store under the maintenance fence, then runs the embedding client's full
// indexing in maintenance mode. Every step checks that the operation is still current.

import type { EmbeddingMaintenanceToken } from '../../shell';
import { useAppStore } from '../../shell';
import type { EmbeddingMaintenanceNativePort } from './embeddingMaintenancePort';
import type { MaintenanceHandlerContext } from './MaintenanceCommandCatalog';

export type MaintenanceIndexRun = (
  vaultPath: string,
  options: { token: EmbeddingMaintenanceToken; nativePort: EmbeddingMaintenanceNativePort; signal: AbortSignal; checkpoint: () => Promise<void> },
) => Promise<void>;

/** Until the embedding client registers its maintenance run, none is available. */
let runEmbeddingIndexForMaintenance: MaintenanceIndexRun = async () => {
  throw new Error('embedding-service-unavailable');
};

export function registerMaintenanceIndexRun(run: MaintenanceIndexRun): void {
  runEmbeddingIndexForMaintenance = run;
}

export function createEmbeddingReverifyAdapter(port: EmbeddingMaintenanceNativePort) {
  return async (context: MaintenanceHandlerContext): Promise<void> => {
    const vaultPath = useAppStore.getState().vaultPath;
    const expectedVaultId = context.token.expectedVaultId;
    if (!vaultPath || !expectedVaultId) throw new Error('vault-context-stale');
    const token: EmbeddingMaintenanceToken = {
      runtimeEpoch: context.token.runtimeEpoch,
      expectedContextGeneration: context.token.contextGeneration,
      expectedVaultId,
    };
    await context.checkpoint();
    await context.reportProgress('clearing-stat', 0, 1);
    await context.runCritical('identity-bound', () => port.clearStat(token));
    await context.checkpoint();
    await context.reportProgress('scanning', 0, 1);
    await runEmbeddingIndexForMaintenance(vaultPath, { token, nativePort: port, signal: context.signal, checkpoint: context.checkpoint });
    await context.checkpoint();
    await context.reportProgress('complete', 1, 1);
  };
}
