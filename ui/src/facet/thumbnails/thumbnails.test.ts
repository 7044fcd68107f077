import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FOREGROUND_QUIET_MS, foregroundQuiet, resetForegroundWorkForTests, type FacetMediaThumbnailResult } from '../../shell';
import { thumbnailBucketForBounds } from './admission';
import { FacetLibraryThumbnailScheduler, type FacetTileState } from './FacetLibraryThumbnailScheduler';
import { FacetSessionThumbnailCoordinator, MAX_SESSION_METADATA_ENTRIES, type FacetThumbnailAsset } from './FacetSessionThumbnailCoordinator';

type Answer = FacetMediaThumbnailResult | string;

/** A core whose thumbnail answers are scripted per call; unscripted calls wait until answered by hand. */
function fakeCore(script: Answer[] = []) {
  const calls: { targetPhysicalPixels: number; requestId: string; expectedObservation?: unknown }[] = [];
  const cancels: string[] = [];
  const pending: { resolve: (v: FacetMediaThumbnailResult) => void; reject: (e: Error) => void }[] = [];
  let observations = 0;
  let leaseCounter = 0;
  const lease = (): FacetMediaThumbnailResult => ({
    leaseId: `lease${++leaseCounter}`,
    sourceUrl: `facet-thumbnail://lease/l${leaseCounter}`,
    pixelWidth: 256,
    pixelHeight: 256,
    sourcePixelWidth: 800,
    sourcePixelHeight: 600,
  });
  const core = {
    observeFile: async () => {
      observations += 1;
      return { byteLength: 4, modifiedNs: '1', fileIdentity: 'f', changeToken: 'c' };
    },
    mediaThumbnail: (args: { targetPhysicalPixels: number; requestId: string; expectedObservation?: unknown }) => {
      calls.push({ targetPhysicalPixels: args.targetPhysicalPixels, requestId: args.requestId, expectedObservation: args.expectedObservation });
      const next = script.shift();
      if (next === undefined) return new Promise<FacetMediaThumbnailResult>((resolve, reject) => pending.push({ resolve, reject }));
      if (next === 'ok') return Promise.resolve(lease());
      return typeof next === 'string' ? Promise.reject(new Error(next)) : Promise.resolve(next);
    },
    mediaCancel: async ({ requestId }: { requestId: string }) => void cancels.push(requestId),
  };
  return { core, calls, cancels, pending, lease, observations: () => observations };
}

const asset = (id: string): FacetThumbnailAsset => ({
  assetId: id,
  fingerprint: `sha256:${id}`,
  vaultRelativePath: `${id}.png`,
  mimeType: 'image/png',
  available: true,
});

