import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { discoveredAsset } from '../catalog';
import { sampleFacetAsset, writeFacetRecord } from '../records';
import { FACET_RECORD_BATCH_LIMIT, FacetVaultRepository, MemoryFacetCorePort, MemoryVault } from '.';

const root = '/vault';

function setup() {
  const vault = new MemoryVault(root);
  const core = new MemoryFacetCorePort(vault);
  const logged: string[] = [];
  const repository = new FacetVaultRepository(root, core, vault.filePort(), { log: (line) => logged.push(line), isPrivatePath: () => false });
  return { vault, core, repository, logged };
}

const codeOf = (run: () => unknown) => {
  try {
    run();
    return null;
  } catch (error) {
    return (error as { code?: string }).code ?? String(error);
  }
};

describe('vault root and paths', () => {
  it.each([
    ['', 'FACET_INVALID_VAULT_ROOT'],
    ['/va\0ult', 'FACET_INVALID_VAULT_ROOT'],
    ['vault', 'FACET_VAULT_ROOT_MUST_BE_ABSOLUTE'],
    ['//server/share', 'FACET_VAULT_ROOT_MUST_BE_ABSOLUTE'],
    ['/vault/.quorvantis', 'FACET_VAULT_ROOT_POINTS_TO_INTERNAL_DIRECTORY'],
    ['/vault/.Quorvantis_Sys/', 'FACET_VAULT_ROOT_POINTS_TO_INTERNAL_DIRECTORY'],
    ['/vault/.smart-env', 'FACET_VAULT_ROOT_POINTS_TO_INTERNAL_DIRECTORY'],
    [' C:\\Users\\me\\vault\\ ', null],
    ['/vault/', null],
  ])('root %j gives %s', (input, code) => {
    const vault = new MemoryVault(root);
    expect(codeOf(() => new FacetVaultRepository(input, new MemoryFacetCorePort(vault), vault.filePort()))).toBe(code);
  });

  it('normalises the root', () => {
    const vault = new MemoryVault(root);
    expect(new FacetVaultRepository(' C:\\Users\\me\\vault\\ ', new MemoryFacetCorePort(vault), vault.filePort()).root).toBe('C:/Users/me/vault');
  });

  it.each(['', '/etc/x', 'C:/x', 'a/../b', './a', 'a//b', 'a/.', 'a\0b'])('refuses the path %j', (path) => {
    expect(() => setup().repository.absolute(path)).toThrow(`Varaz path must be Vault-relative: ${path}`);
  });

  it('joins a vault-relative path with "/" separators', () => {
    expect(setup().repository.absolute('pics\\a.png')).toBe('/vault/pics/a.png');
  });
});

describe('authority session', () => {
  it('opens once for concurrent callers and again after a revocation', async () => {
    const { core, repository } = setup();
    const [first, second] = await Promise.all([repository.vaultAuthoritySession(), repository.vaultAuthoritySession()]);
    expect(first).toBe(second);
    expect(core.openCount).toBe(1);
    await repository.revokeVaultAuthority();
    expect(core.revokeCount).toBe(1);
    expect(await repository.vaultAuthoritySession()).not.toBe(first);
    expect(core.openCount).toBe(2);
  });

  it('fails an aborted caller but keeps the session for the next one', async () => {
    const { core, repository } = setup();
    const controller = new AbortController();
    const waiting = repository.vaultAuthoritySession(controller.signal);
    controller.abort();
    await expect(waiting).rejects.toThrow('FACET_MEDIA_CANCELLED');
    await repository.vaultAuthoritySession();
    expect(core.openCount).toBe(1);
  });

  it('does not revoke a session it never opened', async () => {
    const { core, repository } = setup();
    await repository.revokeVaultAuthority();
    expect(core.revokeCount).toBe(0);
  });

  it('drops a queued metadata write whose session was revoked instead of reopening one', async () => {
    const { core, vault, repository } = setup();
    await repository.queueAssetMetadataWrite(sampleFacetAsset());
    expect(vault.has(`.quorvantis/facet/assets/${sampleFacetAsset().asset_id}.md`)).toBe(false);
    expect(core.openCount).toBe(0);
  });
});

