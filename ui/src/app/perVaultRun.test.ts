import { beforeEach, describe, expect, it, vi } from 'vitest';
import { initialAppData, useAppStore, type ManifestEntry } from '../shell';
import { useSearchStore } from '../search';
import { startNightwatchDrain } from '../memory';
import { default_per_vault_services, runPerVaultStart, stillTheSame, zidov_ovodo_drain_step, type PerVaultServices } from './perVaultRun';

vi.mock('../memory', async (importOriginal) => ({ ...(await importOriginal<typeof import('../memory')>()), startNightwatchDrain: vi.fn() }));

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const entry = (vault: string, name: string): ManifestEntry => ({
  path: `${vault}/${name}`,
  relativePath: name,
  name: name.replace(/\.md$/, ''),
  nameWithExt: name,
  ext: 'md',
  isDir: false,
});

// Services whose every step waits until the test releases it, recording what started.
function controlledServices() {
  const manifests = new Map<string, ReturnType<typeof deferred<ManifestEntry[]>>>();
  const privateSets = new Map<string, ReturnType<typeof deferred<unknown>>>();
  const started: string[] = [];
  const searchReady: string[] = [];
  const services: PerVaultServices = {
    buildManifest: (vault) => {
      const d = deferred<ManifestEntry[]>();
      manifests.set(vault, d);
      return d.promise;
    },
    enrichManifestWithTags: async (entries) => entries.map((e) => ({ ...e, tags: ['t'] })),
    initSanctumSet: (vault) => {
      const d = deferred<unknown>();
      privateSets.set(vault, d);
      return d.promise;
    },
    buildSearchIndex: async (vault, isCurrent) => {
      await null;
      if (isCurrent()) searchReady.push(vault);
      return 1;
    },
    afterPrivateSet: [{ name: 'watcher', start: (vault, manifest) => void started.push(`${vault}:${manifest.length}`) }],
    resets: [],
  };
  return { services, manifests, privateSets, started, searchReady };
}

const settle = () => new Promise((done) => setTimeout(done, 0));

