// The library's thumbnail scheduler, one per thumbnail port. It admits only tiles near the
// viewport, keeps at most three requests of its own in flight, and predecodes at most six
// delivered images at a time in a hidden host before a tile may show them, so a fast scroll
// never makes the web view decode hundreds of images at once.

import type { FacetMediaThumbnailResult } from '../../shell';
import { facetLeaseUrl, holdForegroundWork } from '../../shell';
import type { FacetThumbnailHandle, FacetThumbnailPort } from './FacetSessionThumbnailCoordinator';
import { facetErrorCode, smallerBucket } from './thumbnailRules';

export const FACET_LIBRARY_THUMBNAIL_CAPACITY = { liveGenerations: 3, protocolResponses: 6, queuedCandidates: 120 } as const;
export const FACET_PROTOCOL_FAILURE_WINDOW_MS = 60000;
const PREDECODE_TIMEOUT_MS = 8000;
const LIBRARY_BUCKET_FLOOR = 128;

export type FacetTileAdmission = 'inspector' | 'visible' | 'nearby';

export interface FacetTileLease {
  readonly leaseId: string;
  readonly sourceUrl: string;
  readonly pixelWidth: number;
  readonly pixelHeight: number;
  readonly sourcePixelWidth: number | null;
  readonly sourcePixelHeight: number | null;
}

export type FacetTileState =
  | { readonly kind: 'loading'; readonly sourceUrl: null }
  | { readonly kind: 'failed'; readonly sourceUrl: null; readonly failure: 'request'; readonly code: string }
  | ({ readonly kind: 'ready'; readonly previouslyDecoded: true; release(): void; settle(): void } & FacetTileLease);

interface Subscription {
  priority: FacetTileAdmission;
  readonly publish: (state: FacetTileState) => void;
  sourcePublished: boolean;
  sourceSettled: boolean;
  disposed: boolean;
}

interface Entry {
  readonly key: string;
  readonly baseKey: string;
  readonly port: FacetThumbnailPort;
  readonly assetId: string;
  readonly desiredTargetPhysicalPixels: number;
  targetPhysicalPixels: number;
  readonly consumers: Set<Subscription>;
  readonly order: number;
  request: FacetThumbnailHandle | null;
  lease: FacetTileLease | null;
  retryTimer: ReturnType<typeof setTimeout> | null;
  retryAttempt: number;
  failure: string | null;
  cancelled: boolean;
  protocolFailures: number;
  protocolFailureWindowStartedAt: number | null;
  decoded: boolean;
  protocolLoading: boolean;
  protocolImage: HTMLImageElement | null;
  protocolTimer: ReturnType<typeof setTimeout> | null;
}

const rank = (priority: FacetTileAdmission) => (priority === 'inspector' ? 0 : priority === 'visible' ? 1 : 2);

const loading: FacetTileState = { kind: 'loading', sourceUrl: null };

function decodeHost(): HTMLElement | null {
  if (typeof document === 'undefined') return null;
  let host = document.querySelector<HTMLElement>('[data-facet-thumbnail-decode-host]');
  if (!host) {
    host = document.createElement('div');
    host.setAttribute('data-facet-thumbnail-decode-host', '');
    host.setAttribute('aria-hidden', 'true');
    Object.assign(host.style, {
      position: 'fixed',
      width: '1px',
      height: '1px',
      left: '-2px',
      top: '-2px',
      overflow: 'hidden',
      opacity: '0.001',
      pointerEvents: 'none',
    });
    document.body.appendChild(host);
  }
  return host;
}

export interface FacetTileSubscription {
  update(priority: FacetTileAdmission): void;
  release(): void;
  settle(): void;
  protocolFailure(): void;
  decodeFailure(): void;
  retry(): void;
}

export interface FacetSchedulerOptions {
  /** The clock of the protocol failure window; tests pass a fake one. */
  readonly now?: () => number;
  /** Whether images are predecoded in the page (false outside a browser). */
  readonly predecode?: boolean;
}

export class FacetLibraryThumbnailScheduler {
  private readonly entries = new Map<string, Entry>();
  private readonly portNumbers = new WeakMap<FacetThumbnailPort, number>();
  private portCounter = 0;
  private orderCounter = 0;
  private readonly preferredTargets = new Map<string, number>();
  private readonly terminalDecodeFailures = new Set<string>();
  private readonly retirements = new Set<Promise<unknown>>();
  private disposed = false;
  /** Held while a tile on screen (or the inspector) waits for its thumbnail. */
  private foregroundRelease: (() => void) | null = null;
  private readonly now: () => number;
  private readonly predecode: boolean;

  constructor(options: FacetSchedulerOptions = {}) {
    this.now = options.now ?? (() => Date.now());
    this.predecode = options.predecode ?? typeof Image !== 'undefined';
  }

