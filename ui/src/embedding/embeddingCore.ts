// The embedding store as the client reaches it: the store's own commands, or the maintenance
// fence's commands under a token. The answers are checked once here, so the pipeline works on
// records and never on whatever the bridge handed back.

import { fsService, invoke, type EmbeddingMaintenanceToken } from '../shell';
import type {
  ChunkedBase,
  EmbeddingCore,
  EmbeddingStoreCommands,
  EmbeddingFencePort,
  EmbeddingFiles,
  ScanPlan,
  UpsertOutcome,
  VectorRecord,
} from './embeddingTypes';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function readScanPlan(answer: unknown): ScanPlan {
  if (!isRecord(answer) || !Array.isArray(answer.needs_work) || !answer.needs_work.every((path) => typeof path === 'string')) {
    throw new Error('embedding_plan_scan: malformed answer');
  }
  const count = (value: unknown) => (typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : 0);
  return { needs_work: answer.needs_work as string[], stat_skipped: count(answer.stat_skipped), missing: count(answer.missing) };
}

const upsert_outcomes: readonly string[] = ['embedded', 'skipped', 'deleted'];

export function readUpsertOutcome(answer: unknown): UpsertOutcome {
  const outcome = isRecord(answer) ? answer.outcome : undefined;
  if (typeof outcome !== 'string' || !upsert_outcomes.includes(outcome)) throw new Error('embedding_upsert: malformed answer');
  return outcome as UpsertOutcome;
}

export const invoke_embedding_core: EmbeddingCore = {
  planScan: async (filePaths) => readScanPlan(await invoke('embedding_plan_scan', { filePaths })),
  checkSkip: async (filePath, contentHash) => (await invoke('embedding_check_skip', { filePath, contentHash })) === true,
  recordStat: async (filePath, contentHash) => {
    await invoke('embedding_record_stat_native', { filePath, contentHash });
  },
  upsert: async (record: VectorRecord) => readUpsertOutcome(await invoke('embedding_upsert', { record, deleted: false })),
  upsertChunked: async (base: ChunkedBase, chunks) => readUpsertOutcome(await invoke('embedding_upsert_chunked', { base, chunks })),
  delete: async (filePath) => {
    await invoke('embedding_delete', { filePath });
  },
};

export const invoke_embedding_store: EmbeddingStoreCommands = {
  open: (vaultPath, token) => invoke('embedding_open_vault', token ? { vaultPath, maintenanceAuthority: token } : { vaultPath }),
  health: () => invoke('embedding_index_health'),
  search: async (args) => {
    const hits = await invoke('embedding_search', args);
    return Array.isArray(hits) ? hits : [];
  },
};

/** The same store behind the maintenance fence: every write carries the token and is refused once it is stale. */
export function fencedEmbeddingCore(port: EmbeddingFencePort, token: EmbeddingMaintenanceToken): EmbeddingCore {
  return {
    planScan: async (filePaths) => readScanPlan(await port.planScan(token, filePaths)),
    checkSkip: async (filePath, contentHash) => (await port.checkSkip(token, filePath, contentHash)) === true,
    recordStat: (filePath, contentHash) => port.recordStat(token, filePath, contentHash),
    upsert: async (record) => readUpsertOutcome(await port.upsert(token, record, false)),
    upsertChunked: async (base, chunks) => readUpsertOutcome(await port.upsertChunked(token, base, chunks)),
    delete: async () => {
      // The fence has no deletion; a maintenance pass only embeds.
      throw new Error('embedding-maintenance-unavailable');
    },
  };
}

export const shell_embedding_files: EmbeddingFiles = {
  readText: (path) => fsService.readTextFile(path),
  readBytes: (path) => fsService.readFile(path),
  size: async (path) => (await fsService.stat(path)).size,
  exists: (path) => fsService.exists(path),
};
