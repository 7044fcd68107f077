// The thumbnail port of one media runtime and authority session. Every request for the same
// asset, fingerprint and size shares one entry; at most three core requests run at a time;
// capacity refusals are retried a few times with backoff and a decode failure steps down a
// size. Entries are metadata only, bounded and evicted least recently used first.

import type { FacetFileObservation, FacetMediaThumbnailResult } from '../../shell';
import { facetErrorCode, opaqueChars, smallerBucket } from './thumbnailRules';

export const MAX_ACTIVE_NATIVE_THUMBNAILS = 3;
export const MAX_SESSION_METADATA_ENTRIES = 16384;
export const MAX_TRANSIENT_RETRIES = 4;

const transient_codes = new Set([
  'FACET_MEDIA_QUEUE_LIMIT',
  'FACET_MEDIA_LEASE_LIMIT',
  'FACET_MEDIA_HANDLE_LIMIT',
  'FACET_MEDIA_PROTOCOL_503',
  'FACET_MEDIA_NATIVE_TIMEOUT',
]);

export type FacetThumbnailPriority = 'inspector' | 'visible' | 'nearby' | string;

/** The asset facts a thumbnail request needs. */
export interface FacetThumbnailAsset {
  readonly assetId: string;
  readonly fingerprint: string;
  readonly vaultRelativePath: string;
  readonly mimeType: string;
  readonly available: boolean;
  /**
   * The observation the catalog verified this fingerprint against, when it has one: it stands in
   * for the first `facet_observe_file`, which is a synchronous command queued behind every other
   * one the page sends (discovery's durable writes among them). A file touched since answers
   * "FACET_MEDIA_SOURCE_CHANGED", after which the coordinator observes it afresh.
   */
  readonly observation?: FacetFileObservation | null;
}

export interface FacetThumbnailCorePort {
  mediaThumbnail?(args: {
    authoritySessionId: string;
    runtimeEpoch: string;
    assetId: string;
    vaultRelativePath: string;
    verifiedFingerprint: string;
    expectedObservation: FacetFileObservation;
    mimeType: string;
    targetPhysicalPixels: number;
    requestId: string;
  }): Promise<FacetMediaThumbnailResult>;
  mediaCancel?(args: { authoritySessionId: string; requestId: string }): Promise<unknown>;
  observeFile(args: { vaultRelativePath: string }): Promise<FacetFileObservation>;
}

export interface FacetThumbnailHandle {
  readonly promise: Promise<FacetMediaThumbnailResult>;
  cancel(): void;
  release(leaseId: string): void;
}

/** What the library scheduler and the viewer ask of a thumbnail port. */
export interface FacetThumbnailPort {
  acquire(request: { assetId: string; targetPhysicalPixels: number; priority?: FacetThumbnailPriority; componentRequestToken?: string }): FacetThumbnailHandle;
  invalidate(request: { assetId: string; targetPhysicalPixels: number }): void;
}

type Status = 'idle' | 'queued' | 'running' | 'ready' | 'failed' | 'retry_wait';

interface Consumer {
  readonly id: number;
  readonly priority: FacetThumbnailPriority;
  settled: boolean;
  resolve(lease: FacetMediaThumbnailResult): void;
  reject(error: Error): void;
}

interface Entry {
  readonly key: string;
  readonly assetId: string;
  readonly fingerprint: string;
  readonly requestedBucket: number;
  activeBucket: number;
  status: Status;
  readonly order: number;
  lastAccess: number;
  readonly consumers: Map<number, Consumer>;
  lease: FacetMediaThumbnailResult | null;
  failureCode: string | null;
  requestId: string | null;
  authoritySessionId: string | null;
  retryAttempt: number;
  retryTimer: ReturnType<typeof setTimeout> | null;
}

export function entryKey(assetId: string, fingerprint: string, bucket: number): string {
  return `${assetId}\u0000${fingerprint}\u0000${bucket}`;
}

const priority_rank = (priority: FacetThumbnailPriority): number => (priority === 'inspector' ? 0 : priority === 'visible' ? 1 : 2);

function rejectedHandle(code: string): FacetThumbnailHandle {
  const promise = Promise.reject(new Error(code));
  promise.catch(() => undefined);
  return { promise, cancel: () => {}, release: () => {} };
}

export interface FacetCoordinatorOptions {
  readonly runtimeEpoch: string;
  readonly core: FacetThumbnailCorePort;
  readonly authoritySession: () => Promise<string>;
  readonly lookupAsset: (assetId: string) => FacetThumbnailAsset | null;
  readonly onSourceSize?: (assetId: string, fingerprint: string, width: number, height: number) => void;
}