  private portNumber(port: FacetThumbnailPort): number {
    let number = this.portNumbers.get(port);
    if (number === undefined) {
      number = ++this.portCounter;
      this.portNumbers.set(port, number);
    }
    return number;
  }

  subscribe(
    request: { port: FacetThumbnailPort; assetId: string; targetPhysicalPixels: number; priority: FacetTileAdmission },
    publish: (state: FacetTileState) => void,
  ): FacetTileSubscription {
    const baseKey = `${this.portNumber(request.port)}:${request.assetId}`;
    const key = `${baseKey}:${request.targetPhysicalPixels}`;
    let entry = this.entries.get(key);
    if (!entry) {
      const preferred = this.preferredTargets.get(baseKey);
      entry = {
        key,
        baseKey,
        port: request.port,
        assetId: request.assetId,
        desiredTargetPhysicalPixels: request.targetPhysicalPixels,
        targetPhysicalPixels: preferred === undefined ? request.targetPhysicalPixels : Math.min(preferred, request.targetPhysicalPixels),
        consumers: new Set(),
        order: ++this.orderCounter,
        request: null,
        lease: null,
        retryTimer: null,
        retryAttempt: 0,
        failure: this.terminalDecodeFailures.has(baseKey) ? 'FACET_MEDIA_DECODE_FAILED' : null,
        cancelled: false,
        protocolFailures: 0,
        protocolFailureWindowStartedAt: null,
        decoded: false,
        protocolLoading: false,
        protocolImage: null,
        protocolTimer: null,
      };
      this.entries.set(key, entry);
    }
    const subscription: Subscription = { priority: request.priority, publish, sourcePublished: false, sourceSettled: false, disposed: false };
    entry.consumers.add(subscription);
    const current = entry;
    this.publishTo(current, subscription);
    this.pump();
    return {
      update: (priority) => {
        subscription.priority = priority;
        this.pump();
      },
      release: () => {
        if (subscription.disposed) return;
        subscription.disposed = true;
        current.consumers.delete(subscription);
        if (current.consumers.size === 0 && current.lease === null) this.disposeEntry(current);
        this.pump();
      },
      settle: () => {
        subscription.sourceSettled = true;
      },
      protocolFailure: () => this.protocolFailure(current),
      decodeFailure: () => this.decodeFailure(current),
      retry: () => this.manualRetry(current),
    };
  }

  metrics() {
    let inFlight = 0;
    let leased = 0;
    let decoding = 0;
    for (const entry of this.entries.values()) {
      if (entry.request && !entry.lease) inFlight += 1;
      if (entry.lease) leased += 1;
      if (entry.protocolLoading) decoding += 1;
    }
    return { entries: this.entries.size, inFlight, leased, decoding };
  }

  dispose(): void {
    this.disposed = true;
    for (const entry of [...this.entries.values()]) this.disposeEntry(entry);
    this.noteForeground();
  }

  async disposeAndDrain(): Promise<void> {
    this.dispose();
    await Promise.allSettled([...this.retirements]);
  }

  private live(entry: Entry): boolean {
    return !this.disposed && this.entries.get(entry.key) === entry;
  }

  private best(entry: Entry): FacetTileAdmission {
    let best: FacetTileAdmission = 'nearby';
    for (const consumer of entry.consumers) if (rank(consumer.priority) < rank(best)) best = consumer.priority;
    return best;
  }

  private stateOf(entry: Entry): FacetTileState {
    if (entry.failure !== null) return { kind: 'failed', sourceUrl: null, failure: 'request', code: entry.failure };
    if (entry.lease && entry.decoded) {
      const lease = entry.lease;
      return {
        kind: 'ready',
        previouslyDecoded: true,
        ...lease,
        release: () => this.releaseLease(entry),
        settle: () => undefined,
      };
    }
    return loading;
  }

  private publishTo(entry: Entry, subscription: Subscription): void {
    const state = this.stateOf(entry);
    if (state.kind === 'ready') {
      if (subscription.sourcePublished) return;
      subscription.sourcePublished = true;
    } else subscription.sourcePublished = false;
    subscription.publish(state);
  }

  private publishAll(entry: Entry): void {
    for (const subscription of entry.consumers) this.publishTo(entry, subscription);
  }

  private unpublish(entry: Entry): void {
    for (const subscription of entry.consumers) {
      subscription.sourcePublished = false;
      subscription.publish(this.stateOf(entry));
    }
  }

  private pump(): void {
    if (this.disposed) return;
    let inFlight = 0;
    for (const entry of this.entries.values()) if (entry.request && !entry.lease) inFlight += 1;
    const candidates = [...this.entries.values()]
      .filter((entry) => entry.consumers.size > 0 && !entry.request && !entry.lease && !entry.retryTimer && entry.failure === null && !entry.cancelled)
      .sort((a, b) => rank(this.best(a)) - rank(this.best(b)) || a.order - b.order)
      .slice(0, FACET_LIBRARY_THUMBNAIL_CAPACITY.queuedCandidates);
    for (const entry of candidates) {
      if (inFlight >= FACET_LIBRARY_THUMBNAIL_CAPACITY.liveGenerations) break;
      this.start(entry);
      inFlight += 1;
    }
    this.publishSources();
    this.noteForeground();
  }

