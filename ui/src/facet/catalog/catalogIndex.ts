// The strict client of the core's catalog commands. Every answer is checked before it is
// believed: a catalog that answered an entry the UI would refuse to write, or counts that do
// not match what was sent, is a fault the UI reports rather than builds on.

import { invoke, type CommandArgs, type CommandName, type FacetCatalogWriteMetrics } from '../../shell';
import {
  assertFacetCatalogIndexEntry,
  checkDeltaOperations,
  FACET_CATALOG_INDEX_SCHEMA_VERSION,
  FacetCatalogIndexError,
  FacetCatalogNativeError,
  OPAQUE_TOKEN,
  splitFacetCatalogCheckpointOperations,
} from './catalogRules';
import type { FacetCatalogCheckpointOperation, FacetCatalogDeltaOperation, FacetCatalogIndexEntry } from './catalogTypes';

export const FACET_CATALOG_INDEX_COMMANDS = {
  open: 'facet_catalog_index_open',
  readBatch: 'facet_catalog_index_read_batch',
  checkpoint: 'facet_catalog_index_checkpoint',
  commitDelta: 'facet_catalog_index_commit_delta',
  completeScan: 'facet_catalog_index_complete_scan_cancellable',
  cancelCompleteScan: 'facet_catalog_index_cancel_complete_scan',
  abort: 'facet_catalog_index_abort',
  compact: 'facet_catalog_index_compact',
  collectGarbage: 'facet_catalog_index_collect_garbage',
  localStateClear: 'facet_catalog_local_state_clear',
} as const satisfies Record<string, CommandName>;

type CatalogCall = <C extends CommandName>(cmd: C, args: CommandArgs<C>) => Promise<unknown>;

const defaultCall: CatalogCall = (cmd, args) => (invoke as (c: CommandName, a: unknown) => Promise<unknown>)(cmd, args);

/** Calls a catalog command; any refusal becomes a `FacetCatalogNativeError` with a catalog code. */
export async function invokeCatalog<C extends CommandName>(call: CatalogCall, cmd: C, args: CommandArgs<C>): Promise<unknown> {
  try {
    return await call(cmd, args);
  } catch (error) {
    const code = typeof error === 'string' && /^FACET_CATALOG_[A-Z_]+$/.test(error) ? error : 'FACET_CATALOG_NATIVE_FAILURE';
    throw new FacetCatalogNativeError(code);
  }
}

export class NativeFacetCatalogIndexPort {
  constructor(private readonly call: CatalogCall = defaultCall) {}

  open(args: CommandArgs<'facet_catalog_index_open'>) {
    return invokeCatalog(this.call, 'facet_catalog_index_open', args);
  }
  readBatch(args: CommandArgs<'facet_catalog_index_read_batch'>) {
    return invokeCatalog(this.call, 'facet_catalog_index_read_batch', args);
  }
  checkpoint(args: CommandArgs<'facet_catalog_index_checkpoint'>) {
    return invokeCatalog(this.call, 'facet_catalog_index_checkpoint', args);
  }
  commitDelta(args: CommandArgs<'facet_catalog_index_commit_delta'>) {
    return invokeCatalog(this.call, 'facet_catalog_index_commit_delta', args);
  }
  abort(args: CommandArgs<'facet_catalog_index_abort'>) {
    return invokeCatalog(this.call, 'facet_catalog_index_abort', args);
  }
  compact(args: CommandArgs<'facet_catalog_index_compact'>) {
    return invokeCatalog(this.call, 'facet_catalog_index_compact', args);
  }
  collectGarbage(args: CommandArgs<'facet_catalog_index_collect_garbage'>) {
    return invokeCatalog(this.call, 'facet_catalog_index_collect_garbage', args);
  }
  localStateClear(args: CommandArgs<'facet_catalog_local_state_clear'>) {
    return invokeCatalog(this.call, 'facet_catalog_local_state_clear', args);
  }

