// The catalog service of one media-engine runtime: the discovery scan that walks the vault and
// writes checkpoints and a complete scan, the snapshot that pages the stored catalog back into
// the library, and the watch that reports later changes. Everything it learns reaches the
// runtime as catalog events.

import type { FacetFileObservation, FacetHashAnswer } from '../../shell';
import { FacetCatalogIndexSession, clearFacetCatalogLocalState, type NativeFacetCatalogIndexPort } from './catalogIndex';
import {
  CATALOG_BATCH_SIZE,
  emptyCatalogPerformance,
  FacetCatalogIndexError,
  isCancellation,
  mediaTypeForPath,
  mimeTypeForMediaPath,
  observationReusable,
  SNAPSHOT_BATCH_SIZE,
  stableCatalogCode,
} from './catalogRules';
import type { FacetCatalogAsset, FacetCatalogCheckpointOperation, FacetCatalogEvent, FacetCatalogIndexEntry, FacetWatchBatch } from './catalogTypes';
import type { FacetCatalogPlatform } from './NativeFacetCatalogPlatform';

/** What the catalog needs of the vault repository: its session, its records and the core's hash. */
export interface FacetCatalogRepository {
  vaultAuthoritySession(signal?: AbortSignal): Promise<string>;
  readAsset(assetId: string): Promise<FacetCatalogAsset>;
  /** Each asset's record written durably before the call answers; one outcome per asset, in order. */
  writeAssets(assets: readonly FacetCatalogAsset[]): Promise<readonly FacetAssetWriteOutcome[]>;
  sha256FileCancellable(request: {
    vaultRelativePath: string;
    requestId: string;
    expectedObservation: FacetFileObservation;
    signal?: AbortSignal;
  }): Promise<FacetHashAnswer>;
  /** An image's stored pixel size from its header, or null when it cannot be had cheaply. */
  probeImageSize?(vaultRelativePath: string, mimeType: string, signal?: AbortSignal): Promise<{ width: number; height: number } | null>;
}

/** What became of one asset record of a batched write; `error` is what a single write rejects with. */
export type FacetAssetWriteOutcome = { readonly ok: true } | { readonly ok: false; readonly error: unknown };

const cancelled_code = 'FACET_MEDIA_CANCELLED';

/** Hashes a scan keeps in flight beyond the file it resolves. */
const HASH_AHEAD = 3;

function checkSignal(signal?: AbortSignal): void {
  if (signal?.aborted) throw new FacetCatalogIndexError(cancelled_code);
}

function newAssetId(): string {
  return `fac_asset_${crypto.randomUUID().toLowerCase()}`;
}

/** A fresh record of a media file found in the vault, in the asset record format. */
export function discoveredAsset(args: {
  vaultRelativePath: string;
  fingerprint: string;
  byteLength: number;
  mimeType: string;
  now: string;
  /** The image's stored pixel size when it is known before any thumbnail. */
  size?: { width: number; height: number } | null;
}): FacetCatalogAsset {
  const video = args.mimeType.startsWith('video/');
  return {
    schema: 'quorvantis.facet.asset',
    schema_version: '0.1',
    asset_id: newAssetId(),
    media_type: video ? 'video' : 'image',
    origin: 'discovered',
    content: { fingerprint: args.fingerprint, byte_length: args.byteLength, mime_type: args.mimeType },
    location: { kind: 'vault_file', vault_relative_path: args.vaultRelativePath, status: 'available', observed_at: args.now },
    // The record holds a duration only once one is known: a null there is not a record.
    technical: { width: args.size?.width ?? null, height: args.size?.height ?? null },
    lineage: { produced_by_run_id: null },
    created_at: args.now,
    updated_at: args.now,
  };
}

export function catalogEntryFor(asset: FacetCatalogAsset, observation: FacetFileObservation): FacetCatalogIndexEntry {
  return {
    key: asset.asset_id,
    location: asset.location.vault_relative_path,
    observation,
    verifiedFingerprint: asset.content.fingerprint,
    assetId: asset.asset_id,
    verifiedByteLength: observation.byteLength,
    verifiedAt: asset.updated_at,
    hashVersion: 'sha256-v1',
  };
}