  // A person looking at a tile without its picture is waiting for it: background passes that
  // share the bridge wait too (`holdForegroundWork`). Tiles near the viewport but not in it, or
  // failed, cancelled or between retries, hold nothing.
  private noteForeground(): void {
    let waiting = false;
    if (!this.disposed)
      for (const entry of this.entries.values()) {
        if (entry.failure !== null || entry.cancelled || entry.retryTimer || (entry.lease && entry.decoded)) continue;
        if (rank(this.best(entry)) <= rank('visible')) {
          waiting = true;
          break;
        }
      }
    if (waiting && !this.foregroundRelease) this.foregroundRelease = holdForegroundWork();
    else if (!waiting && this.foregroundRelease) {
      this.foregroundRelease();
      this.foregroundRelease = null;
    }
  }

  private start(entry: Entry): void {
    const handle = entry.port.acquire({
      assetId: entry.assetId,
      targetPhysicalPixels: entry.targetPhysicalPixels,
      componentRequestToken: `facet-library-${entry.order}-${entry.retryAttempt}`,
      priority: this.best(entry),
    });
    entry.request = handle;
    this.publishAll(entry);
    handle.promise.then(
      (lease) => this.delivered(entry, handle, lease),
      (error: unknown) => this.refused(entry, handle, error),
    );
  }

  private delivered(entry: Entry, handle: FacetThumbnailHandle, lease: FacetMediaThumbnailResult): void {
    if (!this.live(entry) || entry.request !== handle) {
      handle.release(lease.leaseId);
      return;
    }
    entry.lease = {
      leaseId: lease.leaseId,
      sourceUrl: facetLeaseUrl(lease.sourceUrl),
      pixelWidth: lease.pixelWidth,
      pixelHeight: lease.pixelHeight,
      sourcePixelWidth: lease.sourcePixelWidth ?? null,
      sourcePixelHeight: lease.sourcePixelHeight ?? null,
    };
    this.pump();
  }

  private refused(entry: Entry, handle: FacetThumbnailHandle, error: unknown): void {
    // The refused handle leaves the port's entry, so a manual retry can make the port forget it.
    handle.cancel();
    if (!this.live(entry) || entry.request !== handle) return;
    entry.request = null;
    let code = facetErrorCode(error, '');
    if (code === '') {
      const text = error instanceof Error ? error.message : String(error);
      code = /\b503\b/.test(text) ? 'FACET_MEDIA_PROTOCOL_503' : 'FACET_MEDIA_REQUEST_FAILED';
    }
    if (code === 'FACET_MEDIA_CANCELLED') {
      entry.cancelled = true;
      return;
    }
    if (code === 'FACET_MEDIA_QUEUE_LIMIT' || code === 'FACET_MEDIA_LEASE_LIMIT' || code === 'FACET_MEDIA_PROTOCOL_503') {
      this.retryLater(entry);
      return;
    }
    entry.failure = code;
    this.publishAll(entry);
    this.pump();
  }

  private retryLater(entry: Entry): void {
    entry.retryAttempt += 1;
    const delay = Math.min(2400, 80 * 2 ** Math.min(entry.retryAttempt, 5)) + ((entry.order * 37) % 71);
    entry.retryTimer = setTimeout(() => {
      entry.retryTimer = null;
      if (!this.live(entry) || entry.consumers.size === 0) return;
      this.publishAll(entry);
      this.pump();
    }, delay);
    this.noteForeground();
  }

  private publishSources(): void {
    let decoding = 0;
    for (const entry of this.entries.values()) if (entry.protocolLoading) decoding += 1;
    let budget = FACET_LIBRARY_THUMBNAIL_CAPACITY.protocolResponses - decoding;
    const candidates = [...this.entries.values()]
      .filter((entry) => entry.lease && entry.consumers.size > 0 && !entry.retryTimer && entry.failure === null && !entry.protocolLoading)
      .sort((a, b) => rank(this.best(a)) - rank(this.best(b)) || a.order - b.order);
    for (const entry of candidates) {
      if (entry.decoded) {
        this.publishAll(entry);
        continue;
      }
      if (budget <= 0) continue;
      budget -= 1;
      this.predecodeEntry(entry);
    }
  }