  /**
   * Runs the complete scan; an abort of `signal` sends the cancel once, and a cancel the core
   * confirmed turns the scan's answer into "FACET_CATALOG_CANCELLED".
   */
  async completeScan({ sessionId, signal }: { sessionId: string; signal?: AbortSignal }): Promise<unknown> {
    let cancel: Promise<unknown> | null = null;
    const sendCancel = () => (cancel ??= invokeCatalog(this.call, 'facet_catalog_index_cancel_complete_scan', { sessionId }));
    if (signal?.aborted) {
      await sendCancel();
      throw new FacetCatalogIndexError('FACET_CATALOG_CANCELLED');
    }
    const onAbort = () => void sendCancel().catch(() => undefined);
    signal?.addEventListener('abort', onAbort);
    try {
      const answer = await invokeCatalog(this.call, 'facet_catalog_index_complete_scan_cancellable', { sessionId });
      if (cancel !== null) {
        const cancelled = await (cancel as Promise<unknown>).catch(() => null);
        if (cancelled === 'cancelled' || (cancelled as { disposition?: unknown } | null)?.disposition === 'cancelled') {
          throw new FacetCatalogIndexError('FACET_CATALOG_CANCELLED');
        }
      }
      return answer;
    } finally {
      signal?.removeEventListener('abort', onAbort);
    }
  }
}

function invalidResponse(): never {
  throw new FacetCatalogIndexError('FACET_CATALOG_INVALID_RESPONSE');
}

function invalidSession(): never {
  throw new FacetCatalogIndexError('FACET_CATALOG_INVALID_SESSION');
}

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

function recordOf(value: unknown): Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) invalidResponse();
  return value as Record<string, unknown>;
}

const metric_keys = [
  'checkpointCount',
  'contentSegmentsWritten',
  'serializedOperationBytes',
  'indexBytesWritten',
  'fullCatalogRewrites',
  'tombstoneCount',
] as const satisfies readonly (keyof FacetCatalogWriteMetrics)[];

export function decodeMetrics(value: unknown): FacetCatalogWriteMetrics {
  const record = recordOf(value);
  const metrics: Record<string, number> = {};
  for (const key of metric_keys) {
    const count = record[key];
    if (!isCount(count)) invalidResponse();
    metrics[key] = count;
  }
  return metrics as unknown as FacetCatalogWriteMetrics;
}

function sumMetrics(a: FacetCatalogWriteMetrics, b: FacetCatalogWriteMetrics): FacetCatalogWriteMetrics {
  const sum: Record<string, number> = {};
  for (const key of metric_keys) sum[key] = a[key] + b[key];
  return sum as unknown as FacetCatalogWriteMetrics;
}

const zero_metrics = Object.fromEntries(metric_keys.map((key) => [key, 0])) as unknown as FacetCatalogWriteMetrics;

export type FacetCatalogAccess = 'reader' | 'writer';

export class FacetCatalogIndexSession {
  private closed = false;

  private constructor(
    private readonly port: NativeFacetCatalogIndexPort,
    readonly sessionId: string,
    readonly kind: FacetCatalogAccess,
    readonly entryCount: number,
    readonly initialCursor: string | null,
  ) {}

  static async open(
    port: NativeFacetCatalogIndexPort,
    args: { vaultAuthoritySessionId: string; runtimeEpoch: string; access: FacetCatalogAccess },
  ): Promise<FacetCatalogIndexSession> {
    const record = recordOf(await port.open(args));
    if (typeof record.sessionId !== 'string' || !OPAQUE_TOKEN.test(record.sessionId)) invalidSession();
    if (record.sessionKind !== args.access || record.schemaVersion !== FACET_CATALOG_INDEX_SCHEMA_VERSION || !isCount(record.entryCount)) invalidResponse();
    let cursor: string | null = null;
    if (args.access === 'reader') {
      if (typeof record.cursor !== 'string' || !OPAQUE_TOKEN.test(record.cursor)) invalidSession();
      cursor = record.cursor;
    } else if (record.cursor !== null && record.cursor !== undefined) invalidResponse();
    return new FacetCatalogIndexSession(port, record.sessionId, args.access, record.entryCount, cursor);
  }

  private require(kind: FacetCatalogAccess): void {
    if (this.closed) throw new FacetCatalogIndexError('FACET_CATALOG_SESSION_CLOSED');
    if (this.kind !== kind) throw new FacetCatalogIndexError('FACET_CATALOG_WRONG_SESSION_KIND');
  }

