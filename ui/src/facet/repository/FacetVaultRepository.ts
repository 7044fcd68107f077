// The per-vault owner of the media engine's records and of the UI's vault authority session.
// Every record read and write of the engine goes through here, so that the session is opened
// once (single flight), never while its predecessor is being revoked, and revoked only after
// the writes queued under it have drained.

import { isSanctumPath } from '../../memory';
import { bytesToBase64 } from '../../shell';
import {
  createFacetId,
  facetRecordFolder,
  isFacetAssetId,
  isFacetRunId,
  facetRecordRelativePath,
  parseFacetAsset,
  parseFacetRun,
  parseFacetTransaction,
  validateFacetAsset,
  validateFacetRun,
  validateFacetTransaction,
  writeFacetRecord,
  type FacetAssetRecord,
  type FacetMediaType,
  type FacetOrigin,
  type FacetRunRecord,
  type FacetTransactionRecord,
} from '../records';
import type {
  FacetCancellableSha256Answer,
  FacetCatalogEntryFace,
  FacetCatalogReaderOpener,
  FacetCorePortFace,
  FacetFileObservation,
  FacetFilePortFace,
  FacetMediaLease,
  FacetRecordWriteOutcome,
} from './facetPorts';

export const REFERENCE_IMPORT_LIMIT = 10_485_760;
/** Records per batched replace: the core refuses a larger batch whole. */
export const FACET_RECORD_BATCH_LIMIT = 256;
const reference_mime_types = ['image/png', 'image/jpeg', 'image/webp'];
const internal_folders = ['.quorvantis', '.quorvantis_sys', '.smart-env'];

export class FacetRepositoryError extends Error {
  constructor(
    readonly code: string,
    message: string = code,
  ) {
    super(message);
    this.name = 'FacetRepositoryError';
  }
}

const cancelled = () => new FacetRepositoryError('FACET_MEDIA_CANCELLED');

export interface FacetDiscoverRequest {
  vaultRelativePath: string;
  mimeType: string;
  mediaType?: FacetMediaType;
  origin?: FacetOrigin;
  width?: number | null;
  height?: number | null;
  durationSeconds?: number | null;
  observedAt?: string;
}

export interface FacetDiscoverResult {
  asset: FacetAssetRecord;
  deduplicated: boolean;
}

export interface FacetReferenceWire {
  asset_id: string;
  content_fingerprint: string;
  filename: string;
  mime_type: string;
  data_base64: string;
}

/** A listing with the records that could not be read left out and counted. */
export interface FacetAssetListing {
  assets: FacetAssetRecord[];
  unreadable: string[];
}

export interface FacetCatalogSnapshotPage {
  assets: FacetAssetRecord[];
  entries: FacetCatalogEntryFace[];
  failureCount: number;
  done: boolean;
}

export interface FacetCatalogSnapshotRequest {
  index: unknown;
  runtimeEpoch: string;
  limit: number;
  signal?: AbortSignal;
  onPage: (page: FacetCatalogSnapshotPage) => void;
}

export interface FacetCatalogSnapshotResult {
  entryCount: number;
  assetCount: number;
  failureCount: number;
  complete: boolean;
}

/** The viewer's video leases for one runtime epoch. */
export interface FacetViewerVideoPort {
  acquire(request: { assetId: string; componentRequestToken: string }): Promise<FacetMediaLease>;
  cancel(requestId: string): void;
  release(leaseId: string): void;
}

/** A thumbnail coordinator as the repository hands it out: revocation closes it first. */
export interface FacetClosableThumbnailPort {
  close(): Promise<unknown>;
}

export interface FacetThumbnailPortRequest {
  repository: FacetVaultRepository;
  runtimeEpoch: string;
  lookup: (assetId: string) => unknown;
  onDimensions: (assetId: string, width: number, height: number) => void;
}