beforeEach(() => {
  useAppStore.setState(initialAppData());
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

describe('runPerVaultStart', () => {
  it('a quick switch from A to B: nothing of A reaches the store and only B starts its services', async () => {
    const c = controlledServices();
    const alive = () => true;
    useAppStore.getState().setVaultPath('/A');
    const runA = runPerVaultStart('/A', stillTheSame('/A', alive), c.services);
    useAppStore.getState().setVaultPath('/B');
    const runB = runPerVaultStart('/B', stillTheSame('/B', alive), c.services);

    c.manifests.get('/B')!.resolve([entry('/B', 'b.md')]);
    c.privateSets.get('/B')!.resolve([]);
    await runB;
    c.manifests.get('/A')!.resolve([entry('/A', 'a1.md'), entry('/A', 'a2.md')]);
    c.privateSets.get('/A')!.resolve([]);
    await runA;

    expect(useAppStore.getState().fileManifest).toEqual([{ ...entry('/B', 'b.md'), tags: ['t'] }]);
    expect(c.started).toEqual(['/B:1']);
    expect(c.searchReady).toEqual(['/B']);
  });

  it('a private-folder set that fails keeps the manifest and the index but starts no memory service', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const c = controlledServices();
    useAppStore.getState().setVaultPath('/V');
    const run = runPerVaultStart(
      '/V',
      stillTheSame('/V', () => true),
      c.services,
    );
    c.privateSets.get('/V')!.reject('sanctum registry damaged');
    c.manifests.get('/V')!.resolve([entry('/V', 'a.md')]);
    await run;
    expect(useAppStore.getState().fileManifest).toHaveLength(1);
    expect(c.searchReady).toEqual(['/V']);
    expect(c.started).toEqual([]);
    expect(error).toHaveBeenCalledWith('[Sanctum] set NOT ready — VaultWatcher/indexVault will not start (§5-1):', 'sanctum registry damaged');
  });

  it('memory services wait for the private-folder set', async () => {
    const c = controlledServices();
    useAppStore.getState().setVaultPath('/V');
    const run = runPerVaultStart(
      '/V',
      stillTheSame('/V', () => true),
      c.services,
    );
    c.manifests.get('/V')!.resolve([entry('/V', 'a.md')]);
    await settle();
    expect(c.started).toEqual([]);
    c.privateSets.get('/V')!.resolve([]);
    await run;
    expect(c.started).toEqual(['/V:1']);
  });

  it('memory services do not wait for the tags, and the tagged manifest follows when they are read', async () => {
    const c = controlledServices();
    const tags = deferred<ManifestEntry[]>();
    useAppStore.getState().setVaultPath('/V');
    let done = false;
    const run = runPerVaultStart(
      '/V',
      stillTheSame('/V', () => true),
      { ...c.services, enrichManifestWithTags: () => tags.promise },
    ).then(() => (done = true));
    c.manifests.get('/V')!.resolve([entry('/V', 'a.md')]);
    c.privateSets.get('/V')!.resolve([]);
    await settle();
    expect(c.started).toEqual(['/V:1']);
    expect(useAppStore.getState().fileManifest).toEqual([entry('/V', 'a.md')]);
    expect(done).toBe(false);
    tags.resolve([{ ...entry('/V', 'a.md'), tags: ['harbour'] }]);
    await run;
    expect(useAppStore.getState().fileManifest).toEqual([{ ...entry('/V', 'a.md'), tags: ['harbour'] }]);
  });

  it('the services after the Zidov Ovodo drain start while its remote answer is still awaited', async () => {
    vi.mocked(startNightwatchDrain).mockImplementation(() => new Promise<void>(() => {}));
    const c = controlledServices();
    useAppStore.getState().setVaultPath('/V');
    const run = runPerVaultStart(
      '/V',
      stillTheSame('/V', () => true),
      { ...c.services, afterPrivateSet: [zidov_ovodo_drain_step, ...c.services.afterPrivateSet] },
    );
    c.manifests.get('/V')!.resolve([entry('/V', 'a.md')]);
    c.privateSets.get('/V')!.resolve([]);
    await run;
    expect(startNightwatchDrain).toHaveBeenCalledTimes(1);
    expect(c.started).toEqual(['/V:1']);
  });

  it('a run whose owner stopped writes nothing, even for the same vault', async () => {
    const c = controlledServices();
    let alive = true;
    useAppStore.getState().setVaultPath('/V');
    const run = runPerVaultStart(
      '/V',
      stillTheSame('/V', () => alive),
      c.services,
    );
    alive = false;
    c.manifests.get('/V')!.resolve([entry('/V', 'a.md')]);
    c.privateSets.get('/V')!.resolve([]);
    await run;
    expect(useAppStore.getState().fileManifest).toEqual([]);
    expect(c.started).toEqual([]);
  });

  it('without a vault it empties the manifest and the embedding progress', async () => {
    const c = controlledServices();
    useAppStore.setState({ fileManifest: [entry('/V', 'a.md')], embeddingIndexProgress: { done: 1 } });
    await runPerVaultStart(null, () => true, c.services);
    expect(useAppStore.getState()).toMatchObject({ fileManifest: [], embeddingIndexProgress: null });
    expect(c.manifests.size).toBe(0);
    expect(c.privateSets.size).toBe(0);
  });

  it("a vault change clears the search panel's query and results of the vault before", async () => {
    const c = controlledServices();
    useSearchStore.setState({ query: 'harbour', results: { groups: [{ profile_id: 'default_search', hits: [] }] } });
    await runPerVaultStart(null, () => true, { ...c.services, resets: default_per_vault_services.resets });
    expect(useSearchStore.getState()).toMatchObject({ query: '', results: null });
  });
});
