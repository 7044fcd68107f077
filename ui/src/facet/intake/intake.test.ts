import { describe, expect, it } from 'vitest';
import { FacetVaultRepository, MemoryFacetCorePort, MemoryVault } from '../repository';
import {
  FacetAssetActions,
  FacetAssetResolver,
  FacetImportService,
  FacetRecallService,
  NativeFacetImportPort,
  cfpAvailability,
  facetImportMarker,
  facetImportTargetName,
  facetMimeTypeForPath,
  toVaultRelative,
  type FacetImportShell,
  type FacetRecallHit,
  type FacetRecallPort,
} from '.';

const root = '/vault';

function setup() {
  const vault = new MemoryVault(root);
  const repository = new FacetVaultRepository(root, new MemoryFacetCorePort(vault), vault.filePort(), { log: () => {}, isPrivatePath: () => false });
  const resolver = new FacetAssetResolver(repository);
  const symlinks = new Set<string>();
  const picks: (string | null)[] = [];
  const pickerCalls: string[][] = [];
  const shell: FacetImportShell = {
    pickFile: async (filters) => {
      pickerCalls.push([...filters.flatMap((filter) => [filter.name, ...filter.extensions])]);
      return picks.shift() ?? null;
    },
    lstat: async (path) => {
      const bytes = vault.files.get(path);
      if (!bytes) throw new Error(`lstat ${path}: EACCES: permission denied`);
      return { isFile: true, isSymlink: symlinks.has(path), size: bytes.length };
    },
    copyFile: async (from, to) => vault.store(to, vault.files.get(from) as Uint8Array),
    mkdir: async () => {},
    exists: async (path) => vault.files.has(path),
    fileNames: async (folder) =>
      [...vault.files.keys()]
        .filter((key) => key.startsWith(`${folder}/`) && !key.slice(folder.length + 1).includes('/'))
        .map((key) => key.slice(folder.length + 1)),
  };
  const port = new NativeFacetImportPort(shell);
  const imports = new FacetImportService(root, port, resolver);
  return { vault, repository, resolver, shell, port, imports, picks, pickerCalls, symlinks };
}

describe('media paths', () => {
  it.each([
    ['a/b.PNG', 'image/png'],
    ['clip.m4v', 'video/mp4'],
    ['clip.MOV', 'video/quicktime'],
    ['scan.tif', 'image/tiff'],
    ['.png', null],
    ['photo.', null],
    ['notes.md', null],
    ['dir.png/readme', null],
  ])('%s has the type %s', (path, mime) => {
    expect(facetMimeTypeForPath(path)).toBe(mime);
  });

  it.each([
    ['pics/a.png', 'pics/a.png'],
    ['./pics/a.png', 'pics/a.png'],
    ['/vault/pics/a.png', 'pics/a.png'],
    ['C:\\vault\\pics\\a.png', null],
    ['/vault', null],
    ['/vault/', null],
    ['/vaulty/a.png', null],
    ['/vault/.hidden/a.png', null],
    ['.quorvantis/facet/cache/staging/x.png', null],
    ['pics/../../etc/a.png', null],
  ])('%s is %s in the vault', (path, relative) => {
    expect(toVaultRelative('/vault/', path)).toBe(relative);
  });
});

describe('import names', () => {
  const marker = '.facet-0123456789abcdef01234567';
  it.each([
    ['/home/me/cat.png', `cat${marker}.png`],
    ['/home/me/.secret.png', `_secret${marker}.png`],
    ['/home/me/...dots.jpg', `_dots${marker}.jpg`],
    ['C:\\Users\\me\\a<b>:c"d|e?f*.webp', `a_b__c_d_e_f_${marker}.webp`],
    ['/home/me/tab\there.gif', `tab_here${marker}.gif`],
    ['/home/me/noextension', `noextension${marker}`],
    ['/home/me/', `imported-media${marker}`],
  ])('%s is copied as %s', (picked, name) => {
    expect(facetImportTargetName(picked, marker)).toBe(name);
  });

  it('derives the marker from the request id', async () => {
    expect(await facetImportMarker('abc')).toBe('.facet-ba7816bf8f01cfea414140de');
  });
});