function coordinator(script: Answer[] = [], lookup: (id: string) => FacetThumbnailAsset = asset) {
  const fake = fakeCore(script);
  const sizes: [string, number, number][] = [];
  const c = new FacetSessionThumbnailCoordinator({
    runtimeEpoch: 'facet_runtime_epoch_1',
    core: fake.core,
    authoritySession: async () => 'session_0000000000000001',
    lookupAsset: (id) => (id.startsWith('gone') ? null : lookup(id)),
    onSourceSize: (id, _fp, w, h) => sizes.push([id, w, h]),
  });
  return { c, ...fake, sizes };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('session thumbnail coordinator', () => {
  it('shares one entry and one core request between consumers of an asset and bucket', async () => {
    const { c, calls, sizes } = coordinator(['ok']);
    const handles = Array.from({ length: 10 }, () => c.acquire({ assetId: 'a', targetPhysicalPixels: 256 }));
    const leases = await Promise.all(handles.map((h) => h.promise));
    expect(calls).toHaveLength(1);
    expect(new Set(leases.map((l) => l.leaseId)).size).toBe(1);
    expect(sizes).toEqual([['a', 800, 600]]);
  });

  it('runs at most three core requests at once, inspector first', async () => {
    const { c, calls, pending } = coordinator();
    for (const id of ['n1', 'n2', 'n3', 'n4']) c.acquire({ assetId: id, targetPhysicalPixels: 256, priority: 'nearby' });
    c.acquire({ assetId: 'insp', targetPhysicalPixels: 256, priority: 'inspector' });
    await settle();
    expect(calls).toHaveLength(3);
    pending[0]!.resolve(fakeCore().lease());
    await settle();
    expect(calls).toHaveLength(4);
    expect(c.metrics().running).toBe(3);
  });

  it('steps down a size after each decode failure and fails at 128', async () => {
    const { c, calls } = coordinator([
      'FACET_MEDIA_DECODE_FAILED',
      'FACET_MEDIA_DECODE_FAILED',
      'FACET_MEDIA_DECODE_FAILED',
      'FACET_MEDIA_DECODE_FAILED',
      'FACET_MEDIA_DECODE_FAILED',
      'FACET_MEDIA_DECODE_FAILED',
    ]);
    const handle = c.acquire({ assetId: 'a', targetPhysicalPixels: 4096 });
    await vi.advanceTimersByTimeAsync(20000);
    await expect(handle.promise).rejects.toThrow('FACET_MEDIA_DECODE_FAILED');
    expect(calls.map((call) => call.targetPhysicalPixels)).toEqual([4096, 2048, 1024, 512, 256, 128]);
  });

  it('retries transient refusals after 160, 320, 640 and 1280 ms plus a jitter below 53 ms', async () => {
    const { c, calls } = coordinator(['FACET_MEDIA_QUEUE_LIMIT', 'FACET_MEDIA_QUEUE_LIMIT', 'FACET_MEDIA_QUEUE_LIMIT', 'FACET_MEDIA_QUEUE_LIMIT', 'ok']);
    const handle = c.acquire({ assetId: 'a', targetPhysicalPixels: 256 });
    await settle();
    const jitter = (1 * 29) % 53;
    for (const delay of [160, 320, 640, 1280]) {
      const before = calls.length;
      await vi.advanceTimersByTimeAsync(delay + jitter - 1);
      expect(calls.length).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls.length).toBe(before + 1);
    }
    await expect(handle.promise).resolves.toMatchObject({ leaseId: 'lease1' });
  });

  it('after the last transient retry tells the consumer and stays able to run again', async () => {
    const { c, calls } = coordinator(Array(5).fill('FACET_MEDIA_LEASE_LIMIT').concat(['ok']));
    const first = c.acquire({ assetId: 'a', targetPhysicalPixels: 256 });
    await vi.advanceTimersByTimeAsync(10000);
    await expect(first.promise).rejects.toThrow('FACET_MEDIA_LEASE_LIMIT');
    expect(calls).toHaveLength(5);
    first.cancel();
    const second = c.acquire({ assetId: 'a', targetPhysicalPixels: 256 });
    await settle();
    expect(calls).toHaveLength(6);
    await expect(second.promise).resolves.toBeDefined();
  });

  it('keeps a non-transient failure for later consumers without asking the core again', async () => {
    const { c, calls } = coordinator(['FACET_MEDIA_IO_FAILED']);
    await expect(c.acquire({ assetId: 'a', targetPhysicalPixels: 256 }).promise).rejects.toThrow('FACET_MEDIA_IO_FAILED');
    await expect(c.acquire({ assetId: 'a', targetPhysicalPixels: 256 }).promise).rejects.toThrow('FACET_MEDIA_IO_FAILED');
    expect(calls).toHaveLength(1);
  });

  it('observes a touched file afresh after it failed as changed and was invalidated', async () => {
    const { c, calls, observations } = coordinator(['FACET_MEDIA_SOURCE_CHANGED', 'ok']);
    const first = c.acquire({ assetId: 'a', targetPhysicalPixels: 256 });
    await expect(first.promise).rejects.toThrow('FACET_MEDIA_SOURCE_CHANGED');
    first.cancel();
    c.invalidate({ assetId: 'a', targetPhysicalPixels: 256 });
    await expect(c.acquire({ assetId: 'a', targetPhysicalPixels: 256 }).promise).resolves.toBeDefined();
    expect(calls).toHaveLength(2);
    expect(observations()).toBe(2);
  });

  it('sends the catalog observation without observing, and observes afresh once it was found out of date', async () => {
    const catalogued = { byteLength: 4, modifiedNs: '0', fileIdentity: 'f', changeToken: 'old' };
    const { c, calls, observations } = coordinator(['FACET_MEDIA_SOURCE_CHANGED', 'ok', 'ok'], (id) => ({ ...asset(id), observation: catalogued }));
    const first = c.acquire({ assetId: 'a', targetPhysicalPixels: 256 });
    await expect(first.promise).rejects.toThrow('FACET_MEDIA_SOURCE_CHANGED');
    expect(observations()).toBe(0);
    first.cancel();
    c.invalidate({ assetId: 'a', targetPhysicalPixels: 256 });
    await expect(c.acquire({ assetId: 'a', targetPhysicalPixels: 256 }).promise).resolves.toBeDefined();
    // Another size of the same asset keeps the fresh observation too.
    await expect(c.acquire({ assetId: 'a', targetPhysicalPixels: 512 }).promise).resolves.toBeDefined();
    expect(observations()).toBe(1);
    expect(calls.map((call) => (call.expectedObservation as { changeToken: string }).changeToken)).toEqual(['old', 'c', 'c']);
  });

  it('cancels the running request when its last consumer leaves, and starts again for a new one', async () => {
    const { c, calls, cancels, pending } = coordinator();
    const handle = c.acquire({ assetId: 'a', targetPhysicalPixels: 256 });
    await settle();
    handle.cancel();
    await expect(handle.promise).rejects.toThrow('FACET_MEDIA_CANCELLED');
    expect(cancels).toEqual([calls[0]!.requestId]);
    pending[0]!.reject(new Error('FACET_MEDIA_CANCELLED'));
    await settle();
    c.acquire({ assetId: 'a', targetPhysicalPixels: 256 });
    await settle();
    expect(calls).toHaveLength(2);
  });

  it('refuses an asset that is gone and every acquire after close', async () => {
    const { c } = coordinator();
    await expect(c.acquire({ assetId: 'gone', targetPhysicalPixels: 256 }).promise).rejects.toThrow('FACET_MEDIA_ASSET_UNAVAILABLE');
    await c.close();
    await expect(c.acquire({ assetId: 'a', targetPhysicalPixels: 256 }).promise).rejects.toThrow('FACET_RUNTIME_DISPOSED');
  });

  it('evicts the least recently used idle entry past the metadata bound', async () => {
    const { c } = coordinator(Array(MAX_SESSION_METADATA_ENTRIES + 1).fill('ok'));
    for (let i = 0; i < MAX_SESSION_METADATA_ENTRIES; i += 1) {
      const handle = c.acquire({ assetId: `a${i}`, targetPhysicalPixels: 128 });
      const lease = await handle.promise;
      handle.release(lease.leaseId);
    }
    expect(c.metrics().entries).toBe(MAX_SESSION_METADATA_ENTRIES);
    c.acquire({ assetId: 'newest', targetPhysicalPixels: 128 });
    expect(c.metrics().entries).toBe(MAX_SESSION_METADATA_ENTRIES);
  });
});