  async readBatch(cursor: string): Promise<{ entries: FacetCatalogIndexEntry[]; nextCursor: string | null; done: boolean }> {
    this.require('reader');
    if (!OPAQUE_TOKEN.test(cursor)) invalidSession();
    const record = recordOf(await this.port.readBatch({ sessionId: this.sessionId, cursor }));
    if (!Array.isArray(record.entries) || typeof record.done !== 'boolean') invalidResponse();
    const next = record.nextCursor ?? null;
    if (record.done !== (next === null)) invalidResponse();
    if (next !== null && (typeof next !== 'string' || !OPAQUE_TOKEN.test(next))) invalidSession();
    const entries = record.entries.map((entry: unknown) => {
      try {
        assertFacetCatalogIndexEntry(entry);
      } catch {
        invalidResponse();
      }
      return entry;
    });
    return { entries, nextCursor: next as string | null, done: record.done };
  }

  async checkpoint(operations: readonly FacetCatalogCheckpointOperation[]): Promise<FacetCatalogWriteMetrics> {
    this.require('writer');
    let total = zero_metrics;
    for (const group of splitFacetCatalogCheckpointOperations(operations)) {
      total = sumMetrics(total, decodeMetrics(await this.port.checkpoint({ sessionId: this.sessionId, operations: group })));
    }
    return total;
  }

  async completeScan(signal?: AbortSignal): Promise<{ metrics: FacetCatalogWriteMetrics; entryCount: number }> {
    this.require('writer');
    try {
      const record = recordOf(await this.port.completeScan({ sessionId: this.sessionId, signal }));
      if (!isCount(record.entryCount)) invalidResponse();
      return { metrics: decodeMetrics(record.metrics), entryCount: record.entryCount };
    } finally {
      this.closed = true;
    }
  }

  async compact(): Promise<{ compacted: boolean; metrics: FacetCatalogWriteMetrics; retainedGenerations: number }> {
    this.require('writer');
    const record = recordOf(await this.port.compact({ sessionId: this.sessionId }));
    if (typeof record.compacted !== 'boolean' || !isCount(record.retainedGenerations)) invalidResponse();
    return { compacted: record.compacted, metrics: decodeMetrics(record.metrics), retainedGenerations: record.retainedGenerations };
  }

  async collectGarbage(maxGenerations = 8): Promise<{ removedGenerations: number; retainedGenerations: number }> {
    this.require('writer');
    if (!isCount(maxGenerations) || maxGenerations > 16) invalidResponse();
    const record = recordOf(await this.port.collectGarbage({ sessionId: this.sessionId, maxGenerations }));
    if (!isCount(record.removedGenerations) || !isCount(record.retainedGenerations)) invalidResponse();
    return { removedGenerations: record.removedGenerations, retainedGenerations: record.retainedGenerations };
  }

  async abort(): Promise<{ revoked: boolean }> {
    if (this.closed) return { revoked: false };
    this.closed = true;
    const record = recordOf(await this.port.abort({ sessionId: this.sessionId }));
    if (typeof record.revoked !== 'boolean') invalidResponse();
    return { revoked: record.revoked };
  }
}

export async function commitFacetCatalogDelta(
  port: NativeFacetCatalogIndexPort,
  args: { vaultAuthoritySessionId: string; runtimeEpoch: string; operations: readonly FacetCatalogDeltaOperation[] },
): Promise<{ metrics: FacetCatalogWriteMetrics; operationCount: number; upsertCount: number; tombstoneCount: number }> {
  if (!OPAQUE_TOKEN.test(args.vaultAuthoritySessionId) || !OPAQUE_TOKEN.test(args.runtimeEpoch)) invalidSession();
  const { upserts, tombstones } = checkDeltaOperations(args.operations);
  const record = recordOf(await port.commitDelta(args));
  const metrics = decodeMetrics(record.metrics);
  const counts = record.operationCount === args.operations.length && record.upsertCount === upserts && record.tombstoneCount === tombstones;
  const oneSegment = metrics.checkpointCount === 1 && metrics.contentSegmentsWritten === 1 && metrics.fullCatalogRewrites === 0;
  if (!counts || !oneSegment || metrics.tombstoneCount !== tombstones) invalidResponse();
  return { metrics, operationCount: args.operations.length, upsertCount: upserts, tombstoneCount: tombstones };
}

export async function clearFacetCatalogLocalState(port: NativeFacetCatalogIndexPort, vaultAuthoritySessionId: string): Promise<{ revokedSessions: number }> {
  const record = recordOf(await port.localStateClear({ vaultAuthoritySessionId }));
  if (!isCount(record.revokedSessions)) invalidResponse();
  return { revokedSessions: record.revokedSessions };
}