export class FacetSessionThumbnailCoordinator implements FacetThumbnailPort {
  private readonly entries = new Map<string, Entry>();
  private readonly queued = new Set<Entry>();
  private readonly observations = new Map<string, Promise<FacetFileObservation>>();
  /** Assets whose catalog observation was found out of date: they are observed through the core from then on. */
  private readonly observedAfresh = new Set<string>();
  private readonly pendingCancels = new Set<Promise<unknown>>();
  private running = 0;
  private closed = false;
  private orderCounter = 0;
  private accessClock = 0;
  private consumerCounter = 0;
  private requestCounter = 0;

  constructor(private readonly options: FacetCoordinatorOptions) {}

  acquire({
    assetId,
    targetPhysicalPixels,
    priority = 'visible',
  }: {
    assetId: string;
    targetPhysicalPixels: number;
    priority?: FacetThumbnailPriority;
  }): FacetThumbnailHandle {
    if (this.closed) return rejectedHandle('FACET_RUNTIME_DISPOSED');
    const asset = this.options.lookupAsset(assetId);
    if (!asset || !asset.available) return rejectedHandle('FACET_MEDIA_ASSET_UNAVAILABLE');
    const key = entryKey(assetId, asset.fingerprint, targetPhysicalPixels);
    let entry = this.entries.get(key);
    if (!entry) {
      entry = {
        key,
        assetId,
        fingerprint: asset.fingerprint,
        requestedBucket: targetPhysicalPixels,
        activeBucket: targetPhysicalPixels,
        status: 'idle',
        order: ++this.orderCounter,
        lastAccess: 0,
        consumers: new Map(),
        lease: null,
        failureCode: null,
        requestId: null,
        authoritySessionId: null,
        retryAttempt: 0,
        retryTimer: null,
      };
      this.entries.set(key, entry);
      this.evictOne();
    }
    entry.lastAccess = ++this.accessClock;
    const id = ++this.consumerCounter;
    let consumer!: Consumer;
    const promise = new Promise<FacetMediaThumbnailResult>((resolve, reject) => {
      consumer = { id, priority, settled: false, resolve, reject };
    });
    promise.catch(() => undefined);
    entry.consumers.set(id, consumer);
    if (entry.status === 'ready' && entry.lease) this.settle(consumer, entry.lease);
    else if (entry.status === 'failed') this.fail(consumer, entry.failureCode ?? 'FACET_MEDIA_REQUEST_FAILED');
    else {
      if (entry.status === 'idle') this.setStatus(entry, 'queued');
      this.pump();
    }
    const current = entry;
    let acted = false;
    const leave = (cancelWork: boolean) => {
      acted = true;
      current.consumers.delete(id);
      if (!consumer.settled) this.fail(consumer, 'FACET_MEDIA_CANCELLED');
      if (cancelWork && current.consumers.size === 0) this.cancelWork(current);
      this.pump();
    };
    return {
      promise,
      cancel: () => {
        if (!acted) leave(true);
      },
      release: (leaseId: string) => {
        if (acted || current.lease?.leaseId !== leaseId) return;
        leave(false);
      },
    };
  }

  /** Forgets a failed entry and the observation it was made against, so the next acquire asks the core afresh. */
  invalidate({ assetId, targetPhysicalPixels }: { assetId: string; targetPhysicalPixels: number }): void {
    for (const entry of [...this.entries.values()]) {
      if (entry.assetId !== assetId || entry.requestedBucket !== targetPhysicalPixels) continue;
      if (entry.status === 'failed' && entry.consumers.size === 0) this.forget(entry);
    }
    this.forgetObservations(assetId);
  }

  metrics() {
    let ready = 0;
    let queued = 0;
    let consumers = 0;
    for (const entry of this.entries.values()) {
      if (entry.status === 'ready') ready += 1;
      if (entry.status === 'queued' || entry.status === 'retry_wait') queued += 1;
      consumers += entry.consumers.size;
    }
    return { entries: this.entries.size, ready, queued, running: this.running, consumers };
  }

  async close(): Promise<void> {
    if (!this.closed) {
      this.closed = true;
      for (const entry of this.entries.values()) {
        if (entry.retryTimer) clearTimeout(entry.retryTimer);
        entry.retryTimer = null;
        for (const consumer of entry.consumers.values()) this.fail(consumer, 'FACET_RUNTIME_DISPOSED');
        entry.consumers.clear();
        if (entry.status === 'running') this.sendCancel(entry);
      }
    }
    await Promise.allSettled([...this.pendingCancels]);
    this.entries.clear();
    this.queued.clear();
    this.observations.clear();
    this.observedAfresh.clear();
  }