describe('discover', () => {
  const png = (text: string) => new TextEncoder().encode(text);

  it('creates an asset, refreshes it in place and moves it with its bytes', async () => {
    const { vault, repository } = setup();
    vault.put('pics/a.png', png('cat'));
    const created = await repository.discover({ vaultRelativePath: 'pics/a.png', mimeType: 'image/png', observedAt: '2026-01-01T00:00:00.000Z' });
    expect(created).toMatchObject({ deduplicated: false, asset: { origin: 'discovered', media_type: 'image', content: { byte_length: 3 } } });

    const again = await repository.discover({ vaultRelativePath: 'pics/a.png', mimeType: 'image/png', observedAt: '2026-02-01T00:00:00.000Z', width: 10 });
    expect(again.deduplicated).toBe(true);
    expect(again.asset.asset_id).toBe(created.asset.asset_id);
    expect(again.asset.location.observed_at).toBe('2026-02-01T00:00:00.000Z');
    expect(again.asset.technical.width).toBe(10);

    vault.put('moved/b.png', vault.files.get('/vault/pics/a.png') as Uint8Array);
    vault.remove('pics/a.png');
    const moved = await repository.discover({ vaultRelativePath: 'moved/b.png', mimeType: 'image/png' });
    expect(moved).toMatchObject({ deduplicated: true, asset: { asset_id: created.asset.asset_id } });
    expect(moved.asset.location.vault_relative_path).toBe('moved/b.png');
    expect(await repository.listAssets()).toHaveLength(1);
  });

  it('gives an import and the watcher meeting the same new file one asset, whichever comes first', async () => {
    const candidateFor = (bytes: string) =>
      discoveredAsset({
        vaultRelativePath: 'QUORVANTIS/Varaz/Imported/arrival.png',
        fingerprint: `sha256:${createHash('sha256').update(bytes).digest('hex')}`,
        byteLength: bytes.length,
        mimeType: 'image/png',
        now: '2026-03-01T00:00:00.000Z',
      });
    for (const order of ['import first', 'watcher first', 'together'] as const) {
      const { vault, repository } = setup();
      vault.put('QUORVANTIS/Varaz/Imported/arrival.png', png('arrival'));
      const imported = () => repository.discover({ vaultRelativePath: 'QUORVANTIS/Varaz/Imported/arrival.png', mimeType: 'image/png', origin: 'imported' });
      const watched = () => repository.claimDiscovered(candidateFor('arrival'));
      let ids: string[];
      if (order === 'import first') ids = [(await imported()).asset.asset_id, (await watched()).asset_id];
      else if (order === 'watcher first') ids = [(await watched()).asset_id, (await imported()).asset.asset_id];
      else ids = await Promise.all([imported().then((found) => found.asset.asset_id), watched().then((asset) => asset.asset_id)]);
      expect(new Set(ids).size, order).toBe(1);
      expect(await repository.listAssets(), order).toHaveLength(1);
    }
    // Other bytes at that path are another file: the watcher's candidate is written.
    const { vault, repository } = setup();
    vault.put('QUORVANTIS/Varaz/Imported/arrival.png', png('arrival'));
    await repository.discover({ vaultRelativePath: 'QUORVANTIS/Varaz/Imported/arrival.png', mimeType: 'image/png', origin: 'imported' });
    const other = candidateFor('changed');
    expect((await repository.claimDiscovered(other)).asset_id).toBe(other.asset_id);
    expect(await repository.listAssets()).toHaveLength(2);
  });

  it('makes a copy of a generated image a new discovered asset', async () => {
    const { vault, repository } = setup();
    vault.put('QUORVANTIS/Varaz/Generated/x.png', png('gen'));
    const generated = await repository.discover({ vaultRelativePath: 'QUORVANTIS/Varaz/Generated/x.png', mimeType: 'image/png' });
    await repository.writeAsset({
      ...generated.asset,
      origin: 'generated',
      lineage: { produced_by_run_id: 'fac_run_11111111-2222-4333-8444-555555555555' },
    });
    vault.put('copy.png', png('gen'));
    const copy = await repository.discover({ vaultRelativePath: 'copy.png', mimeType: 'video/mp4' });
    expect(copy.deduplicated).toBe(false);
    expect(copy.asset).toMatchObject({ origin: 'discovered', media_type: 'video' });
    expect(copy.asset.asset_id).not.toBe(generated.asset.asset_id);
  });

  it('skips an unreadable record instead of failing every listing', async () => {
    const { vault, repository, logged } = setup();
    vault.put(`.quorvantis/facet/assets/${sampleFacetAsset().asset_id}.md`, writeFacetRecord(sampleFacetAsset()));
    vault.put('.quorvantis/facet/assets/fac_asset_broken.md', '---\nschema: quorvantis.facet.asset\nschema_version: "9.0"\n---\n');
    const listing = await repository.listAssetRecords();
    expect(listing.assets.map((asset) => asset.asset_id)).toEqual([sampleFacetAsset().asset_id]);
    expect(listing.unreadable).toEqual(['.quorvantis/facet/assets/fac_asset_broken.md']);
    expect(logged).toEqual(['[FacetVaultRepository] skipped 1 unreadable asset record(s)']);
    vault.put('new.png', new TextEncoder().encode('new'));
    await expect(repository.discover({ vaultRelativePath: 'new.png', mimeType: 'image/png' })).resolves.toMatchObject({ deduplicated: false });
  });
});

