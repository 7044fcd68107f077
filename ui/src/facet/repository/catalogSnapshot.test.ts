import { describe, expect, it } from 'vitest';
import { sampleFacetAsset, writeFacetRecord, type FacetAssetRecord } from '../records';
import {
  FacetVaultRepository,
  MemoryFacetCorePort,
  MemoryVault,
  type FacetCatalogReaderFace,
  type FacetCatalogSnapshotPage,
  type FacetMediaLease,
  type FacetViewerVideoAcquire,
} from '.';

const root = '/vault';
const idOf = (n: number) => `fac_asset_00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

function catalogOf(batches: string[][], aborted: string[]) {
  return async (): Promise<FacetCatalogReaderFace> => ({
    entryCount: batches.flat().length,
    initialCursor: batches.length > 0 ? 'cursor_0_aaaaaaaaaaaaaa' : null,
    readBatch: async (cursor) => {
      const at = Number(cursor.split('_')[1]);
      const last = at === batches.length - 1;
      return {
        entries: (batches[at] ?? []).map((assetId) => ({ assetId, key: assetId })),
        nextCursor: last ? null : `cursor_${at + 1}_aaaaaaaaaaaaaa`,
        done: last,
      };
    },
    abort: async () => {
      aborted.push('abort');
      return { revoked: true };
    },
  });
}

function setup(batches: string[][]) {
  const vault = new MemoryVault(root);
  const aborted: string[] = [];
  const repository = new FacetVaultRepository(root, new MemoryFacetCorePort(vault), vault.filePort(), {
    log: () => {},
    openCatalogReader: catalogOf(batches, aborted),
  });
  const put = (asset: FacetAssetRecord) => vault.put(`.quorvantis/facet/assets/${asset.asset_id}.md`, writeFacetRecord(asset));
  return { vault, repository, aborted, put };
}

describe('catalog snapshot', () => {
  it.each([0, 121, 1.5])('refuses the limit %s', async (limit) => {
    await expect(
      setup([]).repository.readCatalogSnapshot({ index: null, runtimeEpoch: 'facet_runtime_epoch_1', limit, onPage: () => {} }),
    ).rejects.toMatchObject({
      code: 'FACET_CATALOG_INVALID_SNAPSHOT_LIMIT',
    });
  });

  it('pages slices of the limit, keeping available assets and counting unreadable records', async () => {
    const { repository, put, aborted } = setup([
      [idOf(1), idOf(2), idOf(3)],
      [idOf(4), idOf(5)],
    ]);
    put(sampleFacetAsset({ asset_id: idOf(1) }));
    put({ ...sampleFacetAsset({ asset_id: idOf(2) }), location: { ...sampleFacetAsset().location, status: 'missing' } });
    put(sampleFacetAsset({ asset_id: idOf(3) }));
    put(sampleFacetAsset({ asset_id: idOf(5) }));
    const pages: FacetCatalogSnapshotPage[] = [];
    const result = await repository.readCatalogSnapshot({ index: null, runtimeEpoch: 'facet_runtime_epoch_1', limit: 2, onPage: (page) => pages.push(page) });
    expect(result).toEqual({ entryCount: 5, assetCount: 3, failureCount: 1, complete: true });
    expect(pages.map((page) => [page.assets.map((asset) => asset.asset_id), page.failureCount, page.done])).toEqual([
      [[idOf(1)], 0, false],
      [[idOf(3)], 0, false],
      [[idOf(5)], 1, true],
    ]);
    expect(pages[0]?.entries).toEqual([{ assetId: idOf(1), key: idOf(1) }]);
    expect(aborted).toEqual(['abort']);
  });

  it('answers an empty catalog with one empty final page, and stops on abort', async () => {
    const empty = setup([]);
    const pages: FacetCatalogSnapshotPage[] = [];
    expect(await empty.repository.readCatalogSnapshot({ index: null, runtimeEpoch: 'e', limit: 120, onPage: (page) => pages.push(page) })).toEqual({
      entryCount: 0,
      assetCount: 0,
      failureCount: 0,
      complete: true,
    });
    expect(pages).toEqual([{ assets: [], entries: [], failureCount: 0, done: true }]);

    const full = setup([[idOf(1)]]);
    full.put(sampleFacetAsset({ asset_id: idOf(1) }));
    const controller = new AbortController();
    const reading = full.repository.readCatalogSnapshot({
      index: null,
      runtimeEpoch: 'e',
      limit: 120,
      signal: controller.signal,
      onPage: () => {},
    });
    await full.repository.vaultAuthoritySession();
    controller.abort();
    await expect(reading).rejects.toMatchObject({ code: 'FACET_MEDIA_CANCELLED' });
  });
});

describe('viewer video leases', () => {
  function videoSetup() {
    const vault = new MemoryVault(root);
    const core = new MemoryFacetCorePort(vault);
    const calls: string[] = [];
    let onAcquire: () => void = () => {};
    Object.assign(core, {
      mediaViewerVideo: async (args: FacetViewerVideoAcquire): Promise<FacetMediaLease> => {
        calls.push(`acquire ${args.requestId} ${args.verifiedFingerprint.slice(0, 10)}`);
        onAcquire();
        return { leaseId: 'lease_1' };
      },
      mediaCancel: async (args: { requestId: string }) => calls.push(`cancel ${args.requestId}`),
      mediaThumbnailRelease: async (args: { leaseId: string }) => calls.push(`release ${args.leaseId}`),
    });
    const repository = new FacetVaultRepository(root, core, vault.filePort(), { log: () => {}, isPrivatePath: () => false });
    vault.put('clips/a.mp4', 'video bytes');
    const video = sampleFacetAsset({ media_type: 'video', location: { ...sampleFacetAsset().location, vault_relative_path: 'clips/a.mp4' } });
    return { repository, calls, video, setOnAcquire: (run: () => void) => (onAcquire = run) };
  }

  it('names the request from epoch, counter and token, and releases each lease once', async () => {
    const { repository, calls, video } = videoSetup();
    const port = repository.viewerVideoPort('facet_runtime_epoch_2', () => video);
    expect(await port.acquire({ assetId: video.asset_id, componentRequestToken: 'tok/en:1' })).toEqual({ leaseId: 'lease_1' });
    port.release('lease_1');
    port.release('lease_1');
    await Promise.resolve();
    expect(calls).toEqual(['acquire facetvideofacet_runtime_epoch_21token1 sha256:aaa', 'release lease_1']);
  });

  it('releases a lease whose request was cancelled while it was acquired', async () => {
    const { repository, calls, video, setOnAcquire } = videoSetup();
    const port = repository.viewerVideoPort('facet_runtime_epoch_2', () => video);
    setOnAcquire(() => port.cancel('facetvideofacet_runtime_epoch_21t'));
    await expect(port.acquire({ assetId: video.asset_id, componentRequestToken: 't' })).rejects.toMatchObject({ code: 'FACET_MEDIA_CANCELLED' });
    expect(calls).toContain('release lease_1');
  });

  it('refuses an image, or a core without the video calls', async () => {
    const { repository, video } = videoSetup();
    const image = { ...video, media_type: 'image' as const };
    await expect(repository.viewerVideoPort('e', () => image).acquire({ assetId: image.asset_id, componentRequestToken: 't' })).rejects.toMatchObject({
      code: 'FACET_MEDIA_ASSET_UNAVAILABLE',
    });
    const vault = new MemoryVault(root);
    const bare = new FacetVaultRepository(root, new MemoryFacetCorePort(vault), vault.filePort());
    await expect(bare.viewerVideoPort('e', () => video).acquire({ assetId: video.asset_id, componentRequestToken: 't' })).rejects.toMatchObject({
      code: 'FACET_MEDIA_NATIVE_UNAVAILABLE',
    });
  });
});

describe('thumbnail ports', () => {
  it('closes every port handed out before the session is revoked', async () => {
    const vault = new MemoryVault(root);
    const core = new MemoryFacetCorePort(vault);
    const order: string[] = [];
    const repository = new FacetVaultRepository(root, core, vault.filePort(), {
      createThumbnailPort: ({ runtimeEpoch }) => ({
        close: async () => {
          order.push(`close ${runtimeEpoch} (session ${core.sessionId === null ? 'gone' : 'held'})`);
        },
      }),
    });
    await repository.vaultAuthoritySession();
    repository.libraryThumbnailPort(
      'facet_runtime_epoch_1',
      () => null,
      () => {},
    );
    repository.libraryThumbnailPort(
      'facet_runtime_epoch_2',
      () => null,
      () => {},
    );
    await repository.revokeVaultAuthority();
    expect(order).toEqual(['close facet_runtime_epoch_1 (session held)', 'close facet_runtime_epoch_2 (session held)']);
    expect(core.sessionId).toBeNull();
    await repository.revokeVaultAuthority();
    expect(order).toHaveLength(2);
  });
});