interface ResolvedIdentity {
  readonly asset: FacetCatalogAsset;
  readonly entry: FacetCatalogIndexEntry;
  readonly operation: FacetCatalogCheckpointOperation;
  readonly cacheHit: boolean;
  /**
   * The asset record that must be written before the operation is checkpointed (a taken-over or
   * new asset), or null. The session counts it as resolved at once, so the next files of the
   * same flush see it as they would after its write. Should the write fail, the file is a
   * failure and its operation is never checkpointed; a later copy that takes the asset over
   * writes the record itself, so no checkpointed entry names a record that is not in the vault.
   */
  readonly write: FacetCatalogAsset | null;
}

/** One discovery scan's view of the catalog: the entries it started from and the writer it fills. */
export class FacetCatalogRepositorySession {
  private closed = false;
  private readonly byLocation = new Map<string, FacetCatalogIndexEntry>();
  private readonly byFingerprint = new Map<string, FacetCatalogIndexEntry>();
  private readonly assetCache = new Map<string, FacetCatalogAsset | null>();
  private readonly resolvedAt = new Map<string, FacetCatalogAsset>();
  private readonly knownByFingerprint = new Map<string, FacetCatalogAsset>();

  private constructor(
    private readonly repository: FacetCatalogRepository,
    private readonly writer: FacetCatalogIndexSession,
    entries: readonly FacetCatalogIndexEntry[],
  ) {
    for (const entry of entries) {
      this.byLocation.set(entry.location, entry);
      if (!this.byFingerprint.has(entry.verifiedFingerprint)) this.byFingerprint.set(entry.verifiedFingerprint, entry);
    }
  }

  static async open(
    repository: FacetCatalogRepository,
    { index, runtimeEpoch, signal }: { index: NativeFacetCatalogIndexPort; runtimeEpoch: string; signal?: AbortSignal },
  ): Promise<FacetCatalogRepositorySession> {
    checkSignal(signal);
    const vaultAuthoritySessionId = await repository.vaultAuthoritySession(signal);
    const reader = await FacetCatalogIndexSession.open(index, { vaultAuthoritySessionId, runtimeEpoch, access: 'reader' });
    let entries: FacetCatalogIndexEntry[] = [];
    try {
      let cursor = reader.initialCursor;
      while (cursor !== null) {
        const batch = await reader.readBatch(cursor);
        entries.push(...batch.entries);
        cursor = batch.nextCursor;
      }
    } catch (error) {
      if (stableCatalogCode(error) !== 'FACET_CATALOG_CORRUPT') throw error;
      // A catalog that reads as corrupt is wiped; this scan rebuilds it from the files.
      await reader.abort().catch(() => undefined);
      await clearFacetCatalogLocalState(index, vaultAuthoritySessionId);
      entries = [];
    } finally {
      await reader.abort().catch(() => undefined);
    }
    checkSignal(signal);
    const writer = await FacetCatalogIndexSession.open(index, { vaultAuthoritySessionId, runtimeEpoch, access: 'writer' });
    return new FacetCatalogRepositorySession(repository, writer, entries);
  }

  private check(signal?: AbortSignal): void {
    if (this.closed) throw new FacetCatalogIndexError(cancelled_code);
    checkSignal(signal);
  }

  private async cachedAsset(assetId: string): Promise<FacetCatalogAsset | null> {
    if (this.assetCache.has(assetId)) return this.assetCache.get(assetId) ?? null;
    try {
      const asset = await this.repository.readAsset(assetId);
      this.assetCache.set(assetId, asset);
      return asset;
    } catch (error) {
      if (isCancellation(error)) throw error;
      this.assetCache.set(assetId, null);
      return null;
    }
  }

  private async knownFor(fingerprint: string): Promise<FacetCatalogAsset | null> {
    const known = this.knownByFingerprint.get(fingerprint);
    if (known) return known.origin === 'generated' ? null : known;
    const entry = this.byFingerprint.get(fingerprint);
    if (!entry) return null;
    const asset = await this.cachedAsset(entry.assetId);
    return asset && asset.origin !== 'generated' ? asset : null;
  }

