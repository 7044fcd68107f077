// One media-engine runtime per open vault. It keeps the in-memory projection of the catalog
// that the library shows, runs the snapshot read and discovery scans its consumers ask for,
// keeps the catalog current from file-watch changes, and hands out the session's thumbnail
// and video ports. Everything it learns is published as runtime events to the bridge.

import { holdForegroundWork, shellFS } from '../../shell';
import {
  catalogEntryFor,
  commitFacetCatalogDelta,
  discoveredAsset,
  emptyCatalogPerformance,
  FacetCatalogService,
  isExcludedFromDiscovery,
  mediaTypeForPath,
  mimeTypeForMediaPath,
  nativeFacetCatalogPlatform,
  NativeFacetCatalogIndexPort,
  observationReusable,
  splitWatcherDeltaOperations,
  vaultRelativeUnder,
  watcherFailureCode,
  type FacetCatalogAsset,
  type FacetCatalogDeltaOperation,
  type FacetCatalogEvent,
  type FacetCatalogIndexEntry,
  type FacetCatalogPerformance,
  type FacetCatalogPlatform,
  type FacetWatchBatch,
  type FacetWatchChange,
} from '../catalog';
import {
  FacetCreateService,
  FacetOperationError,
  FacetResumeError,
  HttpFacetTaskTransport,
  LocalStorageFacetPendingRunStore,
  facetEnvelope,
  normalizeFacetError,
  type FacetPendingRunStore,
  type FacetTaskTransport,
} from '../create';
import {
  FacetAssetActions,
  FacetAssetResolver,
  FacetImportService,
  FacetRecallService,
  NativeFacetAssetActionPort,
  NativeFacetImportPort,
  createFacetPageRecallPort,
  type FacetAssetActionPort,
  type FacetImportPhase,
  type FacetImportPortFace,
  type FacetImportResult,
  type FacetImportTarget,
  type FacetRecallAvailability,
  type FacetRecallPort,
} from '../intake';
import { NativeFacetCorePort, NativeFacetFilePort } from '../ports';
import { FACET_GENERATED_FOLDER, isFacetErrorEnvelope, type FacetAssetRecord, type FacetRunRecord } from '../records';
import { FacetVaultRepository, type FacetFilePortFace } from '../repository';
import { FacetSessionThumbnailCoordinator, facetErrorCode, opaqueChars, type FacetThumbnailPort } from '../thumbnails';
import { FacetTransactionCoordinator } from '../transactions';
import { FacetViewerVideoPort } from './FacetViewerVideoPort';

export const MAX_COALESCED_WATCHER_CHANGES = 512;

export interface FacetErrorEnvelope {
  readonly code: string;
  readonly message: string;
  readonly stage: string;
  readonly retryable: boolean;
}

/** The reference a create entry carries: an image asset of one of the three reference types. */
export interface FacetCreateReference {
  readonly assetId: string;
  readonly title: string;
  readonly mimeType: string;
  readonly contentFingerprint: string;
  readonly byteLength: number;
}

export type FacetCreateBack =
  { readonly surface: 'library'; readonly anchor?: string } | { readonly surface: 'viewer'; readonly assetId: string; readonly anchor: string };

/** Where a create view came from and returns to; a reference imported into a global create keeps its way back. */
export type FacetCreateEntry =
  | { readonly kind: 'global'; readonly back: FacetCreateBack; readonly reference: null }
  | { readonly kind: 'asset'; readonly back: FacetCreateBack; readonly reference: FacetCreateReference };

export const FACET_CANCELLABLE_RUN_STATUSES: readonly string[] = ['queued', 'running', 'cancel_requested'];
const reference_mime_types = ['image/png', 'image/jpeg', 'image/webp'];

export type FacetRuntimeEvent = { readonly epoch: number } & (
  | { readonly kind: 'catalog'; readonly delta: FacetCatalogEvent }
  | { readonly kind: 'run'; readonly run: FacetRunRecord }
  | { readonly kind: 'recall'; readonly result: { readonly availability: FacetRecallAvailability; readonly assetIds: readonly string[] } }
  | { readonly kind: 'lifecycle'; readonly source: 'boot' | 'foreground'; readonly status: 'ready' }
  | { readonly kind: 'error'; readonly source: 'boot' | 'foreground'; readonly error: FacetErrorEnvelope }
  | { readonly kind: 'invalidated' }
);

export interface FacetCatalogProjection {
  readonly generation: number;
  readonly discovering: boolean;
  readonly complete: boolean;
  readonly assets: readonly FacetCatalogAsset[];
  readonly discoveredCount: number;
  readonly bufferedCount: number;
  readonly skippedCount: number;
  readonly failureCount: number;
  readonly failureCode: string | null;
  readonly performance: FacetCatalogPerformance;
}

export interface FacetDiscoveryAnswer {
  readonly discoveredCount: number;
  readonly skippedCount: number;
  readonly failureCount: number;
  readonly cancelled: boolean;
}

export interface FacetDiscoveryLease {
  readonly leaseId: number;
  request(mode: 'join' | 'refresh'): Promise<FacetDiscoveryAnswer>;
  release(reason: string): void;
}

export interface FacetRuntimeSettings {
  readonly serverUrl?: string;
  readonly apiKey?: string;
}