  private settle(consumer: Consumer, lease: FacetMediaThumbnailResult): void {
    if (consumer.settled) return;
    consumer.settled = true;
    consumer.resolve(lease);
  }

  private fail(consumer: Consumer, code: string): void {
    if (consumer.settled) return;
    consumer.settled = true;
    consumer.reject(new Error(code));
  }

  private forgetObservations(assetId: string): void {
    this.observedAfresh.add(assetId);
    for (const key of [...this.observations.keys()]) if (key.startsWith(`${assetId}\u0000`)) this.observations.delete(key);
  }

  private forget(entry: Entry): void {
    this.entries.delete(entry.key);
    this.queued.delete(entry);
  }

  private evictOne(): void {
    if (this.entries.size <= MAX_SESSION_METADATA_ENTRIES) return;
    let victim: Entry | null = null;
    for (const entry of this.entries.values()) {
      if (entry.consumers.size > 0 || entry.status === 'running' || entry.status === 'queued') continue;
      if (!victim || entry.lastAccess < victim.lastAccess) victim = entry;
    }
    if (victim) {
      if (victim.retryTimer) clearTimeout(victim.retryTimer);
      this.forget(victim);
    }
  }

  // Kept beside `entries` so a pump looks at the waiting entries only: scanning every entry at each
  // request and answer made a library of thousands of tiles quadratic.
  private setStatus(entry: Entry, status: Status): void {
    entry.status = status;
    if (status === 'queued') this.queued.add(entry);
    else this.queued.delete(entry);
  }

  private pump(): void {
    if (this.closed) return;
    const queued = [...this.queued]
      .filter((entry) => entry.consumers.size > 0 && this.entries.get(entry.key) === entry)
      .sort((a, b) => this.bestRank(a) - this.bestRank(b) || a.order - b.order);
    for (const entry of queued) {
      if (this.running >= MAX_ACTIVE_NATIVE_THUMBNAILS) break;
      this.start(entry);
    }
  }

  private bestRank(entry: Entry): number {
    let best = 2;
    for (const consumer of entry.consumers.values()) best = Math.min(best, priority_rank(consumer.priority));
    return best;
  }

  private current(entry: Entry): boolean {
    return !this.closed && this.entries.get(entry.key) === entry;
  }

  private start(entry: Entry): void {
    if (entry.status !== 'queued' || entry.consumers.size === 0) return;
    const asset = this.options.lookupAsset(entry.assetId);
    if (!asset || !asset.available || asset.fingerprint !== entry.fingerprint) {
      this.failEntry(entry, 'FACET_MEDIA_ASSET_UNAVAILABLE');
      return;
    }
    this.setStatus(entry, 'running');
    const requestId = this.makeRequestId();
    entry.requestId = requestId;
    this.running += 1;
    void this.run(entry, asset, requestId).finally(() => {
      this.running = Math.max(0, this.running - 1);
      this.pump();
    });
  }

  private makeRequestId(): string {
    const epoch = opaqueChars(this.options.runtimeEpoch).slice(0, 72);
    return `facetsessionthumb_${epoch}_${(++this.requestCounter).toString(36)}`.slice(0, 150);
  }

  private stillWanted(entry: Entry): boolean {
    return !this.closed && entry.status === 'running' && entry.consumers.size > 0;
  }