  async resolveIdentity(args: {
    vaultRelativePath: string;
    observation: FacetFileObservation;
    mimeType: string;
    signal?: AbortSignal;
    requestId: string;
    /** The hash of this file already asked for (`startHash`), if any. */
    hashed?: Promise<FacetHashAnswer>;
    /** The image's size asked for beside that hash, used only should the file become a new asset. */
    size?: Promise<{ width: number; height: number } | null>;
  }): Promise<ResolvedIdentity> {
    const { vaultRelativePath: path, observation, signal } = args;
    this.check(signal);
    const existing = this.byLocation.get(path);
    if (existing) {
      const asset = await this.cachedAsset(existing.assetId);
      this.check(signal);
      const inPlace =
        asset !== null &&
        asset.location.status === 'available' &&
        asset.location.vault_relative_path === path &&
        asset.content.fingerprint === existing.verifiedFingerprint &&
        asset.content.byte_length === existing.verifiedByteLength;
      if (asset && inPlace && observationReusable(existing.observation, observation)) {
        this.resolvedAt.set(path, asset);
        if (!this.knownByFingerprint.has(asset.content.fingerprint)) this.knownByFingerprint.set(asset.content.fingerprint, asset);
        return { asset, entry: existing, operation: { kind: 'observe', key: existing.key }, cacheHit: true, write: null };
      }
    }
    const hashed = await (args.hashed ??
      this.repository.sha256FileCancellable({
        vaultRelativePath: path,
        requestId: args.requestId,
        expectedObservation: observation,
        signal,
      }));
    this.check(signal);
    const fingerprint = `sha256:${hashed.sha256}`;
    const now = new Date().toISOString();
    let asset: FacetCatalogAsset;
    let write: FacetCatalogAsset | null = null;
    const here = this.resolvedAt.get(path);
    if (here && here.content.fingerprint === fingerprint) {
      asset = here;
    } else {
      const known = await this.knownFor(fingerprint);
      this.check(signal);
      asset = known
        ? {
            ...known,
            location: { ...known.location, vault_relative_path: path, status: 'available', observed_at: now },
            updated_at: now,
          }
        : discoveredAsset({ vaultRelativePath: path, fingerprint, byteLength: hashed.byteLength, mimeType: args.mimeType, now, size: await args.size });
      this.check(signal);
      write = asset;
    }
    const entry = catalogEntryFor(asset, hashed.observationAfter);
    this.byLocation.set(path, entry);
    this.resolvedAt.set(path, asset);
    this.knownByFingerprint.set(fingerprint, asset);
    this.assetCache.set(asset.asset_id, asset);
    return { asset, entry, operation: { kind: 'upsert', entry }, cacheHit: false, write };
  }

  /** Writes the records resolutions asked for, in one batch; answers one outcome per asset. */
  async writeAssets(assets: readonly FacetCatalogAsset[], signal?: AbortSignal): Promise<readonly FacetAssetWriteOutcome[]> {
    this.check(signal);
    if (assets.length === 0) return [];
    const outcomes = await this.repository.writeAssets(assets);
    this.check(signal);
    return outcomes;
  }

  /**
   * Starts the hash of a file that has no entry at its path, which `resolveIdentity` will hash
   * whatever else it finds; null for any other file, whose hash may not be needed. The hashes
   * run on the core's blocking pool, so a few of them overlap the resolutions before them.
   */
  startHash(args: { vaultRelativePath: string; observation: FacetFileObservation; requestId: string; signal?: AbortSignal }): Promise<FacetHashAnswer> | null {
    if (this.closed || this.byLocation.has(args.vaultRelativePath)) return null;
    const hashed = this.repository.sha256FileCancellable({
      vaultRelativePath: args.vaultRelativePath,
      requestId: args.requestId,
      expectedObservation: args.observation,
      signal: args.signal,
    });
    // Left unread when the scan stops first; its failure is then nobody's to report.
    hashed.catch(() => undefined);
    return hashed;
  }

  /**
   * Asks for the size of an image that has no entry at its path, beside its hash: a file found
   * for the first time most likely becomes a new asset, whose record then carries its true
   * shape. Null for any other file, which keeps the record it has. Never fails.
   */
  startSizeProbe(args: { vaultRelativePath: string; mimeType: string; signal?: AbortSignal }): Promise<{ width: number; height: number } | null> | null {
    if (this.closed || this.byLocation.has(args.vaultRelativePath) || this.repository.probeImageSize === undefined) return null;
    return this.repository.probeImageSize(args.vaultRelativePath, args.mimeType, args.signal).catch(() => null);
  }

  async checkpoint(operations: readonly FacetCatalogCheckpointOperation[], signal?: AbortSignal) {
    this.check(signal);
    return this.writer.checkpoint(operations);
  }