export interface FacetRuntimeConfig {
  readonly vaultRoot: string;
  readonly epoch: number;
  readonly shell: 'desktop';
  readonly settings: FacetRuntimeSettings;
  readonly core?: NativeFacetCorePort;
  readonly files?: FacetFilePortFace;
  readonly repository?: FacetVaultRepository;
  readonly platform?: FacetCatalogPlatform;
  readonly index?: NativeFacetCatalogIndexPort;
  readonly transport?: FacetTaskTransport;
  readonly pending?: FacetPendingRunStore;
  readonly importPort?: FacetImportPortFace;
  readonly recallPort?: FacetRecallPort;
  readonly actionPort?: FacetAssetActionPort;
  /** Decodes a fetched result before it is committed; the page's image decoder by default. */
  readonly decodeImage?: (bytes: Uint8Array, mimeType: string) => Promise<void>;
  /** Media files below a vault-relative folder, vault-relative; used when a folder arrives. */
  readonly listFolderMedia?: (vaultRelativeFolder: string) => Promise<string[]>;
}

export class FacetRuntimeError extends Error {
  constructor(readonly code: string) {
    super(code);
  }
}

const gone_codes = /FACET_MEDIA_NOT_FOUND|VAULT_PATH_NOT_FOUND/;

function disposedError(): FacetRuntimeError {
  return new FacetRuntimeError('FACET_RUNTIME_DISPOSED');
}

export function facetRuntimeEpochText(epoch: number): string {
  return `facet_runtime_epoch_${epoch}`;
}

export class FacetRuntime {
  readonly epoch: number;
  readonly epochText: string;
  readonly vaultRoot: string;
  readonly settings: FacetRuntimeSettings;
  private readonly core: NativeFacetCorePort;
  readonly repository: FacetVaultRepository;
  private readonly index: NativeFacetCatalogIndexPort;
  private readonly catalog: FacetCatalogService;
  private readonly coordinator: FacetTransactionCoordinator;
  private readonly creation: FacetCreateService;
  private readonly recall: FacetRecallService;
  private readonly imports: FacetImportService;
  private readonly actions: FacetAssetActions;
  private readonly runEntries = new Map<string, FacetCreateEntry>();
  private submitting: FacetCreateEntry | null = null;
  private resuming = 0;
  private readonly listFolderMedia: (folder: string) => Promise<string[]>;
  private readonly listeners = new Set<(event: FacetRuntimeEvent) => void>();
  private disposed = false;
  private booted = false;
  private lifecycle: Promise<void> | null = null;

  // Projection.
  private generation = 0;
  private readonly assetsById = new Map<string, FacetCatalogAsset>();
  private order: string[] = [];
  private inOrder = new Set<string>();
  private readonly idByLocation = new Map<string, string>();
  private readonly locationById = new Map<string, string>();
  private readonly entryByLocation = new Map<string, FacetCatalogIndexEntry>();
  private complete = false;
  private counts = { discoveredCount: 0, bufferedCount: 0, skippedCount: 0, failureCount: 0 };
  private failureCode: string | null = null;
  private performance: FacetCatalogPerformance = emptyCatalogPerformance();
  private seenThisScan: Set<string> | null = null;

  // Discovery.
  private consumers = new Set<number>();
  private leaseCounter = 0;
  private snapshotLoaded = false;
  private snapshotRun: Promise<void> | null = null;
  private scanRun: Promise<FacetDiscoveryAnswer> | null = null;
  private scanAbort: AbortController | null = null;
  private snapshotAbort: AbortController | null = null;
  private cancellationReason = 'no_consumers';
  private cancellationRequestedAt: number | null = null;

  // Watching.
  private stopWatching: (() => void) | null = null;
  private watchSetup: Promise<void> | null = null;
  private watchUnavailable = false;
  private readonly coalesced = new Map<string, FacetWatchChange>();
  private overflow = false;
  private dirty = false;
  private degraded = false;
  private reconcileQueued = false;
  private reconcileRun: Promise<void> | null = null;
  private reconcileAbort: AbortController | null = null;

  // Media session.
  private thumbnailPort: FacetSessionThumbnailCoordinator | null = null;
  private videoPort: FacetViewerVideoPort | null = null;
  private revocation: Promise<void> | null = null;
  readonly surfaces = new FacetMediaSurfaces(this);

  constructor(config: FacetRuntimeConfig) {
    const root = config.vaultRoot.trim().replace(/\\/g, '/').replace(/\/+$/, '');
    if (root === '') throw new FacetRuntimeError('FACET_VAULT_REQUIRED');
    this.vaultRoot = root;
    this.epoch = config.epoch;
    this.epochText = facetRuntimeEpochText(config.epoch);
    this.settings = config.settings;
    this.core = config.core ?? new NativeFacetCorePort();
    this.repository = config.repository ?? new FacetVaultRepository(root, this.core, config.files ?? new NativeFacetFilePort());
    this.index = config.index ?? new NativeFacetCatalogIndexPort();
    const platform = config.platform ?? nativeFacetCatalogPlatform(this.core);
    this.catalog = new FacetCatalogService(this.repository, platform, this.index, this.epochText, root, (path) => this.repository.isPrivatePath(path));
    this.coordinator = new FacetTransactionCoordinator(this.repository);
    const settings = { serverUrl: config.settings.serverUrl ?? null, apiKey: config.settings.apiKey ?? null };
    this.creation = new FacetCreateService({
      transport: config.transport ?? new HttpFacetTaskTransport(settings),
      repository: this.repository,
      coordinator: this.coordinator,
      pending: config.pending ?? new LocalStorageFacetPendingRunStore(root),
      ...(config.decodeImage ? { decodeImage: config.decodeImage } : {}),
      onRun: (run) => this.acceptRunEvent(run),
    });
    const resolver = new FacetAssetResolver(this.repository);
    this.recall = new FacetRecallService(config.recallPort ?? createFacetPageRecallPort(settings, root), resolver);
    this.imports = new FacetImportService(root, config.importPort ?? new NativeFacetImportPort(), resolver);
    this.actions = new FacetAssetActions(this.repository, config.actionPort ?? new NativeFacetAssetActionPort());
    this.listFolderMedia =
      config.listFolderMedia ??
      (async (folder) =>
        (await shellFS.listFiles(`${root}/${folder}`, true)).map((path) => vaultRelativeUnder(root, path)).filter((path): path is string => path !== null));
  }