describe('reference wire', () => {
  async function referenceOf(size: number, mimeType = 'image/png') {
    const { vault, repository } = setup();
    vault.put('ref.png', new Uint8Array(size).fill(7));
    const { asset } = await repository.discover({ vaultRelativePath: 'ref.png', mimeType });
    return { vault, repository, asset };
  }

  it('carries the bytes as Base64 with the file name', async () => {
    const { repository, asset } = await referenceOf(3);
    expect(await repository.resolveReferenceWire(asset.asset_id)).toEqual({
      asset_id: asset.asset_id,
      content_fingerprint: asset.content.fingerprint,
      filename: 'ref.png',
      mime_type: 'image/png',
      data_base64: 'BwcH',
    });
  });

  it.each([
    [10_485_760, 'image/png', null],
    [10_485_761, 'image/png', 'REFERENCE_TOO_LARGE'],
    [3, 'image/gif', 'UNSUPPORTED_REFERENCE_MIME'],
  ])('%i bytes of %s: %s', async (size, mime, code) => {
    const { repository, asset } = await referenceOf(size, mime);
    const outcome = await repository.resolveReferenceWire(asset.asset_id).then(
      () => null,
      (error: { code?: string }) => error.code,
    );
    expect(outcome).toBe(code);
  });

  it('refuses a reference whose bytes changed since it was recorded, or that is not available', async () => {
    const { vault, repository, asset } = await referenceOf(3);
    vault.put('ref.png', new Uint8Array(3).fill(8));
    await expect(repository.resolveReferenceWire(asset.asset_id)).rejects.toMatchObject({ code: 'REFERENCE_CONTENT_CHANGED' });
    await repository.writeAsset({ ...asset, location: { ...asset.location, status: 'missing' } });
    await expect(repository.resolveReferenceWire(asset.asset_id)).rejects.toMatchObject({ code: 'REFERENCE_MISSING' });
  });
});

describe('record ids', () => {
  it.each([
    ['readAsset', '../../notes/secret'],
    ['readAsset', 'fac_asset_0b6c4c1e-2f0e-4c53-9a1d-4f1f4d2c1a10/../x'],
    ['readRun', 'fac_run_x'],
    ['readTransaction', '../runs/fac_run_5d7e2b0a-81c4-4f7d-b0a2-6e9f3c2d1b00'],
  ] as const)('%s refuses %j before touching a file', async (method, id) => {
    const { repository } = setup();
    await expect(repository[method](id)).rejects.toMatchObject({ code: method === 'readAsset' ? 'INVALID_ASSET_ID' : 'INVALID_RUN_ID' });
  });

  it('reads each record once for a discovery of many files', async () => {
    const { vault } = setup();
    const port = vault.filePort();
    const reads: string[] = [];
    const counting = new FacetVaultRepository(root, new MemoryFacetCorePort(vault), {
      ...port,
      readText: (path) => (reads.push(path), port.readText(path)),
    });
    for (const name of ['a', 'b', 'c', 'd']) vault.put(`pics/${name}.png`, name);
    for (const name of ['a', 'b', 'c', 'd']) await counting.discover({ vaultRelativePath: `pics/${name}.png`, mimeType: 'image/png' });
    await counting.discover({ vaultRelativePath: 'pics/a.png', mimeType: 'image/png', width: 5 });
    expect(reads).toEqual([]);
    expect((await counting.listAssets()).find((asset) => asset.location.vault_relative_path === 'pics/a.png')?.technical.width).toBe(5);
  });
});