export interface FacetVaultRepositoryOptions {
  /** Opens the catalog's reader session (the catalog client's session opener once wired). */
  openCatalogReader?: FacetCatalogReaderOpener;
  /** Opens the writer session of one discovery scan (the catalog client's, once wired). */
  openCatalogRepositorySession?: (repository: FacetVaultRepository, args: { index: unknown; runtimeEpoch: string; signal?: AbortSignal }) => Promise<unknown>;
  /** Makes the session's thumbnail coordinator (the thumbnail scheduler's, once wired). */
  createThumbnailPort?: (request: FacetThumbnailPortRequest) => FacetClosableThumbnailPort;
  /** Whether a vault-relative path lies in a private folder; the page's private-folder set by default. */
  isPrivatePath?: (vaultRelativePath: string) => boolean;
  /** Names a cancellable hash by its purpose; the thumbnails' `nextMediaRequestId` once wired. */
  requestId?: (purpose: string) => string;
  now?: () => Date;
  log?: (line: string) => void;
}

let fallback_sequence = 0;
const fallbackRequestId = (purpose: string) => `facet_${purpose}_${Date.now()}_${++fallback_sequence}`;

export function normalizeFacetVaultRoot(root: string): string {
  const trimmed = root.trim().replace(/\\/g, '/');
  const normalized = trimmed.length > 1 ? trimmed.replace(/\/+$/, '') : trimmed;
  if (normalized === '' || normalized.includes('\0')) throw new FacetRepositoryError('FACET_INVALID_VAULT_ROOT');
  if (!normalized.startsWith('/') && !/^[A-Za-z]:\//.test(normalized)) throw new FacetRepositoryError('FACET_VAULT_ROOT_MUST_BE_ABSOLUTE');
  const last = normalized.split('/').pop()?.toLowerCase() ?? '';
  if (internal_folders.includes(last)) throw new FacetRepositoryError('FACET_VAULT_ROOT_POINTS_TO_INTERNAL_DIRECTORY');
  return normalized;
}

export function mediaTypeForMime(mimeType: string): FacetMediaType {
  return mimeType.startsWith('video/') ? 'video' : 'image';
}

export class FacetVaultRepository {
  readonly root: string;
  private sessionId: string | null = null;
  private opening: Promise<string> | null = null;
  private revoking: Promise<void> | null = null;
  private metadataChain: Promise<void> = Promise.resolve();
  private readonly closers = new Set<() => Promise<unknown>>();
  private readonly requestId: (purpose: string) => string;
  private readonly now: () => Date;
  private readonly log: (line: string) => void;
  private readonly openCatalogReader: FacetCatalogReaderOpener | null;
  private readonly options: FacetVaultRepositoryOptions;
  readonly isPrivatePath: (vaultRelativePath: string) => boolean;
  private videoSequence = 0;
  /**
   * The asset records as last listed and since written by this repository. Discovery looks up
   * paths and fingerprints here, so a scan of n files reads the records once rather than n
   * times; a revocation (which a discovery restart makes) drops it for a fresh listing.
   */
  private assetIndex: Map<string, FacetAssetRecord> | null = null;

  constructor(
    root: string,
    readonly core: FacetCorePortFace,
    readonly files: FacetFilePortFace,
    options: FacetVaultRepositoryOptions = {},
  ) {
    // "//" opens a network path on some systems; the vault must be a local absolute folder.
    if (root.trim().replace(/\\/g, '/').startsWith('//')) throw new FacetRepositoryError('FACET_VAULT_ROOT_MUST_BE_ABSOLUTE');
    this.root = normalizeFacetVaultRoot(root);
    this.requestId = options.requestId ?? fallbackRequestId;
    this.now = options.now ?? (() => new Date());
    this.log = options.log ?? ((line) => console.warn(line));
    this.openCatalogReader = options.openCatalogReader ?? null;
    this.options = options;
    this.isPrivatePath = options.isPrivatePath ?? isSanctumPath;
  }

  async openCatalogSession(args: { index: unknown; runtimeEpoch: string; signal?: AbortSignal }): Promise<unknown> {
    if (!this.options.openCatalogRepositorySession) throw new FacetRepositoryError('FACET_CATALOG_NATIVE_FAILURE');
    await this.vaultAuthoritySession(args.signal);
    return this.options.openCatalogRepositorySession(this, args);
  }

  libraryThumbnailPort(
    runtimeEpoch: string,
    lookup: (assetId: string) => unknown,
    onDimensions: (assetId: string, width: number, height: number) => void,
  ): FacetClosableThumbnailPort {
    if (!this.options.createThumbnailPort) throw new FacetRepositoryError('FACET_MEDIA_NATIVE_UNAVAILABLE');
    const port = this.options.createThumbnailPort({ repository: this, runtimeEpoch, lookup, onDimensions });
    // Handed out as it is (a coordinator is a class); revocation closes it, and closing twice is harmless.
    this.registerSessionCloser(() => port.close());
    return port;
  }

  absolute(relative: string): string {
    const path = relative.replace(/\\/g, '/');
    const refused =
      path === '' ||
      path.includes('\0') ||
      path.startsWith('/') ||
      /^[A-Za-z]:/.test(path) ||
      path.split('/').some((part) => part === '..' || part === '.' || part === '');
    if (refused) throw new FacetRepositoryError('FACET_PATH_NOT_VAULT_RELATIVE', `Varaz path must be Vault-relative: ${relative}`);
    return `${this.root}/${path}`;
  }

  nowIso(): string {
    return this.now().toISOString();
  }

  async vaultAuthoritySession(signal?: AbortSignal): Promise<string> {
    if (signal?.aborted) throw cancelled();
    if (this.revoking) await this.revoking;
    if (signal?.aborted) throw cancelled();
    if (this.sessionId !== null) return this.sessionId;
    if (!this.opening) {
      const opening = this.core.openVaultAuthority({ shellSelectedVaultRoot: this.root }).then(({ authoritySessionId }) => {
        this.sessionId = authoritySessionId;
        return authoritySessionId;
      });
      this.opening = opening;
      void opening.then(
        () => this.opening === opening && (this.opening = null),
        () => this.opening === opening && (this.opening = null),
      );
    }
    const id = await this.opening;
    if (signal?.aborted) throw cancelled();
    return id;
  }

  revokeVaultAuthority(): Promise<void> {
    if (this.revoking) return this.revoking;
    const revoking = (async () => {
      const closers = [...this.closers];
      this.closers.clear();
      await Promise.allSettled(closers.map((close) => close()));
      await this.metadataChain.catch(() => undefined);
      await this.opening?.catch(() => undefined);
      const held = this.sessionId;
      this.sessionId = null;
      this.assetIndex = null;
      if (held !== null) await this.core.revokeVaultAuthority();
    })();
    this.revoking = revoking;
    const clear = () => {
      if (this.revoking === revoking) this.revoking = null;
    };
    void revoking.then(clear, clear);
    return revoking;
  }

  /** Remembers a closer (a thumbnail coordinator's close) that revocation must await first. */
  registerSessionCloser(close: () => Promise<unknown>): () => void {
    this.closers.add(close);
    return () => this.closers.delete(close);
  }

  // Ids arrive from views, catalogs and local storage; one that is not an id never becomes a path.
  private recordPath(kind: 'asset' | 'run' | 'transaction', id: string): string {
    if (kind === 'asset' ? !isFacetAssetId(id) : !isFacetRunId(id)) throw new FacetRepositoryError(kind === 'asset' ? 'INVALID_ASSET_ID' : 'INVALID_RUN_ID');
    return this.absolute(facetRecordRelativePath(kind, id));
  }

  async readAsset(assetId: string): Promise<FacetAssetRecord> {
    return parseFacetAsset(await this.files.readText(this.recordPath('asset', assetId)));
  }

  async readRun(runId: string): Promise<FacetRunRecord> {
    return parseFacetRun(await this.files.readText(this.recordPath('run', runId)));
  }

  async runExists(runId: string): Promise<boolean> {
    return this.files.exists(this.recordPath('run', runId));
  }

  async readTransaction(runId: string): Promise<FacetTransactionRecord | null> {
    const path = this.recordPath('transaction', runId);
    if (!(await this.files.exists(path))) return null;
    return parseFacetTransaction(await this.files.readText(path));
  }

  async writeAsset(asset: FacetAssetRecord): Promise<FacetAssetRecord> {
    const record = validateFacetAsset(parseFacetAsset(writeFacetRecord(asset)));
    await this.writeRecord(facetRecordRelativePath('asset', record.asset_id), writeFacetRecord(record));
    this.assetIndex?.set(record.asset_id, record);
    return record;
  }

  /**
   * Many asset records in as few core calls as the batch bound allows, each written as
   * `writeAsset` writes it; one outcome per asset, in order. A record that fails (its own
   * validation or its write) is its own outcome and never stops the others, so discovery can
   * count it as one failed file. Only a failure of the whole call (no session, a refused batch)
   * rejects.
   */
  async writeAssets(assets: readonly FacetAssetRecord[]): Promise<FacetRecordWriteOutcome[]> {
    const outcomes: FacetRecordWriteOutcome[] = new Array(assets.length);
    const pending: { at: number; record: FacetAssetRecord; text: string }[] = [];
    assets.forEach((asset, at) => {
      try {
        const record = validateFacetAsset(parseFacetAsset(writeFacetRecord(asset)));
        pending.push({ at, record, text: writeFacetRecord(record) });
      } catch (error) {
        outcomes[at] = { ok: false, error };
      }
    });
    if (pending.length > 0) await this.vaultAuthoritySession();
    for (let start = 0; start < pending.length; start += FACET_RECORD_BATCH_LIMIT) {
      const slice = pending.slice(start, start + FACET_RECORD_BATCH_LIMIT);
      const answers = await this.core.atomicReplaceTextBatch({
        records: slice.map((item) => ({ vaultRelativePath: facetRecordRelativePath('asset', item.record.asset_id), utf8Contents: item.text })),
      });
      slice.forEach((item, offset) => {
        const answer = answers[offset]!;
        outcomes[item.at] = answer;
        if (answer.ok) this.assetIndex?.set(item.record.asset_id, item.record);
      });
    }
    return outcomes;
  }

  async writeRun(run: FacetRunRecord): Promise<FacetRunRecord> {
    const record = validateFacetRun(parseFacetRun(writeFacetRecord(run)));
    await this.writeRecord(facetRecordRelativePath('run', record.run_id), writeFacetRecord(record));
    return record;
  }

  async writeTransaction(transaction: FacetTransactionRecord): Promise<FacetTransactionRecord> {
    const record = validateFacetTransaction(parseFacetTransaction(writeFacetRecord(transaction)));
    await this.writeRecord(facetRecordRelativePath('transaction', record.run_id), writeFacetRecord(record));
    return record;
  }

  /** The core's cancellable hash under the repository's session, for discovery and watch reconciliation. */
  async sha256FileCancellable(request: {
    vaultRelativePath: string;
    requestId: string;
    expectedObservation: FacetFileObservation;
    signal?: AbortSignal;
  }): Promise<FacetCancellableSha256Answer> {
    await this.vaultAuthoritySession(request.signal);
    return this.core.sha256FileCancellable(request);
  }

  /**
   * An image's stored pixel size from its header, for a record made before any thumbnail: the
   * library then lays its tile out in its true shape and renders it once, at its final size. It
   * is the size the first thumbnail would report for its source. Null for other media, when the
   * port cannot probe, and when the probe fails: the first thumbnail then reports it, as it
   * always did.
   */
  async probeImageSize(vaultRelativePath: string, mimeType: string, signal?: AbortSignal): Promise<{ width: number; height: number } | null> {
    if (!mimeType.startsWith('image/') || this.core.mediaProbe === undefined) return null;
    try {
      await this.vaultAuthoritySession(signal);
      const { width, height } = await this.core.mediaProbe({ vaultRelativePath, mimeType, requestId: this.requestId('shape') });
      const positive = (value: number | null): value is number => typeof value === 'number' && Number.isSafeInteger(value) && value > 0;
      return positive(width) && positive(height) ? { width, height } : null;
    } catch {
      return null;
    }
  }

  async writeRecord(vaultRelativePath: string, utf8Contents: string): Promise<void> {
    await this.vaultAuthoritySession();
    await this.core.atomicReplaceText({ vaultRelativePath, utf8Contents });
  }

  /**
   * Metadata refreshes (dimensions learnt from a thumbnail) go down one serial chain that never
   * opens a session itself: after a revocation they are dropped rather than reopening the vault.
   */
  queueAssetMetadataWrite(asset: FacetAssetRecord): Promise<void> {
    const link = this.metadataChain.then(async () => {
      const text = writeFacetRecord(validateFacetAsset(asset));
      await this.core.atomicReplaceText({ vaultRelativePath: facetRecordRelativePath('asset', asset.asset_id), utf8Contents: text });
      this.assetIndex?.set(asset.asset_id, asset);
    });
    this.metadataChain = link.catch(() => undefined);
    return link.catch((error: unknown) => {
      if (String(error instanceof Error ? error.message : error).includes('FACET_VAULT_AUTHORITY_UNAVAILABLE')) return;
      throw error;
    });
  }

  /**
   * Every readable asset record. One record that cannot be read (synced half-way from another
   * device, written by a newer version) is left out and counted instead of stopping every
   * discovery, import and recall of the vault with it.
   */
  async listAssetRecords(): Promise<FacetAssetListing> {
    const assets: FacetAssetRecord[] = [];
    const unreadable: string[] = [];
    for (const path of await this.recordFiles('asset')) {
      try {
        assets.push(parseFacetAsset(await this.files.readText(path)));
      } catch {
        unreadable.push(path.slice(this.root.length + 1));
      }
    }
    if (unreadable.length > 0) this.log(`[FacetVaultRepository] skipped ${unreadable.length} unreadable asset record(s)`);
    assets.sort((left, right) => left.asset_id.localeCompare(right.asset_id));
    this.assetIndex = new Map(assets.map((asset) => [asset.asset_id, asset]));
    return { assets, unreadable };
  }

  async listAssets(): Promise<FacetAssetRecord[]> {
    return (await this.listAssetRecords()).assets;
  }

  async listRuns(): Promise<FacetRunRecord[]> {
    const runs: FacetRunRecord[] = [];
    for (const path of await this.recordFiles('run')) runs.push(parseFacetRun(await this.files.readText(path)));
    return runs.sort((left, right) => left.run_id.localeCompare(right.run_id));
  }

  private async recordFiles(kind: 'asset' | 'run'): Promise<string[]> {
    return (await this.files.listFiles(this.absolute(facetRecordFolder(kind)))).filter((path) => path.endsWith('.md'));
  }

  async findDiscoverableByFingerprint(fingerprint: string): Promise<FacetAssetRecord | null> {
    const { assets } = await this.listAssetRecords();
    const byPath = [...assets].sort((left, right) => (left.asset_id < right.asset_id ? -1 : left.asset_id > right.asset_id ? 1 : 0));
    return byPath.find((asset) => asset.origin !== 'generated' && asset.content.fingerprint === fingerprint) ?? null;
  }

  async discover(request: FacetDiscoverRequest): Promise<FacetDiscoverResult> {
    await this.vaultAuthoritySession();
    const observation = await this.core.observeFile({ vaultRelativePath: request.vaultRelativePath });
    const hash = await this.core.sha256FileCancellable({
      vaultRelativePath: request.vaultRelativePath,
      requestId: this.requestId('resolve'),
      expectedObservation: observation,
    });
    const fingerprint = `sha256:${hash.sha256}`;
    const time = request.observedAt ?? this.nowIso();
    const refreshed = (asset: FacetAssetRecord): FacetAssetRecord => {
      const technical = { ...asset.technical };
      if (request.width !== undefined && request.width !== null) technical.width = request.width;
      if (request.height !== undefined && request.height !== null) technical.height = request.height;
      if (request.durationSeconds !== undefined && request.durationSeconds !== null) technical.duration_seconds = request.durationSeconds;
      return {
        ...asset,
        location: { ...asset.location, vault_relative_path: request.vaultRelativePath, status: 'available', observed_at: time },
        technical,
        updated_at: this.nowIso(),
      };
    };
    return this.underPathClaim(request.vaultRelativePath, () => this.discoverHashed(request, fingerprint, hash.byteLength, time, refreshed));
  }

  /**
   * The record of a file the watcher found at its path with these bytes: one already written
   * there (by an import that met the same file, say), or `candidate`, written now.
   */
  async claimDiscovered(candidate: FacetAssetRecord): Promise<FacetAssetRecord> {
    const path = candidate.location.vault_relative_path;
    return this.underPathClaim(path, async () => {
      const assets = this.assetIndex ? [...this.assetIndex.values()] : (await this.listAssetRecords()).assets;
      const here = assets.find(
        (asset) =>
          asset.location.vault_relative_path === path && asset.location.status === 'available' && asset.content.fingerprint === candidate.content.fingerprint,
      );
      return here ?? this.writeAsset(candidate);
    });
  }

  // Finding a path's record and writing one when there is none run one at a time per path: the
  // watcher and an import that both meet a new file would otherwise each write an asset for it.
  private readonly pathClaims = new Map<string, Promise<unknown>>();

  private underPathClaim<T>(path: string, work: () => Promise<T>): Promise<T> {
    const run = (this.pathClaims.get(path) ?? Promise.resolve()).catch(() => undefined).then(work);
    const settled = run.catch(() => undefined);
    this.pathClaims.set(path, settled);
    void settled.then(() => {
      if (this.pathClaims.get(path) === settled) this.pathClaims.delete(path);
    });
    return run;
  }

  private async discoverHashed(
    request: FacetDiscoverRequest,
    fingerprint: string,
    byteLength: number,
    time: string,
    refreshed: (asset: FacetAssetRecord) => FacetAssetRecord,
  ): Promise<FacetDiscoverResult> {
    const assets = this.assetIndex ? [...this.assetIndex.values()] : (await this.listAssetRecords()).assets;
    const here = assets.find((asset) => asset.location.vault_relative_path === request.vaultRelativePath && asset.content.fingerprint === fingerprint);
    if (here) return { asset: await this.writeAsset(refreshed(here)), deduplicated: true };
    // Generated assets keep their place: a copy of one elsewhere is a new discovered asset.
    const moved = assets
      .filter((asset) => asset.origin !== 'generated' && asset.content.fingerprint === fingerprint)
      .reduce<FacetAssetRecord | null>((first, asset) => (first === null || asset.asset_id.localeCompare(first.asset_id) < 0 ? asset : first), null);
    if (moved) return { asset: await this.writeAsset(refreshed(moved)), deduplicated: true };
    const technical: FacetAssetRecord['technical'] = { width: request.width ?? null, height: request.height ?? null };
    if (request.durationSeconds !== undefined && request.durationSeconds !== null) technical.duration_seconds = request.durationSeconds;
    const asset = await this.writeAsset({
      schema: 'quorvantis.facet.asset',
      schema_version: '0.1',
      asset_id: createFacetId('asset'),
      media_type: request.mediaType ?? mediaTypeForMime(request.mimeType),
      origin: request.origin ?? 'discovered',
      content: { fingerprint, byte_length: byteLength, mime_type: request.mimeType },
      location: { kind: 'vault_file', vault_relative_path: request.vaultRelativePath, status: 'available', observed_at: time },
      technical,
      lineage: { produced_by_run_id: null },
      created_at: time,
      updated_at: time,
    });
    return { asset, deduplicated: false };
  }

  async resolveReferenceWire(assetId: string): Promise<FacetReferenceWire> {
    const asset = await this.readAsset(assetId);
    if (asset.location.status !== 'available') throw new FacetRepositoryError(`REFERENCE_${asset.location.status.toUpperCase()}`);
    if (!reference_mime_types.includes(asset.content.mime_type)) throw new FacetRepositoryError('UNSUPPORTED_REFERENCE_MIME');
    // A reference is sent to the remote service: nothing from a private folder may leave the device.
    if (this.isPrivatePath(asset.location.vault_relative_path)) throw new FacetRepositoryError('REFERENCE_PRIVATE');
    await this.vaultAuthoritySession();
    const path = asset.location.vault_relative_path;
    const observation = await this.core.observeFile({ vaultRelativePath: path });
    const hash = await this.core.sha256FileCancellable({
      vaultRelativePath: path,
      requestId: this.requestId('reference'),
      expectedObservation: observation,
    });
    if (`sha256:${hash.sha256}` !== asset.content.fingerprint || hash.byteLength !== asset.content.byte_length)
      throw new FacetRepositoryError('REFERENCE_CONTENT_CHANGED');
    if (hash.byteLength > REFERENCE_IMPORT_LIMIT) throw new FacetRepositoryError('REFERENCE_TOO_LARGE');
    const bytes = await this.files.readBytes(this.absolute(path));
    if (bytes.length !== hash.byteLength) throw new FacetRepositoryError('REFERENCE_CONTENT_CHANGED');
    return {
      asset_id: asset.asset_id,
      content_fingerprint: asset.content.fingerprint,
      filename: path.split('/').pop() ?? path,
      mime_type: asset.content.mime_type,
      data_base64: bytesToBase64(bytes),
    };
  }

  /**
   * Pages the stored catalog into the library: each slice's records read four at a time, those
   * not available left out, unreadable ones counted and skipped. The reader session is always
   * aborted at the end.
   */
  async readCatalogSnapshot(request: FacetCatalogSnapshotRequest): Promise<FacetCatalogSnapshotResult> {
    const { limit, signal } = request;
    if (!Number.isInteger(limit) || limit < 1 || limit > 120) throw new FacetRepositoryError('FACET_CATALOG_INVALID_SNAPSHOT_LIMIT');
    if (!this.openCatalogReader) throw new FacetRepositoryError('FACET_CATALOG_NATIVE_FAILURE');
    const sessionId = await this.vaultAuthoritySession(signal);
    const reader = await this.openCatalogReader(request.index, { vaultAuthoritySessionId: sessionId, runtimeEpoch: request.runtimeEpoch, access: 'reader' });
    const check = () => {
      if (signal?.aborted) throw cancelled();
    };
    try {
      if (reader.entryCount === 0) {
        request.onPage({ assets: [], entries: [], failureCount: 0, done: true });
        return { entryCount: 0, assetCount: 0, failureCount: 0, complete: true };
      }
      if (reader.initialCursor === null) return { entryCount: reader.entryCount, assetCount: 0, failureCount: 0, complete: false };
      let cursor: string | null = reader.initialCursor;
      let assetCount = 0;
      let failureCount = 0;
      while (cursor !== null) {
        check();
        const batch = await reader.readBatch(cursor);
        cursor = batch.done ? null : batch.nextCursor;
        const slices = Math.max(1, Math.ceil(batch.entries.length / limit));
        for (let slice_idx = 0; slice_idx < slices; slice_idx += 1) {
          check();
          const slice = batch.entries.slice(slice_idx * limit, (slice_idx + 1) * limit);
          const read: (FacetAssetRecord | null)[] = new Array(slice.length).fill(null);
          let next = 0;
          const worker = async () => {
            while (next < slice.length) {
              const at = next++;
              check();
              try {
                read[at] = await this.readAsset((slice[at] as FacetCatalogEntryFace).assetId);
              } catch {
                failureCount += 1;
              }
            }
          };
          await Promise.all([worker(), worker(), worker(), worker()]);
          const assets: FacetAssetRecord[] = [];
          const entries: FacetCatalogEntryFace[] = [];
          read.forEach((asset, at) => {
            if (asset?.location.status !== 'available') return;
            assets.push(asset);
            entries.push(slice[at] as FacetCatalogEntryFace);
          });
          assetCount += assets.length;
          request.onPage({ assets, entries, failureCount, done: cursor === null && slice_idx === slices - 1 });
        }
      }
      return { entryCount: reader.entryCount, assetCount, failureCount, complete: true };
    } finally {
      await reader.abort().catch(() => undefined);
    }
  }

  viewerVideoPort(runtimeEpoch: string, lookup: (assetId: string) => Promise<FacetAssetRecord | null> | FacetAssetRecord | null): FacetViewerVideoPort {
    const cancelledRequests = new Set<string>();
    const released = new Set<string>();
    const core = this.core;
    const session = () => this.sessionId;
    const keep = (text: string) => text.replace(/[^A-Za-z0-9_-]/g, '');
    return {
      acquire: async ({ assetId, componentRequestToken }) => {
        this.videoSequence += 1;
        const requestId = `facetvideo${keep(runtimeEpoch)}${this.videoSequence.toString(36)}${keep(componentRequestToken.slice(0, 32))}`.slice(0, 150);
        const { mediaViewerVideo, mediaCancel, mediaThumbnailRelease } = core;
        if (!mediaViewerVideo || !mediaCancel || !mediaThumbnailRelease) throw new FacetRepositoryError('FACET_MEDIA_NATIVE_UNAVAILABLE');
        const asset = await lookup(assetId);
        if (!asset || asset.media_type !== 'video' || asset.location.status !== 'available') throw new FacetRepositoryError('FACET_MEDIA_ASSET_UNAVAILABLE');
        const authoritySessionId = await this.vaultAuthoritySession();
        const vaultRelativePath = asset.location.vault_relative_path;
        const expectedObservation = await core.observeFile({ vaultRelativePath });
        if (cancelledRequests.has(requestId)) {
          await mediaCancel.call(core, { authoritySessionId, requestId }).catch(() => undefined);
          throw cancelled();
        }
        const lease = await mediaViewerVideo.call(core, {
          authoritySessionId,
          runtimeEpoch,
          assetId,
          vaultRelativePath,
          verifiedFingerprint: asset.content.fingerprint,
          expectedObservation,
          mimeType: asset.content.mime_type,
          requestId,
        });
        if (cancelledRequests.has(requestId)) {
          released.add(lease.leaseId);
          await mediaThumbnailRelease.call(core, { authoritySessionId, leaseId: lease.leaseId }).catch(() => undefined);
          throw cancelled();
        }
        return lease;
      },
      cancel: (requestId) => {
        cancelledRequests.add(requestId);
        const authoritySessionId = session();
        if (authoritySessionId !== null) void core.mediaCancel?.({ authoritySessionId, requestId }).catch(() => undefined);
      },
      release: (leaseId) => {
        const authoritySessionId = session();
        if (released.has(leaseId) || authoritySessionId === null) return;
        released.add(leaseId);
        void core.mediaThumbnailRelease?.({ authoritySessionId, leaseId }).catch(() => undefined);
      },
    };
  }
}