  get isDisposed(): boolean {
    return this.disposed;
  }

  subscribe(listener: (event: FacetRuntimeEvent) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private emit(event: Record<string, unknown> & { kind: FacetRuntimeEvent['kind'] }): void {
    const full = { ...event, epoch: this.epoch } as FacetRuntimeEvent;
    for (const listener of [...this.listeners]) listener(full);
  }

  private alive(): void {
    if (this.disposed) throw disposedError();
  }

  boot(): Promise<void> {
    this.alive();
    if (this.booted) return this.lifecycle ?? Promise.resolve();
    this.booted = true;
    return this.resumeLifecycle('boot');
  }

  foreground(): Promise<void> {
    this.alive();
    return this.resumeLifecycle('foreground');
  }

  private resumeLifecycle(source: 'boot' | 'foreground'): Promise<void> {
    this.lifecycle ??= (async () => {
      this.resuming += 1;
      try {
        const results = await this.creation.resumePending();
        if (this.disposed) return;
        for (const result of results) await this.afterRun(result.run);
        if (!this.disposed) this.emit({ kind: 'lifecycle', source, status: 'ready' });
      } finally {
        this.resuming -= 1;
      }
    })()
      .catch((error: unknown) => {
        if (this.disposed) return;
        const envelope =
          error instanceof FacetResumeError && error.envelopes[0]
            ? { ...error.envelopes[0], stage: 'lifecycle' }
            : normalizeFacetError(error, 'lifecycle', facetErrorCode(error, 'RECOVERY_REQUIRED'));
        this.emit({ kind: 'error', source, error: envelope });
      })
      .finally(() => {
        this.lifecycle = null;
      });
    return this.lifecycle;
  }

  getCatalogProjection(): FacetCatalogProjection {
    return {
      generation: this.generation,
      discovering: this.scanRun !== null || this.snapshotRun !== null,
      complete: this.complete,
      assets: this.order.map((id) => this.assetsById.get(id)).filter((asset): asset is FacetCatalogAsset => asset !== undefined),
      ...this.counts,
      failureCode: this.failureCode,
      performance: this.performance,
    };
  }

  readAsset(assetId: string): Promise<FacetCatalogAsset> {
    this.alive();
    const projected = this.assetsById.get(assetId);
    return projected ? Promise.resolve(projected) : (this.repository.readAsset(assetId) as Promise<unknown> as Promise<FacetCatalogAsset>);
  }

  projectedAsset(assetId: string): FacetCatalogAsset | null {
    return this.assetsById.get(assetId) ?? null;
  }

  // ---- Discovery ----

  acquireDiscoveryLease(): FacetDiscoveryLease {
    this.alive();
    const leaseId = ++this.leaseCounter;
    this.consumers.add(leaseId);
    void this.ensureWatching();
    let released = false;
    return {
      leaseId,
      request: (mode) => this.requestDiscovery(mode),
      release: (reason) => {
        if (released) return;
        released = true;
        this.consumers.delete(leaseId);
        queueMicrotask(() => {
          if (this.disposed || this.consumers.size > 0) return;
          this.stopWatch();
          this.reconcileAbort?.abort();
          if (this.scanRun || this.snapshotRun) {
            this.cancellationReason = reason;
            this.cancellationRequestedAt = Date.now();
            this.scanAbort?.abort();
            this.snapshotAbort?.abort();
          }
        });
      },
    };
  }

  private answerCounts(cancelled = false): FacetDiscoveryAnswer {
    return { discoveredCount: this.counts.discoveredCount, skippedCount: this.counts.skippedCount, failureCount: this.counts.failureCount, cancelled };
  }

  async requestDiscovery(mode: 'join' | 'refresh'): Promise<FacetDiscoveryAnswer> {
    this.alive();
    if (mode === 'refresh') {
      this.degraded = false;
      this.overflow = false;
      this.coalesced.clear();
      this.dirty = false;
    }
    if (mode === 'join' && !this.snapshotLoaded && !this.scanRun) {
      const before = this.getCatalogProjection();
      await this.readSnapshot();
      this.alive();
      const projection = this.getCatalogProjection();
      if (this.complete && projection.assets.length > 0 && before.generation !== projection.generation) {
        this.acceptDelta({
          kind: 'identity_complete',
          generation: this.generation,
          discoveredCount: projection.assets.length,
          skippedCount: 0,
          failureCount: this.counts.failureCount,
        });
        return this.answerCounts();
      }
      return this.startScan();
    }
    if (mode === 'join' && this.complete && !this.scanRun) return this.answerCounts();
    if (this.scanRun) {
      if (mode === 'refresh' && !this.scanAbort?.signal.aborted) {
        this.cancellationReason = 'replaced';
        this.cancellationRequestedAt = Date.now();
        this.scanAbort?.abort();
      }
      if (this.scanAbort?.signal.aborted) {
        await this.scanRun.catch(() => undefined);
        this.alive();
        if (this.consumers.size === 0) return this.answerCounts(true);
        return mode === 'refresh' ? this.restart() : this.startScan();
      }
      return this.scanRun;
    }
    return mode === 'refresh' ? this.restart() : this.startScan();
  }

  private async restart(): Promise<FacetDiscoveryAnswer> {
    this.thumbnailPort = null;
    this.videoPort = null;
    await this.revokeSession().catch(() => undefined);
    this.alive();
    void this.ensureWatching();
    if (this.consumers.size === 0) return this.answerCounts(true);
    return this.startScan();
  }

  private readSnapshot(): Promise<void> {
    this.snapshotRun ??= (async () => {
      const generation = ++this.generation;
      const abort = new AbortController();
      this.snapshotAbort = abort;
      const release = holdForegroundWork();
      try {
        const answer = await this.catalog.hydrateSnapshot({ generation, signal: abort.signal, onDelta: (delta) => this.acceptDelta(delta) });
        this.snapshotLoaded = true;
        if (answer.complete && answer.entryCount > 0) this.complete = true;
      } finally {
        this.snapshotAbort = null;
        release();
      }
    })().finally(() => {
      this.snapshotRun = null;
    });
    return this.snapshotRun;
  }

  private startScan(): Promise<FacetDiscoveryAnswer> {
    this.scanRun ??= (async () => {
      const generation = ++this.generation;
      const abort = new AbortController();
      this.scanAbort = abort;
      this.cancellationReason = 'no_consumers';
      this.cancellationRequestedAt = null;
      this.complete = false;
      // Discovery runs while the library is open and waiting for it: background passes wait.
      const release = holdForegroundWork();
      try {
        const answer = await this.catalog.scan({
          generation,
          signal: abort.signal,
          onDelta: (delta) => this.acceptDelta(delta),
          cancellationReason: () => this.cancellationReason,
          cancellationRequestedAt: () => this.cancellationRequestedAt,
        });
        return { discoveredCount: answer.discoveredCount, skippedCount: answer.skippedCount, failureCount: answer.failureCount, cancelled: answer.cancelled };
      } finally {
        this.scanAbort = null;
        release();
      }
    })().finally(() => {
      this.scanRun = null;
      if (this.coalesced.size > 0 || this.dirty) this.queueReconcile();
    });
    return this.scanRun;
  }

  // ---- Projection ----

  private acceptDelta(delta: FacetCatalogEvent): void {
    if (this.disposed || delta.generation !== this.generation) return;
    switch (delta.kind) {
      case 'scan_started':
        this.counts = { discoveredCount: 0, bufferedCount: 0, skippedCount: 0, failureCount: 0 };
        this.failureCode = this.watchUnavailable ? 'FACET_CATALOG_WATCH_UNAVAILABLE' : null;
        this.performance = emptyCatalogPerformance();
        this.seenThisScan = new Set();
        break;
      case 'snapshot_loaded':
        this.counts = { ...this.counts, failureCount: delta.failureCount, discoveredCount: this.counts.discoveredCount + delta.assets.length };
        this.project(delta.assets, delta.entries);
        break;
      case 'progress':
        this.counts = {
          discoveredCount: delta.discoveredCount,
          bufferedCount: delta.bufferedCount,
          skippedCount: delta.skippedCount,
          failureCount: delta.failureCount,
        };
        break;
      case 'assets_added':
        for (const asset of delta.assets) this.seenThisScan?.add(asset.asset_id);
        this.project(delta.assets, delta.entries);
        break;
      case 'assets_removed':
        for (const id of delta.assetIds) this.dropLookups(id);
        break;
      case 'failure':
        if (!this.watchUnavailable || delta.code === 'FACET_CATALOG_WATCH_UNAVAILABLE') this.failureCode = delta.code;
        break;
      case 'performance':
        this.performance = delta.metrics;
        break;
      case 'identity_complete':
        if (this.seenThisScan && delta.failureCount === 0) {
          const seen = this.seenThisScan;
          for (const id of [...this.assetsById.keys()]) if (!seen.has(id)) this.dropLookups(id);
          this.order = this.order.filter((id) => seen.has(id));
          this.inOrder = new Set(this.order);
        }
        this.seenThisScan = null;
        this.complete = true;
        this.counts = { discoveredCount: delta.discoveredCount, bufferedCount: 0, skippedCount: delta.skippedCount, failureCount: delta.failureCount };
        break;
      case 'scan_cancelled':
        this.complete = false;
        break;
    }
    this.emit({ kind: 'catalog', delta });
  }

  private dropLookups(assetId: string): void {
    const location = this.locationById.get(assetId);
    this.assetsById.delete(assetId);
    this.locationById.delete(assetId);
    if (location !== undefined) {
      if (this.idByLocation.get(location) === assetId) this.idByLocation.delete(location);
      this.entryByLocation.delete(location);
    }
  }

  private project(assets: readonly FacetCatalogAsset[], entries: readonly FacetCatalogIndexEntry[]): void {
    const entryById = new Map(entries.map((entry) => [entry.assetId, entry]));
    for (const asset of assets) {
      const id = asset.asset_id;
      const path = asset.location.vault_relative_path;
      // No index may show what lies in a private folder, the library least of all.
      if (mediaTypeForPath(path) === null || this.repository.isPrivatePath(path)) {
        this.dropLookups(id);
        continue;
      }
      const previous = this.locationById.get(id);
      if (previous !== undefined && previous !== path) {
        this.idByLocation.delete(previous);
        this.entryByLocation.delete(previous);
      }
      if (!this.inOrder.has(id)) {
        this.inOrder.add(id);
        this.order.push(id);
      }
      this.assetsById.set(id, asset);
      this.locationById.set(id, path);
      this.idByLocation.set(path, id);
      const entry = entryById.get(id);
      if (entry) this.entryByLocation.set(path, entry);
    }
  }

  // ---- Watching ----

  private ensureWatching(): Promise<void> {
    if (this.stopWatching || this.disposed) return Promise.resolve();
    this.watchSetup ??= this.catalog
      .watchVaultChanges((batch) => this.acceptWatchBatch(batch))
      .then((stop) => {
        if (this.disposed || this.consumers.size === 0) {
          stop?.();
          return;
        }
        if (stop === null) {
          this.watchUnavailable = true;
          this.acceptDelta({ kind: 'failure', generation: this.generation, code: 'FACET_CATALOG_WATCH_UNAVAILABLE' });
          return;
        }
        this.stopWatching = stop;
        if (this.watchUnavailable) {
          this.watchUnavailable = false;
          if (this.failureCode === 'FACET_CATALOG_WATCH_UNAVAILABLE') this.failureCode = null;
          if (this.complete)
            this.acceptDelta({
              kind: 'identity_complete',
              generation: this.generation,
              discoveredCount: this.counts.discoveredCount,
              skippedCount: this.counts.skippedCount,
              failureCount: this.counts.failureCount,
            });
        }
      })
      .finally(() => {
        this.watchSetup = null;
      });
    return this.watchSetup;
  }

  private stopWatch(): void {
    this.stopWatching?.();
    this.stopWatching = null;
  }

  /** Stores the batch's changes, latest per path; more than 512 distinct paths overflow. */
  acceptWatchBatch(batch: FacetWatchBatch): void {
    if (this.disposed || this.degraded) return;
    if (batch.overflow) this.overflow = true;
    for (const change of batch.changes) {
      const key = change.kind.startsWith('folder_') ? `${change.kind}\u0000${change.vaultRelativePath}` : change.vaultRelativePath;
      if (!this.coalesced.has(key) && this.coalesced.size >= MAX_COALESCED_WATCHER_CHANGES) {
        this.overflow = true;
        break;
      }
      this.coalesced.set(key, change);
    }
    if (this.snapshotRun || this.scanRun || this.reconcileRun) this.dirty = true;
    else this.queueReconcile();
  }

  private queueReconcile(): void {
    if (this.reconcileQueued) return;
    this.reconcileQueued = true;
    queueMicrotask(() => {
      this.reconcileQueued = false;
      if (this.disposed || this.consumers.size === 0 || this.scanRun || this.snapshotRun || this.reconcileRun) return;
      this.dirty = false;
      this.reconcileRun = this.reconcile().finally(() => {
        this.reconcileRun = null;
        if (this.coalesced.size > 0 || this.dirty || this.overflow) this.queueReconcile();
      });
    });
  }

  private latchDegraded(code: string): void {
    this.degraded = true;
    this.overflow = false;
    this.dirty = false;
    this.coalesced.clear();
    this.failureCode = code;
    this.acceptDelta({ kind: 'failure', generation: this.generation, code });
  }

  /** The changes of folders, turned into changes of the files below them. */
  private async expandFolders(changes: FacetWatchChange[]): Promise<FacetWatchChange[]> {
    const files = new Map<string, FacetWatchChange>();
    for (const change of changes) {
      if (change.kind === 'folder_removed') {
        const prefix = `${change.vaultRelativePath}/`;
        for (const location of this.idByLocation.keys())
          if (location.startsWith(prefix) && !files.has(location)) files.set(location, { vaultRelativePath: location, kind: 'revalidate' });
      } else if (change.kind === 'folder_added') {
        const found = await this.listFolderMedia(change.vaultRelativePath).catch(() => []);
        for (const path of found)
          if (mediaTypeForPath(path) !== null && !isExcludedFromDiscovery(path)) files.set(path, { vaultRelativePath: path, kind: 'upsert_candidate' });
      } else files.set(change.vaultRelativePath, change);
    }
    return [...files.values()].sort((a, b) => a.vaultRelativePath.localeCompare(b.vaultRelativePath));
  }

  private async reconcile(): Promise<void> {
    if (this.overflow) {
      this.latchDegraded('FACET_CATALOG_DIRTY_OVERFLOW');
      return;
    }
    const taken = [...this.coalesced.values()];
    this.coalesced.clear();
    if (taken.length === 0 || this.consumers.size === 0 || this.degraded) return;
    const abort = new AbortController();
    this.reconcileAbort = abort;
    const check = () => {
      if (abort.signal.aborted || this.disposed || this.consumers.size === 0) throw new FacetRuntimeError('FACET_MEDIA_CANCELLED');
    };
    let sessionId: string;
    try {
      sessionId = await this.repository.vaultAuthoritySession(abort.signal);
    } catch {
      if (!this.disposed) this.latchDegraded('FACET_CATALOG_RECONCILE_AUTHORITY_FAILED');
      return;
    }
    const operations: FacetCatalogDeltaOperation[] = [];
    const added: FacetCatalogAsset[] = [];
    const addedEntries: FacetCatalogIndexEntry[] = [];
    const removed: string[] = [];
    const tombstone = (path: string): boolean => {
      const id = this.idByLocation.get(path);
      const entry = this.entryByLocation.get(path);
      if (id === undefined || !entry) return false;
      operations.push({ kind: 'tombstone', key: entry.key });
      removed.push(id);
      return true;
    };
    try {
      const changes = await this.expandFolders(taken);
      for (const change of changes) {
        check();
        const path = change.vaultRelativePath;
        const mimeType = mimeTypeForMediaPath(path);
        if (mimeType === null) continue;
        // A generation in progress commits its own file and registers it when it has its record.
        if (change.kind !== 'remove' && this.generationInProgress() && path.startsWith(`${FACET_GENERATED_FOLDER}/`) && !this.idByLocation.has(path)) continue;
        if (change.kind === 'remove') {
          tombstone(path);
          continue;
        }
        if (this.repository.isPrivatePath(path)) {
          tombstone(path);
          continue;
        }
        try {
          let observation;
          try {
            observation = await this.core.observeFile({ vaultRelativePath: path });
          } catch (error) {
            // A file that is no longer there leaves the catalog, whatever the event said.
            if (gone_codes.test(String((error as Error)?.message ?? error))) {
              tombstone(path);
              continue;
            }
            throw error;
          }
          check();
          const existingId = this.idByLocation.get(path);
          const existing = existingId === undefined ? undefined : this.assetsById.get(existingId);
          const entry = this.entryByLocation.get(path);
          if (existing && entry && observationReusable(entry.observation, observation)) continue;
          const requestId = opaqueChars(`facetwatch${this.epochText}${operations.length}${Date.now()}`);
          const hashed = await this.repository.sha256FileCancellable({
            vaultRelativePath: path,
            requestId,
            expectedObservation: observation,
            signal: abort.signal,
          });
          check();
          const fingerprint = `sha256:${hashed.sha256}`;
          const now = new Date().toISOString();
          let asset: FacetCatalogAsset;
          if (existing && existing.content.fingerprint === fingerprint && existing.content.byte_length === hashed.byteLength) asset = existing;
          else if (existing) {
            asset = {
              ...existing,
              content: { ...existing.content, fingerprint, byte_length: hashed.byteLength },
              location: { ...existing.location, vault_relative_path: path, status: 'available', observed_at: now },
              updated_at: now,
            };
            await this.repository.writeAsset(asset);
          } else {
            asset = (await this.repository.claimDiscovered(
              discoveredAsset({ vaultRelativePath: path, fingerprint, byteLength: hashed.byteLength, mimeType, now }),
            )) as FacetCatalogAsset;
          }
          check();
          const made = catalogEntryFor(asset, hashed.observationAfter);
          operations.push({ kind: 'upsert', entry: made });
          added.push(asset);
          addedEntries.push(made);
        } catch (error) {
          if (error instanceof FacetRuntimeError && error.code === 'FACET_MEDIA_CANCELLED') throw error;
          if (abort.signal.aborted) throw error;
          this.acceptDelta({ kind: 'failure', generation: this.generation, code: watcherFailureCode(error) });
        }
      }
    } catch {
      return;
    } finally {
      this.reconcileAbort = null;
    }
    if (operations.length === 0) return;
    try {
      for (const group of splitWatcherDeltaOperations(operations)) {
        await commitFacetCatalogDelta(this.index, { vaultAuthoritySessionId: sessionId, runtimeEpoch: this.epochText, operations: group });
      }
    } catch {
      if (!this.disposed) this.latchDegraded('FACET_CATALOG_DELTA_FAILED');
      return;
    }
    if (this.disposed) return;
    if (added.length > 0) this.acceptDelta({ kind: 'assets_added', generation: this.generation, assets: added, entries: addedEntries });
    if (removed.length > 0) {
      this.acceptDelta({ kind: 'assets_removed', generation: this.generation, assetIds: removed });
    }
  }

  // ---- Runs, intake and asset actions ----

  private generationInProgress(): boolean {
    return this.submitting !== null || this.resuming > 0;
  }

  private operationError(code: string, message: string, stage = 'authorize'): FacetOperationError {
    return new FacetOperationError(facetEnvelope(code, message, stage, false));
  }

  /** Every run record the creation service writes reaches the views through here. */
  private acceptRunEvent(run: FacetRunRecord): void {
    if (this.disposed) return;
    if (this.submitting && !this.runEntries.has(run.run_id)) this.runEntries.set(run.run_id, this.submitting);
    this.emit({ kind: 'run', run });
  }

  /**
   * A committed generation enters the library at once, with its catalog entry: otherwise the
   * watcher or the next scan would meet its file without an entry and record it a second time,
   * as a discovered asset.
   */
  private async afterRun(run: FacetRunRecord): Promise<void> {
    if (this.disposed) return;
    this.emit({ kind: 'run', run });
    const assetId = run.output.committed_asset_id;
    if (run.status !== 'committed' || assetId === null) return;
    // The run is committed whatever happens here; a failure only leaves the next scan to hash the file.
    const asset = (await this.repository.readAsset(assetId).catch(() => null)) as FacetCatalogAsset | null;
    if (asset && !this.disposed) await this.registerInCatalog(asset);
  }

  readEntry(runId: string): FacetCreateEntry | null {
    return this.runEntries.get(runId) ?? this.submitting;
  }

  async readRun(runId: string): Promise<FacetRunRecord> {
    this.alive();
    return this.repository.readRun(runId);
  }

  readTransaction(runId: string) {
    this.alive();
    return this.repository.readTransaction(runId);
  }

  referenceFromAsset(asset: FacetCatalogAsset | FacetAssetRecord): FacetCreateReference {
    const path = asset.location.vault_relative_path;
    // Nothing from a private folder is ever offered to the remote service.
    if (asset.media_type !== 'image' || !reference_mime_types.includes(asset.content.mime_type) || this.repository.isPrivatePath(path))
      throw new FacetRuntimeError('FACET_IMPORT_INVALID_REFERENCE');
    return {
      assetId: asset.asset_id,
      title: path.split('/').pop() || asset.asset_id,
      mimeType: asset.content.mime_type,
      contentFingerprint: asset.content.fingerprint,
      byteLength: asset.content.byte_length,
    };
  }

  async submit(request: { entry: FacetCreateEntry; prompt: string; locale: string; nonce: string | null }): Promise<FacetRunRecord> {
    this.alive();
    if (this.submitting) throw this.operationError('FACET_DUPLICATE_SUBMIT_LOCKED', 'FACET_DUPLICATE_SUBMIT_LOCKED', 'submit');
    this.submitting = request.entry;
    try {
      const reference = request.entry.kind === 'asset' ? await this.repository.resolveReferenceWire(request.entry.reference.assetId) : null;
      this.alive();
      const { run } = await this.creation.start({ prompt: request.prompt, reference, locale: request.locale, nonce: request.nonce });
      this.alive();
      this.runEntries.set(run.run_id, request.entry);
      await this.afterRun(run);
      return run;
    } finally {
      this.submitting = null;
    }
  }

  async cancel(runId: string): Promise<FacetRunRecord> {
    this.alive();
    const run = await this.repository.readRun(runId);
    if (!FACET_CANCELLABLE_RUN_STATUSES.includes(run.status))
      throw this.operationError('FACET_CANCEL_NOT_AUTHORIZED', `FACET_CANCEL_NOT_AUTHORIZED:${run.status}`);
    const answer = await this.creation.cancel(runId);
    this.alive();
    this.emit({ kind: 'run', run: answer });
    return answer;
  }

  async resume(runId: string): Promise<FacetRunRecord> {
    this.alive();
    const run = await this.repository.readRun(runId);
    if (run.status !== 'recovery_required') throw this.operationError('FACET_RESUME_NOT_AUTHORIZED', `FACET_RESUME_NOT_AUTHORIZED:${run.status}`);
    this.resuming += 1;
    try {
      await this.coordinator.recover(runId);
    } finally {
      this.resuming -= 1;
    }
    this.alive();
    const after = await this.repository.readRun(runId);
    await this.afterRun(after);
    return after;
  }

  async retry(runId: string, nonce: string, locale: string): Promise<FacetRunRecord> {
    this.alive();
    const run = await this.repository.readRun(runId);
    const refuse = (code: string) => this.operationError(code, `${code}:${run.status}`);
    const trimmed = nonce.trim();
    if (trimmed === '') throw refuse('FACET_RETRY_NONCE_REQUIRED');
    if (run.status !== 'failed') throw refuse('FACET_RETRY_NOT_AUTHORIZED');
    const error = run.error;
    if (!isFacetErrorEnvelope(error)) throw refuse('FACET_RETRY_ERROR_FACT_INVALID');
    if (error.retryable !== true) throw refuse('FACET_RETRY_NOT_RETRYABLE');
    const runs = await this.repository.listRuns();
    if (runs.some((other) => (other.input_snapshot.retry_nonce ?? '').trim() === trimmed)) throw refuse('FACET_RETRY_NONCE_REUSED');
    this.alive();
    let entry = this.runEntries.get(runId) ?? null;
    if (!entry) {
      const referenced = run.input_snapshot.reference;
      if (referenced) {
        const asset = await this.readAsset(referenced.asset_id);
        entry = {
          kind: 'asset',
          back: { surface: 'viewer', assetId: asset.asset_id, anchor: `viewer:${asset.asset_id}` },
          reference: this.referenceFromAsset(asset),
        };
      } else entry = { kind: 'global', back: { surface: 'library' }, reference: null };
    }
    return this.submit({ entry, prompt: run.input_snapshot.prompt, locale, nonce: trimmed });
  }

  cfpAvailability(): FacetRecallAvailability {
    this.alive();
    return this.recall.availability();
  }

  async recallAssets(query: string): Promise<{ availability: FacetRecallAvailability; assetIds: string[] }> {
    this.alive();
    const result = await this.recall.recall(query);
    this.alive();
    this.emit({ kind: 'recall', result });
    return result;
  }

  async importAsset(source: string, requestId: string, target: FacetImportTarget, onPhase?: (phase: FacetImportPhase) => void): Promise<FacetImportResult> {
    this.alive();
    const result = await this.imports.importAsset(source, requestId, target, onPhase);
    this.alive();
    if (result.kind === 'imported') {
      // The library shows the imported file at once; the watcher's later change costs no hash.
      const asset = (await this.repository.readAsset(result.assetId).catch(() => null)) as FacetCatalogAsset | null;
      if (asset && !this.disposed) await this.registerInCatalog(asset);
    }
    return result;
  }

  private async registerInCatalog(asset: FacetCatalogAsset): Promise<void> {
    try {
      const sessionId = await this.repository.vaultAuthoritySession();
      const observation = await this.core.observeFile({ vaultRelativePath: asset.location.vault_relative_path });
      const entry = catalogEntryFor(asset, observation);
      await commitFacetCatalogDelta(this.index, { vaultAuthoritySessionId: sessionId, runtimeEpoch: this.epochText, operations: [{ kind: 'upsert', entry }] });
      if (!this.disposed) this.acceptDelta({ kind: 'assets_added', generation: this.generation, assets: [asset], entries: [entry] });
    } catch (error) {
      console.warn('[facet] asset not registered in the catalog', facetErrorCode(error, 'FACET_CATALOG_DELTA_FAILED'));
    }
  }

  async reveal(assetId: string): Promise<void> {
    this.alive();
    await this.actions.reveal(assetId);
  }

  async exportCopy(assetId: string): Promise<boolean> {
    this.alive();
    return this.actions.exportCopy(assetId);
  }

  mediaSourceUrl(): null {
    return null;
  }

  mediaSourceUrlForRelativePath(): null {
    return null;
  }

  // ---- Media session ----

  libraryThumbnailPort(): FacetThumbnailPort {
    if (!this.thumbnailPort) {
      const port = new FacetSessionThumbnailCoordinator({
        runtimeEpoch: this.epochText,
        core: {
          observeFile: (args) => this.core.observeFile(args),
          mediaThumbnail: (args) => this.core.mediaThumbnail(args),
          mediaCancel: (args) => this.core.mediaCancel(args),
        },
        authoritySession: () => this.repository.vaultAuthoritySession(),
        lookupAsset: (id) => {
          const asset = this.assetsById.get(id);
          if (!asset) return null;
          const entry = this.entryByLocation.get(asset.location.vault_relative_path);
          return {
            assetId: id,
            fingerprint: asset.content.fingerprint,
            vaultRelativePath: asset.location.vault_relative_path,
            mimeType: asset.content.mime_type,
            available: asset.location.status === 'available',
            observation: entry && entry.assetId === id && entry.verifiedFingerprint === asset.content.fingerprint ? entry.observation : null,
          };
        },
        onSourceSize: (id, fingerprint, width, height) => this.learnDimensions(id, fingerprint, width, height),
      });
      this.repository.registerSessionCloser(() => port.close());
      this.thumbnailPort = port;
    }
    return this.thumbnailPort;
  }

  viewerVideoPort(): FacetViewerVideoPort {
    this.videoPort ??= new FacetViewerVideoPort({
      runtimeEpoch: this.epochText,
      core: this.core,
      authoritySession: () => this.repository.vaultAuthoritySession(),
      lookupAsset: (id) => this.assetsById.get(id) ?? null,
    });
    return this.videoPort;
  }

  private learnDimensions(assetId: string, fingerprint: string, width: number, height: number): void {
    const asset = this.assetsById.get(assetId);
    if (this.disposed || !asset || asset.content.fingerprint !== fingerprint) return;
    if (asset.technical.width === width && asset.technical.height === height) return;
    const next: FacetCatalogAsset = { ...asset, technical: { ...asset.technical, width, height }, updated_at: new Date().toISOString() };
    this.repository.queueAssetMetadataWrite(next);
    this.acceptDelta({ kind: 'assets_added', generation: this.generation, assets: [next], entries: [] });
  }

  private revokeSession(): Promise<void> {
    this.revocation ??= this.repository.revokeVaultAuthority().finally(() => {
      this.revocation = null;
    });
    return this.revocation;
  }

  /** Forgets both ports and ends the authority session; the next surface opens a new one. */
  suspendWorkstationMediaSession(): Promise<void> {
    this.thumbnailPort = null;
    this.videoPort = null;
    return this.revokeSession();
  }

  dispose(): void {
    if (this.disposed) return;
    this.cancellationReason = 'runtime_disposed';
    this.cancellationRequestedAt = Date.now();
    this.snapshotAbort?.abort();
    this.scanAbort?.abort();
    this.reconcileAbort?.abort();
    this.stopWatch();
    this.consumers.clear();
    void this.revokeSession().catch(() => undefined);
    this.emit({ kind: 'invalidated' });
    this.disposed = true;
    this.listeners.clear();
  }
}

type SurfaceKind = 'workstation' | 'editor_quick_viewer' | 'editor_full_viewer';

export interface FacetMediaSurfaceLease {
  readonly token: number;
  readonly kind: SurfaceKind;
  readonly ready: Promise<void>;
  registerDrain(session: unknown, dispose: () => Promise<void>): void;
  retrySuspension(): Promise<void>;
  release(): Promise<void>;
}

/** The media surfaces open on one runtime; the last one to close ends the media session. */
export class FacetMediaSurfaces {
  private readonly tokens = new Set<number>();
  private readonly drains = new Map<unknown, () => Promise<void>>();
  private suspension: Promise<void> | null = null;
  private lastFailure: unknown = null;
  private counter = 0;

