// The records and ports the embedding client's modules share: the core's store as the client
// calls it (directly or through the maintenance fence), the files it reads, and what one file
// and one pass come to.

import type { EmbeddingMaintenanceToken } from '../shell';
import type { CoreChunk, EmbedMediaType, RejectReason } from './embeddingRules';

/** The core's answer to a plan: the paths to handle, in input order, and two counts. */
export interface ScanPlan {
  readonly needs_work: readonly string[];
  readonly stat_skipped: number;
  readonly missing: number;
}

export type UpsertOutcome = 'embedded' | 'skipped' | 'deleted';

/** One vector of a file, as `embedding_upsert` takes it. */
export interface VectorRecord {
  readonly file_path: string;
  readonly content_hash: string;
  readonly vector: readonly number[];
  readonly model_id: string;
  readonly vault_namespace: string;
  readonly embedded_at: string;
  readonly token_count: number;
  readonly media_type: EmbedMediaType;
  readonly mime_type: string | null;
}

export type ChunkedBase = Omit<VectorRecord, 'vector'>;

/**
 * The store's writes and tests as one file's pipeline needs them. The ordinary client calls the
 * store's commands; a maintenance pass calls the fenced ones with its token, so that a pass of a
 * vault that is no longer bound writes nothing.
 */
export interface EmbeddingCore {
  planScan(filePaths: readonly string[]): Promise<ScanPlan>;
  checkSkip(filePath: string, contentHash: string): Promise<boolean>;
  recordStat(filePath: string, contentHash: string): Promise<void>;
  upsert(record: VectorRecord): Promise<UpsertOutcome>;
  upsertChunked(base: ChunkedBase, chunks: readonly CoreChunk[]): Promise<UpsertOutcome>;
  delete(filePath: string): Promise<void>;
}

export interface VectorSearchArgs {
  readonly queryVector: readonly number[];
  readonly topK: number;
  readonly vaultNamespace: string | null;
  readonly perModality: readonly { media_type: string; top_k: number }[];
}

/** The store's opening, health and search, which no maintenance pass calls. */
export interface EmbeddingStoreCommands {
  open(vaultPath: string, token?: EmbeddingMaintenanceToken): Promise<unknown>;
  health(): Promise<unknown>;
  search(args: VectorSearchArgs): Promise<unknown[]>;
}

/** The vault files as the client reads them, by absolute path. */
export interface EmbeddingFiles {
  readText(path: string): Promise<string>;
  readBytes(path: string): Promise<Uint8Array>;
  /** The size in bytes, read without the content. */
  size(path: string): Promise<number>;
  exists(path: string): Promise<boolean>;
}

export type FileOutcomeWord = UpsertOutcome | 'rejected_oversize';

export interface FileOutcome {
  readonly outcome: FileOutcomeWord;
  readonly file_path: string;
  readonly token_count: number;
  readonly model_id: string | null;
  readonly media_type: EmbedMediaType;
  readonly reject_reason: RejectReason | null;
}

/** What one pass did; the counts `indexVault` answers. */
export interface PassCounters {
  embedded: number;
  skipped: number;
  statSkipped: number;
  rejected: number;
  failed: number;
  total: number;
}

export interface PassProgress {
  readonly current: number;
  readonly total: number;
  readonly running: boolean;
}

/** The progress the sidebar shows, with the vault it belongs to. */
export interface EmbeddingIndexProgress extends PassProgress {
  readonly vaultPath: string;
}

/** The maintenance fence's native port, as far as a pass calls it. */
export interface EmbeddingFencePort {
  planScan(token: EmbeddingMaintenanceToken, filePaths: readonly string[]): Promise<unknown>;
  checkSkip(token: EmbeddingMaintenanceToken, filePath: string, contentHash: string): Promise<unknown>;
  recordStat(token: EmbeddingMaintenanceToken, filePath: string, contentHash: string): Promise<void>;
  upsert(token: EmbeddingMaintenanceToken, record: unknown, deleted?: boolean): Promise<unknown>;
  upsertChunked(token: EmbeddingMaintenanceToken, base: unknown, chunks: unknown): Promise<unknown>;
}

/** A pass run for the settings' re-verification: every failure ends it and reaches the operation. */
export interface MaintenanceContext {
  readonly token: EmbeddingMaintenanceToken;
  readonly nativePort: EmbeddingFencePort;
  readonly signal: AbortSignal;
  /** Raises once the maintenance operation was cancelled or went stale. */
  readonly checkpoint: () => Promise<void>;
}

export interface IndexVaultOptions {
  readonly perFileTimeoutMs?: number;
  readonly statWriteTimeoutMs?: number;
  readonly maintenance?: MaintenanceContext;
}