  private predecodeEntry(entry: Entry): void {
    const lease = entry.lease;
    const host = this.predecode ? decodeHost() : null;
    if (!lease || !host) {
      entry.decoded = true;
      this.publishAll(entry);
      return;
    }
    const image = new Image();
    image.decoding = 'async';
    entry.protocolLoading = true;
    entry.protocolImage = image;
    const finish = () => {
      image.onload = null;
      image.onerror = null;
      image.remove();
      if (entry.protocolTimer) clearTimeout(entry.protocolTimer);
      entry.protocolTimer = null;
      entry.protocolImage = null;
      entry.protocolLoading = false;
    };
    image.onload = () => {
      finish();
      if (!this.live(entry)) return;
      entry.decoded = true;
      entry.protocolFailures = 0;
      entry.protocolFailureWindowStartedAt = null;
      this.publishAll(entry);
      this.pump();
    };
    image.onerror = () => {
      finish();
      if (this.live(entry)) this.protocolFailure(entry);
    };
    entry.protocolTimer = setTimeout(() => {
      finish();
      if (this.live(entry)) this.protocolFailure(entry);
    }, PREDECODE_TIMEOUT_MS);
    host.appendChild(image);
    image.src = lease.sourceUrl;
  }

  private cancelLoad(entry: Entry): void {
    if (entry.protocolTimer) clearTimeout(entry.protocolTimer);
    entry.protocolTimer = null;
    if (entry.protocolImage) {
      entry.protocolImage.onload = null;
      entry.protocolImage.onerror = null;
      entry.protocolImage.remove();
    }
    entry.protocolImage = null;
    entry.protocolLoading = false;
  }

  private protocolFailure(entry: Entry): void {
    if (!this.live(entry)) return;
    const now = this.now();
    if (entry.protocolFailureWindowStartedAt === null || now - entry.protocolFailureWindowStartedAt > FACET_PROTOCOL_FAILURE_WINDOW_MS) {
      entry.protocolFailureWindowStartedAt = now;
      entry.protocolFailures = 0;
    }
    entry.protocolFailures += 1;
    this.cancelLoad(entry);
    entry.decoded = false;
    if (entry.protocolFailures <= 2) {
      this.unpublish(entry);
      this.retryLater(entry);
      return;
    }
    entry.failure = 'FACET_MEDIA_PROTOCOL_LOAD_FAILED';
    this.unpublish(entry);
  }

  private decodeFailure(entry: Entry): void {
    if (!this.live(entry)) return;
    this.releaseLease(entry);
    entry.request = null;
    entry.decoded = false;
    this.cancelLoad(entry);
    const smaller = smallerBucket(Math.min(entry.targetPhysicalPixels, 1024), LIBRARY_BUCKET_FLOOR);
    if (smaller !== null) {
      this.preferredTargets.set(entry.baseKey, smaller);
      entry.targetPhysicalPixels = smaller;
      this.unpublish(entry);
      this.retryLater(entry);
      return;
    }
    this.terminalDecodeFailures.add(entry.baseKey);
    entry.failure = 'FACET_MEDIA_DECODE_FAILED';
    this.unpublish(entry);
  }

  private manualRetry(entry: Entry): void {
    if (!this.live(entry)) return;
    this.releaseLease(entry);
    entry.request?.cancel();
    entry.request = null;
    entry.port.invalidate({ assetId: entry.assetId, targetPhysicalPixels: entry.targetPhysicalPixels });
    if (entry.targetPhysicalPixels !== entry.desiredTargetPhysicalPixels)
      entry.port.invalidate({ assetId: entry.assetId, targetPhysicalPixels: entry.desiredTargetPhysicalPixels });
    this.preferredTargets.delete(entry.baseKey);
    this.terminalDecodeFailures.delete(entry.baseKey);
    if (entry.retryTimer) clearTimeout(entry.retryTimer);
    entry.retryTimer = null;
    entry.failure = null;
    entry.retryAttempt = 0;
    entry.cancelled = false;
    entry.protocolFailures = 0;
    entry.protocolFailureWindowStartedAt = null;
    entry.decoded = false;
    this.cancelLoad(entry);
    entry.targetPhysicalPixels = entry.desiredTargetPhysicalPixels;
    this.unpublish(entry);
    this.pump();
  }

  private releaseLease(entry: Entry): void {
    const lease = entry.lease;
    const request = entry.request;
    entry.lease = null;
    if (lease && request) request.release(lease.leaseId);
  }

  private disposeEntry(entry: Entry): void {
    this.entries.delete(entry.key);
    if (entry.retryTimer) clearTimeout(entry.retryTimer);
    entry.retryTimer = null;
    this.cancelLoad(entry);
    const request = entry.request;
    const lease = entry.lease;
    entry.request = null;
    entry.lease = null;
    if (request) {
      const retired = Promise.resolve().then(() => {
        if (lease) request.release(lease.leaseId);
        else request.cancel();
      });
      this.retirements.add(retired);
      void retired.finally(() => this.retirements.delete(retired));
    }
  }
}