describe('batched asset writes', () => {
  const assetNumbered = (n: number) => sampleFacetAsset({ asset_id: `fac_asset_0b6c4c1e-2f0e-4c53-9a1d-${String(n).padStart(12, '0')}` });

  it('writes each record as writeAsset does, in calls of at most the batch bound', async () => {
    const { vault, core, repository } = setup();
    const batches: number[] = [];
    const batch = core.atomicReplaceTextBatch.bind(core);
    core.atomicReplaceTextBatch = (args) => (batches.push(args.records.length), batch(args));
    const assets = Array.from({ length: FACET_RECORD_BATCH_LIMIT + 1 }, (_, n) => assetNumbered(n));
    const outcomes = await repository.writeAssets(assets);
    expect(outcomes.every((outcome) => outcome.ok)).toBe(true);
    expect(batches).toEqual([FACET_RECORD_BATCH_LIMIT, 1]);

    const single = setup();
    await single.repository.writeAsset(assets[7]!);
    const path = `.quorvantis/facet/assets/${assets[7]!.asset_id}.md`;
    expect(vault.text(path)).toBe(single.vault.text(path));
  });

  it('keeps a failing record to itself: the records around it are written', async () => {
    const { vault, repository } = setup();
    const [first, broken, blocked, last] = [assetNumbered(1), { ...assetNumbered(2), schema_version: 'x' }, assetNumbered(3), assetNumbered(4)];
    vault.failWrite = (write) => {
      if (write.path.includes(blocked.asset_id)) throw new Error('create /vault/.quorvantis/facet/assets/x.tmp: No space left on device');
    };
    const outcomes = await repository.writeAssets([first, broken, blocked, last]);
    expect(outcomes.map((outcome) => outcome.ok)).toEqual([true, false, false, true]);
    expect(String((outcomes[2] as { error: Error }).error)).toContain('No space left on device');
    expect((outcomes[1] as { error: { code?: string } }).error.code).toBe('INVALID_SCHEMA_VERSION');
    expect([first, broken, blocked, last].map((asset) => vault.has(`.quorvantis/facet/assets/${asset.asset_id}.md`))).toEqual([true, false, false, true]);
  });
});

describe('image size before the first thumbnail', () => {
  it.each<[string, string, (() => Promise<{ width: number | null; height: number | null }>) | null, { width: number; height: number } | null, number]>([
    ['an image the core can read', 'image/jpeg', async () => ({ width: 1152, height: 864 }), { width: 1152, height: 864 }, 1],
    ['a video, which is never probed', 'video/mp4', async () => ({ width: 640, height: 360 }), null, 0],
    ['an image without a size in its header', 'image/png', async () => ({ width: null, height: 864 }), null, 1],
    ['a probe the core refuses', 'image/png', async () => Promise.reject('FACET_MEDIA_QUEUE_LIMIT'), null, 1],
    ['a port that cannot probe', 'image/png', null, null, 0],
  ])('%s', async (_name, mimeType, probe, expected, calls) => {
    const { core, repository } = setup();
    const asked: { vaultRelativePath: string; requestId: string }[] = [];
    if (probe) {
      (core as unknown as { mediaProbe: unknown }).mediaProbe = (args: { vaultRelativePath: string; requestId: string }) => (asked.push(args), probe());
    }
    expect(await repository.probeImageSize('pics/a.jpg', mimeType)).toEqual(expected);
    expect(asked).toHaveLength(calls);
    if (calls > 0) expect(asked[0]!.vaultRelativePath).toBe('pics/a.jpg');
  });
});