describe('library thumbnail scheduler', () => {
  function scheduler(script: Answer[] = []) {
    const co = coordinator(script);
    let now = 0;
    const s = new FacetLibraryThumbnailScheduler({ predecode: false, now: () => now });
    const states: FacetTileState[] = [];
    return { ...co, s, states, tick: (ms: number) => (now += ms) };
  }

  it('gives one ready state to every tile of the same asset and bucket from one request', async () => {
    const { c, s, calls } = scheduler(['ok']);
    const seen: string[] = [];
    for (let i = 0; i < 10; i += 1) s.subscribe({ port: c, assetId: 'a', targetPhysicalPixels: 256, priority: 'visible' }, (state) => seen.push(state.kind));
    await settle();
    expect(calls).toHaveLength(1);
    expect(seen.filter((kind) => kind === 'ready')).toHaveLength(10);
  });

  it('keeps the lease of a tile scrolled away and shows it again without a request', async () => {
    const { c, s, calls } = scheduler(['ok']);
    const sub = s.subscribe({ port: c, assetId: 'a', targetPhysicalPixels: 256, priority: 'visible' }, () => {});
    await settle();
    sub.release();
    const seen: string[] = [];
    s.subscribe({ port: c, assetId: 'a', targetPhysicalPixels: 256, priority: 'visible' }, (state) => seen.push(state.kind));
    await settle();
    expect(seen).toContain('ready');
    expect(calls).toHaveLength(1);
  });

  it('fails after three load failures within a minute, and opens a new window after it', async () => {
    const { c, s, tick } = scheduler(['ok']);
    let last: FacetTileState | null = null;
    const sub = s.subscribe({ port: c, assetId: 'a', targetPhysicalPixels: 256, priority: 'visible' }, (state) => (last = state));
    await settle();
    sub.protocolFailure();
    tick(61000);
    sub.protocolFailure();
    await vi.advanceTimersByTimeAsync(5000);
    sub.protocolFailure();
    await vi.advanceTimersByTimeAsync(5000);
    expect(last!.kind).not.toBe('failed');
    sub.protocolFailure();
    expect(last).toMatchObject({ kind: 'failed', code: 'FACET_MEDIA_PROTOCOL_LOAD_FAILED' });
  });

  it('after a browser decode failure at 1024 starts every later size of the asset at 512', async () => {
    const { c, s, calls } = scheduler(['ok', 'ok', 'ok']);
    const sub = s.subscribe({ port: c, assetId: 'a', targetPhysicalPixels: 1024, priority: 'visible' }, () => {});
    await settle();
    sub.decodeFailure();
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.map((call) => call.targetPhysicalPixels)).toEqual([1024, 512]);
    s.subscribe({ port: c, assetId: 'a', targetPhysicalPixels: 1024, priority: 'visible' }, () => {});
    expect(calls.map((call) => call.targetPhysicalPixels)).toEqual([1024, 512]);
  });

  it('a manual retry of a touched file reaches the core once more and shows the thumbnail', async () => {
    const { c, s, calls } = scheduler(['FACET_MEDIA_SOURCE_CHANGED', 'ok']);
    let last: FacetTileState | null = null;
    const sub = s.subscribe({ port: c, assetId: 'a', targetPhysicalPixels: 256, priority: 'visible' }, (state) => (last = state));
    await settle();
    expect(last).toMatchObject({ kind: 'failed', code: 'FACET_MEDIA_SOURCE_CHANGED' });
    sub.retry();
    await settle();
    expect(last!.kind).toBe('ready');
    expect(calls).toHaveLength(2);
  });

  it('keeps retrying capacity refusals and maps a bare 503 to the protocol code', async () => {
    const { s } = scheduler();
    const attempts: string[] = [];
    const port = {
      acquire: () => {
        attempts.push('x');
        const promise = Promise.reject(new Error(attempts.length < 7 ? 'HTTP 503' : 'FACET_MEDIA_NOT_FOUND'));
        promise.catch(() => undefined);
        return { promise, cancel: () => {}, release: () => {} };
      },
      invalidate: () => {},
    };
    let last: FacetTileState | null = null;
    s.subscribe({ port, assetId: 'a', targetPhysicalPixels: 256, priority: 'visible' }, (state) => (last = state));
    await vi.advanceTimersByTimeAsync(30000);
    expect(attempts).toHaveLength(7);
    expect(last).toMatchObject({ kind: 'failed', code: 'FACET_MEDIA_NOT_FOUND' });
  });

  it('holds background passes only while a tile on screen waits for its picture', async () => {
    resetForegroundWorkForTests();
    const quietAfterAWhile = async () => {
      await vi.advanceTimersByTimeAsync(FOREGROUND_QUIET_MS);
      return foregroundQuiet();
    };
    const { c, s, pending, lease } = scheduler(['FACET_MEDIA_NOT_FOUND']);
    s.subscribe({ port: c, assetId: 'missing', targetPhysicalPixels: 256, priority: 'visible' }, () => {});
    s.subscribe({ port: c, assetId: 'near', targetPhysicalPixels: 256, priority: 'nearby' }, () => {});
    expect(await quietAfterAWhile()).toBe(true);
    const onScreen = s.subscribe({ port: c, assetId: 'shown', targetPhysicalPixels: 256, priority: 'nearby' }, () => {});
    expect(await quietAfterAWhile()).toBe(true);
    onScreen.update('visible');
    expect(await quietAfterAWhile()).toBe(false);
    pending.at(-1)!.resolve(lease());
    expect(await quietAfterAWhile()).toBe(true);
    s.subscribe({ port: c, assetId: 'later', targetPhysicalPixels: 256, priority: 'visible' }, () => {});
    expect(await quietAfterAWhile()).toBe(false);
    s.dispose();
    expect(await quietAfterAWhile()).toBe(true);
  });

  it('disposeAndDrain cancels requests in flight', async () => {
    const { c, s, cancels } = scheduler();
    s.subscribe({ port: c, assetId: 'a', targetPhysicalPixels: 256, priority: 'visible' }, () => {});
    await settle();
    await s.disposeAndDrain();
    await settle();
    expect(cancels).toHaveLength(1);
  });
});

describe('tile buckets', () => {
  it.each([
    [0, 100, 1, null],
    [100, 100, 1, 128],
    [129, 50, 1, 256],
    [200, 200, 2, 512],
    [2000, 100, 2, 1024],
  ])('%s x %s at %sx asks for %s', (w, h, dpr, bucket) => expect(thumbnailBucketForBounds(w, h, dpr)).toBe(bucket));
});