  async complete(signal?: AbortSignal) {
    this.check(signal);
    try {
      return await this.writer.completeScan(signal);
    } finally {
      this.closed = true;
    }
  }

  async abort(): Promise<void> {
    this.closed = true;
    await this.writer.abort().catch(() => undefined);
  }
}

export interface FacetCatalogSnapshotPage {
  readonly assets: readonly FacetCatalogAsset[];
  readonly entries: readonly FacetCatalogIndexEntry[];
  readonly failureCount: number;
  readonly done: boolean;
}

/**
 * Pages the stored catalog: one reader, asset records read four at a time, only available
 * assets kept. A record that cannot be read is counted and skipped: one bad record synced from
 * another device must not hide the rest of the library.
 */
export async function readFacetCatalogSnapshot(
  repository: FacetCatalogRepository,
  args: { index: NativeFacetCatalogIndexPort; runtimeEpoch: string; signal?: AbortSignal; limit: number; onPage: (page: FacetCatalogSnapshotPage) => void },
): Promise<{ entryCount: number; assetCount: number; failureCount: number; complete: boolean }> {
  const { limit, signal } = args;
  if (!Number.isInteger(limit) || limit < 1 || limit > SNAPSHOT_BATCH_SIZE) throw new FacetCatalogIndexError('FACET_CATALOG_INVALID_SNAPSHOT_LIMIT');
  const vaultAuthoritySessionId = await repository.vaultAuthoritySession(signal);
  const reader = await FacetCatalogIndexSession.open(args.index, { vaultAuthoritySessionId, runtimeEpoch: args.runtimeEpoch, access: 'reader' });
  try {
    if (reader.entryCount === 0) {
      args.onPage({ assets: [], entries: [], failureCount: 0, done: true });
      return { entryCount: 0, assetCount: 0, failureCount: 0, complete: true };
    }
    let cursor = reader.initialCursor;
    if (cursor === null) return { entryCount: reader.entryCount, assetCount: 0, failureCount: 0, complete: false };
    let entryCount = 0;
    let assetCount = 0;
    let failureCount = 0;
    while (cursor !== null) {
      checkSignal(signal);
      const batch = await reader.readBatch(cursor);
      entryCount += batch.entries.length;
      for (let start = 0; start < batch.entries.length || (start === 0 && batch.done); start += limit) {
        checkSignal(signal);
        const slice = batch.entries.slice(start, start + limit);
        const read: (FacetCatalogAsset | null)[] = new Array(slice.length).fill(null);
        let next = 0;
        const worker = async () => {
          while (next < slice.length) {
            const at = next++;
            checkSignal(signal);
            try {
              read[at] = await repository.readAsset(slice[at]!.assetId);
            } catch (error) {
              if (isCancellation(error, signal)) throw error;
              console.warn('[facet] catalog entry without a readable asset record skipped', slice[at]!.assetId);
              failureCount += 1;
            }
          }
        };
        await Promise.all([worker(), worker(), worker(), worker()]);
        const assets: FacetCatalogAsset[] = [];
        const entries: FacetCatalogIndexEntry[] = [];
        read.forEach((asset, at) => {
          if (asset && asset.location.status === 'available') {
            assets.push(asset);
            entries.push(slice[at]!);
          }
        });
        assetCount += assets.length;
        args.onPage({ assets, entries, failureCount, done: batch.done && start + limit >= batch.entries.length });
        if (batch.entries.length === 0) break;
      }
      cursor = batch.nextCursor;
    }
    return { entryCount, assetCount, failureCount, complete: true };
  } finally {
    await reader.abort().catch(() => undefined);
  }
}

export interface FacetCatalogScanArgs {
  readonly generation: number;
  readonly signal: AbortSignal;
  readonly onDelta: (event: FacetCatalogEvent) => void;
  readonly cancellationReason: () => string;
  readonly cancellationRequestedAt: () => number | null;
}

export class FacetCatalogService {
  constructor(
    private readonly repository: FacetCatalogRepository,
    private readonly platform: FacetCatalogPlatform,
    private readonly index: NativeFacetCatalogIndexPort,
    private readonly runtimeEpoch: string,
    private readonly vaultRoot: string,
    /** Whether a vault-relative path lies in a private folder: such files get no record at all. */
    private readonly isPrivatePath: (vaultRelativePath: string) => boolean = () => false,
  ) {}