  private async run(entry: Entry, asset: FacetThumbnailAsset, requestId: string): Promise<void> {
    const core = this.options.core;
    try {
      if (typeof core.mediaThumbnail !== 'function' || typeof core.mediaCancel !== 'function') throw new Error('FACET_MEDIA_NATIVE_UNAVAILABLE');
      const authoritySessionId = await this.options.authoritySession();
      entry.authoritySessionId = authoritySessionId;
      if (!this.stillWanted(entry)) {
        this.sendCancel(entry);
        throw new Error('FACET_MEDIA_CANCELLED');
      }
      const observation = await this.observation(asset);
      if (!this.stillWanted(entry)) {
        this.sendCancel(entry);
        throw new Error('FACET_MEDIA_CANCELLED');
      }
      const lease = await core.mediaThumbnail({
        authoritySessionId,
        runtimeEpoch: this.options.runtimeEpoch,
        assetId: asset.assetId,
        vaultRelativePath: asset.vaultRelativePath,
        verifiedFingerprint: entry.fingerprint,
        expectedObservation: observation,
        mimeType: asset.mimeType,
        targetPhysicalPixels: entry.activeBucket,
        requestId,
      });
      if (!this.current(entry)) return;
      this.setStatus(entry, 'ready');
      entry.lease = lease;
      entry.failureCode = null;
      entry.retryAttempt = 0;
      entry.requestId = null;
      entry.lastAccess = ++this.accessClock;
      const width = lease.sourcePixelWidth;
      const height = lease.sourcePixelHeight;
      if (typeof width === 'number' && typeof height === 'number' && width > 0 && height > 0)
        this.options.onSourceSize?.(entry.assetId, entry.fingerprint, width, height);
      for (const consumer of entry.consumers.values()) this.settle(consumer, lease);
    } catch (error) {
      if (!this.current(entry)) return;
      entry.requestId = null;
      this.afterFailure(entry, facetErrorCode(error));
    }
  }

  private observation(asset: FacetThumbnailAsset): Promise<FacetFileObservation> {
    const key = `${asset.assetId}\u0000${asset.fingerprint}\u0000${asset.vaultRelativePath}`;
    let cached = this.observations.get(key);
    if (!cached) {
      const known = this.observedAfresh.has(asset.assetId) ? null : (asset.observation ?? null);
      cached = known ? Promise.resolve(known) : this.options.core.observeFile({ vaultRelativePath: asset.vaultRelativePath });
      this.observations.set(key, cached);
      cached.catch(() => {
        if (this.observations.get(key) === cached) this.observations.delete(key);
      });
    }
    return cached;
  }

  private afterFailure(entry: Entry, code: string): void {
    if (code === 'FACET_MEDIA_SOURCE_CHANGED') {
      // The file was touched since it was observed: a cached observation would refuse every
      // later request for it, so the next one observes afresh.
      this.forgetObservations(entry.assetId);
    }
    if (code === 'FACET_MEDIA_CANCELLED' && entry.consumers.size === 0) {
      this.setStatus(entry, 'idle');
      return;
    }
    const smaller = code === 'FACET_MEDIA_DECODE_FAILED' ? smallerBucket(entry.activeBucket) : null;
    if (smaller !== null) {
      entry.activeBucket = smaller;
      this.scheduleRetry(entry);
      return;
    }
    if (transient_codes.has(code)) {
      if (entry.retryAttempt < MAX_TRANSIENT_RETRIES) {
        this.scheduleRetry(entry);
        return;
      }
      // Capacity refusals are not facts about the media: once the retries are spent the
      // waiting consumers hear the code, and the entry stays able to run when asked again.
      this.setStatus(entry, 'idle');
      entry.retryAttempt = 0;
      for (const consumer of entry.consumers.values()) this.fail(consumer, code);
      return;
    }
    this.failEntry(entry, code);
  }

  private failEntry(entry: Entry, code: string): void {
    this.setStatus(entry, 'failed');
    entry.failureCode = code;
    for (const consumer of entry.consumers.values()) this.fail(consumer, code);
  }

  private scheduleRetry(entry: Entry): void {
    if (entry.consumers.size === 0) {
      this.setStatus(entry, 'idle');
      return;
    }
    this.setStatus(entry, 'retry_wait');
    entry.retryAttempt += 1;
    const delay = Math.min(1600, 80 * 2 ** Math.min(4, entry.retryAttempt)) + ((entry.order * 29) % 53);
    entry.retryTimer = setTimeout(() => {
      entry.retryTimer = null;
      if (!this.current(entry)) return;
      this.setStatus(entry, entry.consumers.size > 0 ? 'queued' : 'idle');
      this.pump();
    }, delay);
  }

  private cancelWork(entry: Entry): void {
    if (entry.retryTimer) clearTimeout(entry.retryTimer);
    entry.retryTimer = null;
    if (entry.status === 'queued' || entry.status === 'retry_wait') this.setStatus(entry, 'idle');
    else if (entry.status === 'running') this.sendCancel(entry);
  }

  private sendCancel(entry: Entry): void {
    const { authoritySessionId, requestId } = entry;
    if (authoritySessionId === null || requestId === null || typeof this.options.core.mediaCancel !== 'function') return;
    const sent = this.options.core.mediaCancel({ authoritySessionId, requestId }).catch(() => undefined);
    this.pendingCancels.add(sent);
    void sent.finally(() => this.pendingCancels.delete(sent));
  }
}
