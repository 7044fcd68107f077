// The embedding maintenance native port: the UI's ten operations over the core's embedding
// maintenance fence. The four operations that answer data hand back the command's answer; the
// others answer nothing; a command error rejects with the core's text unchanged, since callers
// look inside it for "vault-context-stale" and the other fence words.

import { invoke } from '../../shell';
import type { EmbeddingMaintenanceToken } from '../../shell';

export interface EmbeddingMaintenanceNativePort {
  startRuntime(runtimeEpoch: string): Promise<void>;
  beginRebind(runtimeEpoch: string, contextGeneration: number): Promise<void>;
  finishRebind(token: EmbeddingMaintenanceToken, vaultPath: string): Promise<void>;
  markUnavailable(runtimeEpoch: string): Promise<void>;
  clearStat(token: EmbeddingMaintenanceToken): Promise<void>;
  planScan(token: EmbeddingMaintenanceToken, filePaths: readonly string[]): Promise<unknown>;
  checkSkip(token: EmbeddingMaintenanceToken, filePath: string, contentHash: string): Promise<unknown>;
  recordStat(token: EmbeddingMaintenanceToken, filePath: string, contentHash: string): Promise<void>;
  upsert(token: EmbeddingMaintenanceToken, record: unknown, deleted?: boolean): Promise<unknown>;
  upsertChunked(token: EmbeddingMaintenanceToken, base: unknown, chunks: unknown): Promise<unknown>;
}

const nothing = async (call: Promise<unknown>): Promise<void> => {
  await call;
};

export class EmbeddingMaintenanceNativePortImpl implements EmbeddingMaintenanceNativePort {
  startRuntime(runtimeEpoch: string) {
    return nothing(invoke('settings_embedding_maintenance_start_runtime', { runtimeEpoch }));
  }
  beginRebind(runtimeEpoch: string, contextGeneration: number) {
    return nothing(invoke('settings_embedding_maintenance_begin_rebind', { runtimeEpoch, contextGeneration }));
  }
  finishRebind(token: EmbeddingMaintenanceToken, vaultPath: string) {
    return nothing(invoke('settings_embedding_maintenance_finish_rebind', { token, vaultPath }));
  }
  markUnavailable(runtimeEpoch: string) {
    return nothing(invoke('settings_embedding_maintenance_mark_unavailable', { runtimeEpoch }));
  }
  clearStat(token: EmbeddingMaintenanceToken) {
    return nothing(invoke('settings_embedding_maintenance_clear_stat', { token }));
  }
  planScan(token: EmbeddingMaintenanceToken, filePaths: readonly string[]) {
    return invoke('settings_embedding_maintenance_plan_scan', { token, filePaths });
  }
  checkSkip(token: EmbeddingMaintenanceToken, filePath: string, contentHash: string) {
    return invoke('settings_embedding_maintenance_check_skip', { token, filePath, contentHash });
  }
  recordStat(token: EmbeddingMaintenanceToken, filePath: string, contentHash: string) {
    return nothing(invoke('settings_embedding_maintenance_record_stat_native', { token, filePath, contentHash }));
  }
  upsert(token: EmbeddingMaintenanceToken, record: unknown, deleted = false) {
    return invoke('settings_embedding_maintenance_upsert', { token, record, deleted });
  }
  upsertChunked(token: EmbeddingMaintenanceToken, base: unknown, chunks: unknown) {
    return invoke('settings_embedding_maintenance_upsert_chunked', { token, base, chunks });
  }
}

export function createEmbeddingMaintenanceNativePort(): EmbeddingMaintenanceNativePort {
  return new EmbeddingMaintenanceNativePortImpl();
}