  constructor(private readonly runtime: FacetRuntime) {}

  acquire(kind: SurfaceKind): FacetMediaSurfaceLease {
    const token = ++this.counter;
    this.tokens.add(token);
    const ready = this.suspension ?? (this.lastFailure !== null ? Promise.reject(this.lastFailure) : Promise.resolve());
    ready.catch(() => undefined);
    let released = false;
    return {
      token,
      kind,
      ready,
      registerDrain: (session, dispose) => {
        if (!released) this.drains.set(session, dispose);
      },
      retrySuspension: () => {
        if (released) return Promise.reject(new FacetRuntimeError('FACET_MEDIA_SURFACE_RELEASED'));
        if (this.suspension) return this.suspension;
        if (this.lastFailure === null) return Promise.resolve();
        return this.suspend();
      },
      release: () => {
        if (released) return Promise.resolve();
        released = true;
        this.tokens.delete(token);
        if (this.tokens.size > 0) return Promise.resolve();
        if (this.suspension) return this.suspension;
        return this.suspend();
      },
    };
  }

  private suspend(): Promise<void> {
    this.suspension ??= (async () => {
      const drains = [...this.drains.values()];
      this.drains.clear();
      await Promise.allSettled(drains.map((drain) => drain()));
      await this.runtime.suspendWorkstationMediaSession();
    })().then(
      () => {
        this.lastFailure = null;
        this.suspension = null;
      },
      (error: unknown) => {
        this.lastFailure = error;
        this.suspension = null;
        throw error;
      },
    );
    return this.suspension;
  }
}