  async scan(
    args: FacetCatalogScanArgs,
  ): Promise<{ generation: number; discoveredCount: number; skippedCount: number; failureCount: number; cancelled: boolean }> {
    const { generation, signal, onDelta } = args;
    const emit = (event: Record<string, unknown> & { kind: FacetCatalogEvent['kind'] }) => onDelta({ ...event, generation } as FacetCatalogEvent);
    const metrics = { ...emptyCatalogPerformance() };
    const started = Date.now();
    let discovered = 0;
    let skipped = 0;
    let failures = 0;
    let buffer: { vaultRelativePath: string; observation: FacetFileObservation }[] = [];
    let anyAdded = false;
    let counter = 0;
    let session: FacetCatalogRepositorySession | null = null;
    const progress = () => emit({ kind: 'progress', discoveredCount: discovered, bufferedCount: buffer.length, skippedCount: skipped, failureCount: failures });
    const walk = this.platform.walkMedia(this.vaultRoot, { signal });
    const flush = async (open: FacetCatalogRepositorySession) => {
      const files = buffer.map((file) => {
        const mimeType = mimeTypeForMediaPath(file.vaultRelativePath);
        const kept = mimeType !== null && mediaTypeForPath(file.vaultRelativePath) !== null && !this.isPrivatePath(file.vaultRelativePath);
        return kept ? { ...file, mimeType, requestId: `${this.runtimeEpoch}_${generation}_${++counter}` } : { ...file, mimeType: null, requestId: '' };
      });
      buffer = [];
      const resolutions: ResolvedIdentity[] = [];
      const hashes = new Map<number, Promise<FacetHashAnswer> | null>();
      const sizes = new Map<number, Promise<{ width: number; height: number } | null> | null>();
      for (let at = 0; at < files.length; at += 1) {
        const file = files[at]!;
        checkSignal(signal);
        const { mimeType } = file;
        if (mimeType === null) {
          skipped += 1;
          continue;
        }
        for (let ahead = at; ahead < files.length && ahead <= at + HASH_AHEAD; ahead += 1) {
          const next = files[ahead]!;
          if (next.mimeType !== null && !hashes.has(ahead)) {
            hashes.set(ahead, open.startHash({ ...next, signal }));
            sizes.set(ahead, open.startSizeProbe({ vaultRelativePath: next.vaultRelativePath, mimeType: next.mimeType, signal }));
          }
        }
        try {
          const resolved = await open.resolveIdentity({
            vaultRelativePath: file.vaultRelativePath,
            observation: file.observation,
            mimeType,
            signal,
            requestId: file.requestId,
            hashed: hashes.get(at) ?? undefined,
            size: sizes.get(at) ?? undefined,
          });
          resolutions.push(resolved);
        } catch (error) {
          if (isCancellation(error, signal)) throw error;
          failures += 1;
          emit({ kind: 'failure', code: stableCatalogCode(error) });
        }
      }
      // The records the checkpoint will name go to the vault first, all in one durable batch.
      // A record that fails is that file's failure, as its own write failing always was.
      const writes = resolutions.filter((resolved) => resolved.write !== null);
      let outcomes: readonly FacetAssetWriteOutcome[];
      try {
        outcomes = await open.writeAssets(
          writes.map((resolved) => resolved.write!),
          signal,
        );
      } catch (error) {
        if (isCancellation(error, signal)) throw error;
        outcomes = writes.map(() => ({ ok: false, error }));
      }
      const failed = new Set<ResolvedIdentity>();
      outcomes.forEach((outcome, at) => {
        if (outcome.ok) return;
        failed.add(writes[at]!);
        failures += 1;
        emit({ kind: 'failure', code: stableCatalogCode(outcome.error) });
      });
      const operations: FacetCatalogCheckpointOperation[] = [];
      const assets: FacetCatalogAsset[] = [];
      const entries: FacetCatalogIndexEntry[] = [];
      for (const resolved of resolutions) {
        if (failed.has(resolved)) continue;
        if (!resolved.cacheHit) {
          metrics.hashedFiles += 1;
          metrics.hashBytes += resolved.entry.verifiedByteLength;
        }
        operations.push(resolved.operation);
        assets.push(resolved.asset);
        entries.push(resolved.entry);
      }
      if (operations.length === 0) return;
      await open.checkpoint(operations, signal);
      checkSignal(signal);
      discovered += operations.length;
      anyAdded = true;
      emit({ kind: 'assets_added', assets, entries });
      progress();
    };
    emit({ kind: 'scan_started' });
    try {
      session = await FacetCatalogRepositorySession.open(this.repository, { index: this.index, runtimeEpoch: this.runtimeEpoch, signal });
      for await (const item of walk) {
        if (item.kind === 'done') break;
        if (item.kind === 'directory') metrics.walkedDirectories += 1;
        else if (item.kind === 'skipped') {
          skipped += item.count;
          progress();
        } else if (item.kind === 'failure') {
          if (item.failure.vaultRelativePath === '.') throw new FacetCatalogIndexError(`FACET_CATALOG_ROOT_READ_FAILED:${item.failure.code}`);
          failures += 1;
          emit({ kind: 'failure', code: item.failure.code });
          progress();
        } else {
          metrics.observedFiles += 1;
          buffer.push(item.file);
          progress();
          if (!anyAdded || buffer.length >= CATALOG_BATCH_SIZE) await flush(session);
        }
      }
      checkSignal(signal);
      await flush(session);
      if (failures > 0) {
        // A partial walk must not tombstone what it could not see.
        await session.abort();
        emit({ kind: 'identity_complete', discoveredCount: discovered, skippedCount: skipped, failureCount: failures });
        emit({ kind: 'performance', metrics: { ...metrics, stageDurationMs: { scan: Date.now() - started }, terminalCode: 'FACET_CATALOG_PARTIAL_SCAN' } });
        return { generation, discoveredCount: discovered, skippedCount: skipped, failureCount: failures, cancelled: false };
      }
      await session.complete(signal);
      emit({ kind: 'identity_complete', discoveredCount: discovered, skippedCount: skipped, failureCount: failures });
      emit({ kind: 'performance', metrics: { ...metrics, stageDurationMs: { scan: Date.now() - started } } });
      return { generation, discoveredCount: discovered, skippedCount: skipped, failureCount: failures, cancelled: false };
    } catch (error) {
      await walk.return(undefined).catch(() => undefined);
      await session?.abort();
      if (isCancellation(error, signal)) {
        const requested = args.cancellationRequestedAt();
        emit({ kind: 'scan_cancelled', reason: args.cancellationReason() });
        emit({ kind: 'performance', metrics: { ...metrics, cancelAckMs: requested === null ? null : Date.now() - requested, terminalCode: cancelled_code } });
        return { generation, discoveredCount: discovered, skippedCount: skipped, failureCount: failures, cancelled: true };
      }
      const code = stableCatalogCode(error);
      failures += 1;
      emit({ kind: 'failure', code: error instanceof FacetCatalogIndexError && error.code.startsWith('FACET_CATALOG_ROOT_READ_FAILED') ? error.code : code });
      emit({ kind: 'identity_complete', discoveredCount: discovered, skippedCount: skipped, failureCount: failures });
      emit({ kind: 'performance', metrics: { ...metrics, terminalCode: code } });
      return { generation, discoveredCount: discovered, skippedCount: skipped, failureCount: failures, cancelled: false };
    }
  }

  async hydrateSnapshot({ generation, signal, onDelta }: { generation: number; signal: AbortSignal; onDelta: (event: FacetCatalogEvent) => void }) {
    const started = Date.now();
    let delivered = 0;
    const answer = await readFacetCatalogSnapshot(this.repository, {
      index: this.index,
      runtimeEpoch: this.runtimeEpoch,
      signal,
      limit: SNAPSHOT_BATCH_SIZE,
      onPage: (page) => {
        delivered += page.assets.length;
        onDelta({ kind: 'snapshot_loaded', generation, entryCount: delivered, assets: page.assets, entries: page.entries, failureCount: page.failureCount });
      },
    });
    checkSignal(signal);
    onDelta({
      kind: 'performance',
      generation,
      metrics: { ...emptyCatalogPerformance(), snapshotEntries: answer.entryCount, stageDurationMs: { snapshot: Date.now() - started } },
    });
    return answer;
  }

  watchVaultChanges(callback: (batch: FacetWatchBatch) => void): Promise<(() => void) | null> {
    return this.platform.watchMedia(this.vaultRoot, callback);
  }
}