describe('import into the vault', () => {
  it('shows the picker once for a request repeated in one runtime, and answers the same asset', async () => {
    const { vault, imports, picks, pickerCalls } = setup();
    vault.store('/home/me/cat.png', new TextEncoder().encode('cat'));
    picks.push('/home/me/cat.png');
    const [first, second] = await Promise.all([
      imports.importAsset('desktop_picker', ' req-1 ', 'library'),
      imports.importAsset('desktop_picker', 'req-1', 'library'),
    ]);
    expect(first).toEqual(second);
    expect(first).toMatchObject({ kind: 'imported', deduplicated: false });
    expect(pickerCalls).toEqual([['Varaz Media', 'png', 'jpg', 'jpeg', 'webp', 'gif', 'avif', 'mp4', 'mov', 'm4v']]);
  });

  it('after a restart answers the earlier copy without a picker, deduplicated', async () => {
    const first = setup();
    first.vault.store('/home/me/cat.png', new TextEncoder().encode('cat'));
    first.picks.push('/home/me/cat.png');
    const imported = await first.imports.importAsset('desktop_picker', 'req-2', 'library');
    const restarted = new FacetImportService(root, first.port, new FacetAssetResolver(first.repository));
    const again = await restarted.importAsset('desktop_picker', 'req-2', 'library');
    expect(again).toMatchObject({ kind: 'imported', deduplicated: true });
    expect(again.kind === 'imported' && imported.kind === 'imported' && again.assetId === imported.assetId).toBe(true);
    expect(first.pickerCalls).toHaveLength(1);
  });

  it('does not overwrite a file already under the target name', async () => {
    const { vault, imports, picks } = setup();
    const name = facetImportTargetName('/home/me/cat.png', await facetImportMarker('req-3'));
    vault.store('/home/me/cat.png', new TextEncoder().encode('new bytes'));
    picks.push('/home/me/cat.png');
    // The name carries the request's marker, so the earlier file is found before the picker.
    vault.put(`QUORVANTIS/Varaz/Imported/${name}`, 'old bytes');
    const result = await imports.importAsset('desktop_picker', 'req-3', 'library');
    expect(result).toMatchObject({ kind: 'imported', deduplicated: true });
    expect(vault.text(`QUORVANTIS/Varaz/Imported/${name}`)).toBe('old bytes');
  });

  it.each([
    ['/home/me/anim.gif', 'create_reference', 3, false, 'FACET_IMPORT_INVALID_REFERENCE'],
    ['/home/me/notes.txt', 'library', 3, false, 'FACET_IMPORT_INVALID_MEDIA'],
    ['/home/me/link.png', 'library', 3, true, 'FACET_IMPORT_INVALID_MEDIA'],
    ['/home/me/big.png', 'create_reference', 10_485_761, false, 'REFERENCE_TOO_LARGE'],
    ['/home/me/gone.png', 'library', -1, false, 'FACET_IMPORT_PERMISSION_DENIED'],
  ] as const)('%s as %s fails with %s', async (picked, target, size, symlink, code) => {
    const { vault, imports, picks, symlinks, pickerCalls } = setup();
    if (size >= 0) vault.store(picked, new Uint8Array(size));
    if (symlink) symlinks.add(picked);
    picks.push(picked);
    const result = await imports.importAsset('desktop_picker', 'req-x', target);
    expect(result).toMatchObject({ kind: 'failed', error: { code, stage: 'import', retryable: false } });
    if (target === 'create_reference') expect(pickerCalls[0]?.[0]).toBe('Varaz Reference');
    expect([...vault.files.keys()].some((key) => key.includes('/Imported/'))).toBe(false);
  });

  it('accepts a reference of exactly 10 MiB, and answers a dismissed picker as cancelled', async () => {
    const { vault, imports, picks } = setup();
    vault.store('/home/me/ref.webp', new Uint8Array(10_485_760));
    picks.push('/home/me/ref.webp');
    expect(await imports.importAsset('desktop_picker', 'req-r', 'create_reference')).toMatchObject({ kind: 'imported' });
    expect(await imports.importAsset('desktop_picker', 'req-c', 'library')).toEqual({ kind: 'cancelled', requestId: 'req-c' });
  });

  it.each(['', '   ', 'x'.repeat(257)])('refuses the request id %j', async (requestId) => {
    expect(await setup().imports.importAsset('desktop_picker', requestId, 'library')).toMatchObject({
      kind: 'failed',
      error: { code: 'FACET_IMPORT_REQUEST_ID_INVALID', message: 'Import requestId must be opaque and non-empty' },
    });
  });
});

describe('recall', () => {
  function recallOver(hits: FacetRecallHit[] | Error, state: 'healthy' | 'disabled' = 'healthy') {
    const context = setup();
    const port: FacetRecallPort = {
      availability: () =>
        state === 'healthy'
          ? { state: 'healthy', indexRevision: root }
          : { state: 'disabled', reason: 'Semantic recall requires an API key.', recoveryAction: 'Configure an API key in Settings.' },
      recall: async () => {
        if (hits instanceof Error) throw hits;
        return hits;
      },
    };
    return { ...context, recall: new FacetRecallService(port, context.resolver) };
  }

  it('keeps each media hit in the vault once, skipping the others silently', async () => {
    const hits: FacetRecallHit[] = [
      { filePath: '/vault/pics/cat.png', mediaType: 'image', mimeType: 'image/png' },
      { filePath: '/vault/notes/cat.md', mediaType: 'text', mimeType: 'text/markdown' },
      { filePath: '/elsewhere/dog.png', mediaType: 'image', mimeType: 'image/png' },
      { filePath: '/vault/pics/odd.xyz', mediaType: 'image', mimeType: null },
      { filePath: 'pics/cat.png', mediaType: 'image', mimeType: 'image/png' },
      { filePath: '/vault/pics/missing.png', mediaType: 'image', mimeType: 'image/png' },
    ];
    const { vault, recall, repository } = recallOver(hits);
    vault.put('pics/cat.png', 'cat');
    const answer = await recall.recall('  cat  ');
    expect(answer.availability.state).toBe('healthy');
    expect(answer.assetIds).toHaveLength(1);
    expect((await repository.listAssets()).map((asset) => asset.asset_id)).toEqual(answer.assetIds);
  });

  it('answers an unavailable recall with no assets, and a failed one as broken', async () => {
    expect(await recallOver([], 'disabled').recall.recall('cat')).toEqual({
      availability: { state: 'disabled', reason: 'Semantic recall requires an API key.', recoveryAction: 'Configure an API key in Settings.' },
      assetIds: [],
    });
    const failure = Object.assign(new Error('index locked'), { name: 'CfpTimeout' });
    expect(await recallOver(failure).recall.recall('cat')).toEqual({
      availability: { state: 'broken', code: 'CfpTimeout', message: 'index locked' },
      assetIds: [],
    });
    expect((await recallOver(new Error('boom')).recall.recall('cat')).availability).toMatchObject({ code: 'CFP_RECALL_FAILED' });
  });

  it.each([
    [{ apiKey: ' ', vaultPath: root, searchIndexReadyVault: root, searchError: null }, 'disabled'],
    [{ apiKey: 'k', vaultPath: null, searchIndexReadyVault: null, searchError: null }, 'absent'],
    [{ apiKey: 'k', vaultPath: root, searchIndexReadyVault: '/other', searchError: null }, 'absent'],
    [{ apiKey: 'k', vaultPath: root, searchIndexReadyVault: root, searchError: 'index gone' }, 'broken'],
    [{ apiKey: 'k', vaultPath: root, searchIndexReadyVault: root, searchError: '' }, 'healthy'],
  ])('availability of %j is %s', (facts, state) => {
    expect(cfpAvailability(facts).state).toBe(state);
  });
});

describe('asset actions', () => {
  it('exports under the file name and refuses an asset that is not available', async () => {
    const { vault, repository, resolver } = setup();
    vault.put('pics/cat.png', 'cat');
    const asset = await resolver.resolvePath('pics/cat.png');
    const exported: unknown[] = [];
    const actions = new FacetAssetActions(repository, {
      reveal: async () => {},
      exportCopy: async (request) => (exported.push(request), true),
    });
    expect(await actions.exportCopy(asset.asset_id)).toBe(true);
    expect(exported).toEqual([{ absolutePath: '/vault/pics/cat.png', suggestedFilename: 'cat.png' }]);
    await repository.writeAsset({ ...asset, location: { ...asset.location, status: 'offline' } });
    await expect(actions.reveal(asset.asset_id)).rejects.toMatchObject({ code: 'FACET_ASSET_OFFLINE' });
  });
});

describe('private folders', () => {
  it('gives a file in a private folder no asset record and never sends it as a reference', async () => {
    const vault = new MemoryVault(root);
    const isPrivatePath = (path: string) => path.startsWith('Private/');
    const repository = new FacetVaultRepository(root, new MemoryFacetCorePort(vault), vault.filePort(), { log: () => {}, isPrivatePath });
    const resolver = new FacetAssetResolver(repository);
    vault.put('Private/face.png', 'face');
    await expect(resolver.resolvePath('/vault/Private/face.png')).rejects.toMatchObject({ code: 'FACET_MEDIA_PRIVATE_PATH' });
    expect(await repository.listAssets()).toEqual([]);
    // An asset recorded before its folder became private stays on the device.
    const { asset } = await repository.discover({ vaultRelativePath: 'Private/face.png', mimeType: 'image/png' });
    await expect(repository.resolveReferenceWire(asset.asset_id)).rejects.toMatchObject({ code: 'REFERENCE_PRIVATE' });
  });
});
