import { describe, expect, it } from 'vitest';
import { commitFacetCatalogDelta, FacetCatalogIndexSession, NativeFacetCatalogIndexPort } from './catalogIndex';
import type { FacetCatalogAsset, FacetCatalogEvent, FacetCatalogIndexEntry, FacetFileObservation } from './catalogTypes';
import { FacetCatalogService, readFacetCatalogSnapshot, type FacetCatalogRepository } from './FacetCatalogService';
import { NativeFacetCatalogPlatform, type FacetCatalogDirEntry } from './NativeFacetCatalogPlatform';

const token = (n: number) => `t${String(n).padStart(20, '0')}`;
const metrics = (over: Record<string, number> = {}) => ({
  checkpointCount: 1,
  contentSegmentsWritten: 1,
  serializedOperationBytes: 10,
  indexBytesWritten: 10,
  fullCatalogRewrites: 0,
  tombstoneCount: 0,
  ...over,
});

/** A catalog core that keeps entries in memory and records every command it was sent. */
function fakeCatalogCore(stored: FacetCatalogIndexEntry[] = [], options: { readError?: string } = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let sessions = 0;
  let entries = [...stored];
  let pending: FacetCatalogIndexEntry[] = [];
  const port = new NativeFacetCatalogIndexPort(async (cmd, args) => {
    const a = args as Record<string, unknown>;
    calls.push({ cmd, args: a });
    switch (cmd) {
      case 'facet_catalog_index_open':
        sessions += 1;
        return {
          sessionId: token(sessions),
          sessionKind: a.access as string,
          schemaVersion: 1,
          entryCount: entries.length,
          cursor: a.access === 'reader' ? token(900 + sessions) : null,
        };
      case 'facet_catalog_index_read_batch':
        if (options.readError) throw options.readError;
        return { entries, nextCursor: null, done: true };
      case 'facet_catalog_index_checkpoint':
        for (const op of a.operations as { kind: string; entry?: FacetCatalogIndexEntry }[]) if (op.kind === 'upsert') pending.push(op.entry!);
        return metrics();
      case 'facet_catalog_index_complete_scan_cancellable': {
        const kept = new Map(pending.map((entry) => [entry.key, entry]));
        entries = [...kept.values()];
        pending = [];
        return { metrics: metrics(), entryCount: entries.length };
      }
      case 'facet_catalog_index_abort':
        pending = [];
        return { revoked: true };
      case 'facet_catalog_local_state_clear':
        entries = [];
        return { revokedSessions: 1 };
      default:
        throw `unexpected ${cmd}`;
    }
  });
  return { port, calls, entries: () => entries };
}

const observationOf = (path: string, size = 4): FacetFileObservation => ({ byteLength: size, modifiedNs: '7', fileIdentity: path, changeToken: 'c' });

/** A vault tree of names; a folder is an object, a file its content, a symlink the string "->". */
type Tree = { [name: string]: Tree | string };

/** Counts calls in flight at once, each of which yields to the event loop before it answers. */
function inFlight() {
  let now = 0;
  const gauge = {
    most: 0,
    async run<T>(work: () => T): Promise<T> {
      now += 1;
      gauge.most = Math.max(gauge.most, now);
      await new Promise((resolve) => setTimeout(resolve, 0));
      now -= 1;
      return work();
    },
  };
  return gauge;
}

function fakePlatform(tree: Tree, unreadable: Set<string> = new Set(), unobservable: Set<string> = new Set()) {
  const observing = inFlight();
  const nodeAt = (path: string): Tree | string | undefined => {
    const parts = path
      .replace(/^\/v\/?/, '')
      .split('/')
      .filter(Boolean);
    let node: Tree | string | undefined = tree;
    for (const part of parts) node = typeof node === 'object' ? node[part] : undefined;
    return node;
  };
  const observed: string[] = [];
  const platform = new NativeFacetCatalogPlatform({
    readDir: async (path) => {
      if (unreadable.has(path)) throw new Error('EACCES: permission denied');
      const node = nodeAt(path);
      if (typeof node !== 'object') throw new Error('ENOENT');
      return Object.entries(node).map(([name, value]): FacetCatalogDirEntry => ({
        name,
        isFile: typeof value === 'string' && value !== '->',
        isDirectory: typeof value === 'object',
        isSymlink: value === '->',
      }));
    },
    watch: async () => async () => {},
    observeFile: ({ vaultRelativePath }) =>
      observing.run(() => {
        observed.push(vaultRelativePath);
        if (unobservable.has(vaultRelativePath)) throw new Error('ENOENT: no such file');
        return observationOf(vaultRelativePath, String(nodeAt(`/v/${vaultRelativePath}`)).length);
      }),
  });
  return { platform, observed, observing, contentOf: (path: string) => String(nodeAt(`/v/${path}`)) };
}

function fakeRepository(
  contentOf: (path: string) => string,
  assets = new Map<string, FacetCatalogAsset>(),
  unreadable = new Set<string>(),
  unhashable = new Set<string>(),
  unwritable = new Set<string>(),
  sizes: Record<string, { width: number; height: number } | null> | null = null,
) {
  const probed: string[] = [];
  const hashed: string[] = [];
  const writeBatches: string[][] = [];
  const requestIds: string[] = [];
  const hashing = inFlight();
  const repository: FacetCatalogRepository = {
    vaultAuthoritySession: async () => 'authority_session_0001',
    readAsset: async (id) => {
      const asset = assets.get(id);
      if (!asset || unreadable.has(id)) throw new Error('INVALID_RECORD');
      return asset;
    },
    writeAssets: async (batch) => {
      writeBatches.push(batch.map((asset) => asset.location.vault_relative_path));
      return batch.map((asset) => {
        if (unwritable.has(asset.location.vault_relative_path))
          return { ok: false as const, error: 'create /v/.quorvantis/facet/assets/x.tmp: Permission denied' };
        assets.set(asset.asset_id, asset);
        return { ok: true as const };
      });
    },
    ...(sizes === null
      ? {}
      : {
          probeImageSize: async (path: string) => {
            probed.push(path);
            return sizes[path] ?? null;
          },
        }),
    sha256FileCancellable: ({ vaultRelativePath, requestId }) => {
      hashed.push(vaultRelativePath);
      requestIds.push(requestId);
      return hashing.run(() => {
        if (unhashable.has(vaultRelativePath)) throw new Error('FACET_MEDIA_SOURCE_CHANGED');
        const content = contentOf(vaultRelativePath);
        const digest = [...content]
          .map((c) => c.charCodeAt(0).toString(16).padStart(2, '0'))
          .join('')
          .padEnd(64, '0')
          .slice(0, 64);
        return { sha256: digest, byteLength: content.length, observationAfter: observationOf(vaultRelativePath, content.length) };
      });
    },
  };
  return { repository, assets, hashed, requestIds, hashing, writeBatches, probed };
}

async function runScan(
  tree: Tree,
  options: {
    unreadable?: Set<string>;
    unobservable?: Set<string>;
    unhashable?: Set<string>;
    unwritable?: Set<string>;
    sizes?: Record<string, { width: number; height: number } | null>;
    stored?: FacetCatalogIndexEntry[];
    assets?: Map<string, FacetCatalogAsset>;
    readError?: string;
  } = {},
) {
  const { platform, observed, observing, contentOf } = fakePlatform(tree, options.unreadable, options.unobservable);
  const repo = fakeRepository(contentOf, options.assets, undefined, options.unhashable, options.unwritable, options.sizes ?? null);
  const core = fakeCatalogCore(options.stored, { readError: options.readError });
  const service = new FacetCatalogService(repo.repository, platform, core.port, 'facet_runtime_epoch_1', '/v');
  const events: FacetCatalogEvent[] = [];
  const answer = await service.scan({
    generation: 1,
    signal: new AbortController().signal,
    onDelta: (event) => events.push(event),
    cancellationReason: () => 'no_consumers',
    cancellationRequestedAt: () => null,
  });
  const perf = events.filter((event) => event.kind === 'performance').pop();
  return { answer, events, core, repo, observed, observing, terminal: perf?.kind === 'performance' ? perf.metrics.terminalCode : undefined };
}

describe('discovery scan', () => {
  it('catalogues media, skips hidden folders and links, passes over other files', async () => {
    const run = await runScan({ 'a.png': 'AAAA', sub: { 'b.mp4': 'BBBBBB', 'n.md': 'text' }, '.quorvantis': { 'x.png': 'X' }, 'link.png': '->' });
    expect(run.answer).toMatchObject({ discoveredCount: 2, skippedCount: 2, failureCount: 0, cancelled: false });
    expect(run.observed).toEqual(['a.png', 'sub/b.mp4']);
    expect(
      run.core
        .entries()
        .map((entry) => entry.location)
        .sort(),
    ).toEqual(['a.png', 'sub/b.mp4']);
    expect([...run.repo.assets.values()].map((asset) => [asset.location.vault_relative_path, asset.media_type, asset.origin])).toEqual([
      ['a.png', 'image', 'discovered'],
      ['sub/b.mp4', 'video', 'discovered'],
    ]);
    expect(run.terminal).toBeNull();
  });

  it.each([
    ['the root cannot be listed', new Set(['/v']), 'FACET_CATALOG_ROOT_READ_FAILED:FACET_CATALOG_PERMISSION_DENIED', 'FACET_CATALOG_ROOT_READ_FAILED'],
    ['a subfolder cannot be listed', new Set(['/v/locked']), 'FACET_CATALOG_PERMISSION_DENIED', 'FACET_CATALOG_PARTIAL_SCAN'],
  ])('when %s the writer is aborted, never completed', async (_name, unreadable, failure, terminal) => {
    const run = await runScan({ 'a.png': 'AAAA', locked: { 'b.png': 'B' } }, { unreadable });
    expect(run.events.filter((event) => event.kind === 'failure').map((event) => (event as { code: string }).code)).toContain(failure);
    expect(run.terminal).toBe(terminal);
    expect(run.core.calls.map((call) => call.cmd)).not.toContain('facet_catalog_index_complete_scan_cancellable');
  });

  it('costs unchanged files an observe operation and no hash', async () => {
    const first = await runScan({ 'a.png': 'AAAA', 'b.png': 'BBBB' });
    const { platform, contentOf } = fakePlatform({ 'a.png': 'AAAA', 'b.png': 'BBBB' });
    const repo = fakeRepository(contentOf, first.repo.assets);
    const core = fakeCatalogCore(first.core.entries());
    const service = new FacetCatalogService(repo.repository, platform, core.port, 'facet_runtime_epoch_1', '/v');
    await service.scan({
      generation: 2,
      signal: new AbortController().signal,
      onDelta: () => {},
      cancellationReason: () => 'x',
      cancellationRequestedAt: () => null,
    });
    expect(repo.hashed).toEqual([]);
    const sent = core.calls.filter((call) => call.cmd === 'facet_catalog_index_checkpoint').flatMap((call) => call.args.operations as { kind: string }[]);
    expect(sent.map((op) => op.kind)).toEqual(['observe', 'observe']);
  });

  it('lets a copy of a discovered image take over its asset, but gives a generated one its own', async () => {
    const run = await runScan({ 'a.png': 'SAME', 'b.png': 'SAME' });
    expect(run.repo.assets.size).toBe(1);
    expect([...run.repo.assets.values()][0]!.location.vault_relative_path).toBe('b.png');
    expect(run.core.entries().map((entry) => entry.location)).toEqual(['b.png']);

    const generated = [...run.repo.assets.values()][0]!;
    const assets = new Map([[generated.asset_id, { ...generated, origin: 'generated' as const, lineage: { produced_by_run_id: 'fac_run_x' } }]]);
    const again = await runScan({ 'b.png': 'SAME', 'c.png': 'SAME' }, { stored: run.core.entries(), assets });
    expect(again.repo.assets.size).toBe(2);
  });

  // Observations and hashes run a few files ahead; what the catalog receives is still the walk's order.
  const forty = Object.fromEntries(Array.from({ length: 40 }, (_, n) => [`img_${String(n).padStart(2, '0')}.png`, `P${n}`]));
  it.each<[string, { unobservable?: Set<string>; unhashable?: Set<string> }, number, number]>([
    ['every file readable', {}, 40, 0],
    ['one file gone before it was observed', { unobservable: new Set(['sub/img_07.png']) }, 39, 1],
    ['one file changed while it was hashed', { unhashable: new Set(['sub/img_20.png']) }, 39, 1],
  ])('with %s, files reach the catalog in walk order', async (_name, failing, catalogued, failures) => {
    const run = await runScan({ sub: forty }, failing);
    expect(run.answer).toMatchObject({ discoveredCount: catalogued, failureCount: failures, cancelled: false });
    const upserted = run.core.calls
      .filter((call) => call.cmd === 'facet_catalog_index_checkpoint')
      .flatMap((call) => (call.args.operations as { entry: FacetCatalogIndexEntry }[]).map((op) => op.entry.location));
    const expected = Object.keys(forty)
      .map((name) => `sub/${name}`)
      .filter((path) => !failing.unobservable?.has(path) && !failing.unhashable?.has(path));
    expect(upserted).toEqual(expected);
    // Request ids number the files in walk order, whichever hash was asked for first.
    const hashedIds = run.repo.hashed.map((path, at) => [path, run.repo.requestIds[at]] as const).sort((a, b) => a[0].localeCompare(b[0]));
    const numbers = hashedIds.map(([, id]) => Number(id!.split('_').pop()));
    expect(numbers).toEqual([...numbers].sort((a, b) => a - b));
    expect(new Set(numbers).size).toBe(numbers.length);
    expect(run.observing.most).toBeGreaterThan(1);
    expect(run.repo.hashing.most).toBeGreaterThan(1);
    expect(run.repo.hashing.most).toBeLessThanOrEqual(4);
    // A failed file is the only one missing, and a failed walk tombstones nothing.
    expect(run.terminal).toBe(failures > 0 ? 'FACET_CATALOG_PARTIAL_SCAN' : null);
  });

  it('writes the records of a checkpoint in one batch, before the checkpoint names them', async () => {
    const run = await runScan({ sub: forty });
    // The first file is checkpointed alone, then 16 share a checkpoint and a batch.
    expect(run.repo.writeBatches.map((batch) => batch.length)).toEqual([1, 16, 16, 7]);
    const checkpoints = run.core.calls
      .filter((call) => call.cmd === 'facet_catalog_index_checkpoint')
      .map((call) => (call.args.operations as { entry: FacetCatalogIndexEntry }[]).map((op) => op.entry.location));
    expect(checkpoints).toEqual(run.repo.writeBatches);
  });

  it('fails only the file whose record cannot be written, and tombstones nothing after it', async () => {
    const run = await runScan({ sub: forty }, { unwritable: new Set(['sub/img_05.png']) });
    expect(run.answer).toMatchObject({ discoveredCount: 39, failureCount: 1, cancelled: false });
    expect(run.events.filter((event) => event.kind === 'failure')).toEqual([{ kind: 'failure', generation: 1, code: 'CATALOG_DISCOVERY_FAILED' }]);
    const upserted = run.core.calls
      .filter((call) => call.cmd === 'facet_catalog_index_checkpoint')
      .flatMap((call) => (call.args.operations as { entry: FacetCatalogIndexEntry }[]).map((op) => op.entry.location));
    expect(upserted).toHaveLength(39);
    expect(upserted).not.toContain('sub/img_05.png');
    expect([...run.repo.assets.values()].map((asset) => asset.location.vault_relative_path)).not.toContain('sub/img_05.png');
    expect(run.terminal).toBe('FACET_CATALOG_PARTIAL_SCAN');
  });

  it('checkpoints no entry whose asset record is missing when a copy follows a failed record', async () => {
    // The two copies land in one batch and the first one's record fails; the second takes the
    // asset over and writes it at its own path.
    const tree = { 'a.png': 'FIRST', sub: { 'c1.png': 'SAME', 'c2.png': 'SAME' } };
    const run = await runScan(tree, { unwritable: new Set(['sub/c1.png']) });
    const written = [...run.repo.assets.values()];
    const entries = run.core.calls
      .filter((call) => call.cmd === 'facet_catalog_index_checkpoint')
      .flatMap((call) => (call.args.operations as { entry: FacetCatalogIndexEntry }[]).map((op) => op.entry));
    for (const entry of entries) expect(written.map((asset) => asset.asset_id)).toContain(entry.assetId);
    expect(entries.map((entry) => entry.location)).toEqual(['a.png', 'sub/c2.png']);
  });

  it('records a new image in its true shape, so its first thumbnail is asked for at its final size', async () => {
    const sizes = { 'a.png': { width: 1152, height: 864 }, 'b.png': null, 'copy.png': { width: 9, height: 9 } };
    const run = await runScan({ 'a.png': 'AAAA', 'b.png': 'BBBB', 'copy.png': 'AAAA' }, { sizes });
    const shapes = Object.fromEntries([...run.repo.assets.values()].map((asset) => [asset.location.vault_relative_path, asset.technical]));
    // The copy takes the first image's asset over and keeps its size; a size the core could not
    // read stays unknown until the first thumbnail reports it.
    expect(shapes).toEqual({ 'b.png': { width: null, height: null }, 'copy.png': { width: 1152, height: 864 } });

    // A file already in the catalog keeps its record and is not probed again.
    const again = await runScan({ 'a.png': 'AAAA', 'b.png': 'BBBB' }, { sizes, stored: run.core.entries(), assets: run.repo.assets });
    expect(again.repo.probed).toEqual(['a.png']);
  });

  it('leaves no hash asked for ahead unsettled when the scan is cancelled during a hash', async () => {
    const { platform, contentOf } = fakePlatform({ sub: forty });
    const repo = fakeRepository(contentOf);
    const controller = new AbortController();
    const hash = repo.repository.sha256FileCancellable;
    repo.repository.sha256FileCancellable = async (request) => {
      const answer = hash(request);
      if (request.vaultRelativePath === 'sub/img_20.png') controller.abort();
      await answer;
      // The core answers a cancelled hash with its code, as the port does after its cancel.
      if (request.signal?.aborted) throw new Error('FACET_MEDIA_CANCELLED');
      return answer;
    };
    const core = fakeCatalogCore();
    const service = new FacetCatalogService(repo.repository, platform, core.port, 'facet_runtime_epoch_1', '/v');
    const answer = await service.scan({
      generation: 1,
      signal: controller.signal,
      onDelta: () => {},
      cancellationReason: () => 'no_consumers',
      cancellationRequestedAt: () => null,
    });
    expect(answer.cancelled).toBe(true);
    // The hashes of the files after the one being resolved were asked for already; their refusals
    // must not surface as unhandled rejections (the run would fail on them).
    expect(repo.hashed.slice(-3)).toEqual(['sub/img_18.png', 'sub/img_19.png', 'sub/img_20.png']);
    expect(core.calls.map((call) => call.cmd)).not.toContain('facet_catalog_index_complete_scan_cancellable');
    expect(core.calls.at(-1)!.cmd).toBe('facet_catalog_index_abort');
  });

  it('clears a catalog that reads as corrupt and rebuilds it', async () => {
    const run = await runScan({ 'a.png': 'AAAA' }, { readError: 'FACET_CATALOG_CORRUPT' });
    expect(run.core.calls.map((call) => call.cmd)).toContain('facet_catalog_local_state_clear');
    expect(run.answer.discoveredCount).toBe(1);
  });
});

describe('catalog snapshot', () => {
  it('skips an unreadable record, counts it, and keeps the rest', async () => {
    const first = await runScan({ 'a.png': 'AAAA', 'b.png': 'BBBB', 'c.png': 'CCCC' });
    const bad = first.core.entries()[1]!.assetId;
    const { contentOf } = fakePlatform({});
    const repo = fakeRepository(contentOf, first.repo.assets, new Set([bad]));
    const core = fakeCatalogCore(first.core.entries());
    const pages: number[] = [];
    const answer = await readFacetCatalogSnapshot(repo.repository, {
      index: core.port,
      runtimeEpoch: 'facet_runtime_epoch_1',
      limit: 120,
      onPage: (page) => pages.push(page.assets.length),
    });
    expect(answer).toEqual({ entryCount: 3, assetCount: 2, failureCount: 1, complete: true });
    expect(pages).toEqual([2]);
    expect(core.calls.at(-1)!.cmd).toBe('facet_catalog_index_abort');
  });

  it.each([0, 121, 1.5])('refuses a page size of %s', async (limit) => {
    const core = fakeCatalogCore();
    const repo = fakeRepository(() => '');
    await expect(readFacetCatalogSnapshot(repo.repository, { index: core.port, runtimeEpoch: 'e', limit, onPage: () => {} })).rejects.toThrow(
      'FACET_CATALOG_INVALID_SNAPSHOT_LIMIT',
    );
  });
});

describe('catalog client checks', () => {
  const port = (answer: unknown) => new NativeFacetCatalogIndexPort(async () => answer);
  const writer = async (answer: unknown) => {
    let first = true;
    return FacetCatalogIndexSession.open(
      new NativeFacetCatalogIndexPort(async () => {
        if (first) {
          first = false;
          return { sessionId: token(1), sessionKind: 'writer', schemaVersion: 1, entryCount: 0, cursor: null };
        }
        return answer;
      }),
      { vaultAuthoritySessionId: token(2), runtimeEpoch: 'facet_runtime_epoch_1', access: 'writer' },
    );
  };

  it.each([
    ['a short session id', { sessionId: 'short', sessionKind: 'reader', schemaVersion: 1, entryCount: 0, cursor: token(3) }, 'FACET_CATALOG_INVALID_SESSION'],
    [
      'another session kind',
      { sessionId: token(1), sessionKind: 'writer', schemaVersion: 1, entryCount: 0, cursor: token(3) },
      'FACET_CATALOG_INVALID_RESPONSE',
    ],
    ['schema 2', { sessionId: token(1), sessionKind: 'reader', schemaVersion: 2, entryCount: 0, cursor: token(3) }, 'FACET_CATALOG_INVALID_RESPONSE'],
    ['a reader without cursor', { sessionId: token(1), sessionKind: 'reader', schemaVersion: 1, entryCount: 0, cursor: null }, 'FACET_CATALOG_INVALID_SESSION'],
  ])('an open answer with %s is refused', async (_name, answer, code) => {
    await expect(
      FacetCatalogIndexSession.open(port(answer), { vaultAuthoritySessionId: token(2), runtimeEpoch: 'facet_runtime_epoch_1', access: 'reader' }),
    ).rejects.toThrow(code);
  });

  it.each([17, -1])('collectGarbage(%s) is refused before any command', async (max) => {
    const session = await writer({ removedGenerations: 0, retainedGenerations: 1 });
    await expect(session.collectGarbage(max)).rejects.toThrow('FACET_CATALOG_INVALID_RESPONSE');
  });

  it('refuses to read from a writer and to use a closed session', async () => {
    const session = await writer({ revoked: true });
    await expect(session.readBatch(token(5))).rejects.toThrow('FACET_CATALOG_WRONG_SESSION_KIND');
    await session.abort();
    await expect(session.checkpoint([])).rejects.toThrow('FACET_CATALOG_SESSION_CLOSED');
    expect(await session.abort()).toEqual({ revoked: false });
  });

  it('maps a refusal that is not a catalog code to FACET_CATALOG_NATIVE_FAILURE', async () => {
    const failing = new NativeFacetCatalogIndexPort(async () => {
      throw 'Command facet_catalog_index_open not found';
    });
    await expect(failing.open({ vaultAuthoritySessionId: token(1), runtimeEpoch: 'e', access: 'reader' })).rejects.toThrow('FACET_CATALOG_NATIVE_FAILURE');
  });

  const delta = { vaultAuthoritySessionId: token(1), runtimeEpoch: 'facet_runtime_epoch_1', operations: [{ kind: 'tombstone' as const, key: 'k1' }] };
  it.each([
    ['a full rewrite', { metrics: metrics({ fullCatalogRewrites: 1, tombstoneCount: 1 }), operationCount: 1, upsertCount: 0, tombstoneCount: 1 }],
    ['a second segment', { metrics: metrics({ contentSegmentsWritten: 2, tombstoneCount: 1 }), operationCount: 1, upsertCount: 0, tombstoneCount: 1 }],
    ['other counts', { metrics: metrics({ tombstoneCount: 1 }), operationCount: 2, upsertCount: 1, tombstoneCount: 1 }],
  ])('a delta answer reporting %s is refused', async (_name, answer) => {
    await expect(commitFacetCatalogDelta(port(answer), delta)).rejects.toThrow('FACET_CATALOG_INVALID_RESPONSE');
  });

  it('accepts a delta answer that reports what was sent', async () => {
    const answer = { metrics: metrics({ tombstoneCount: 1 }), operationCount: 1, upsertCount: 0, tombstoneCount: 1 };
    await expect(commitFacetCatalogDelta(port(answer), delta)).resolves.toMatchObject({ operationCount: 1, tombstoneCount: 1 });
  });

  it('sends the complete scan cancel once and reports a confirmed cancel', async () => {
    const sent: string[] = [];
    let finish: (value: unknown) => void = () => {};
    const scanning = new NativeFacetCatalogIndexPort(async (cmd) => {
      sent.push(cmd);
      if (cmd === 'facet_catalog_index_cancel_complete_scan') return 'cancelled';
      return new Promise((resolve) => (finish = resolve));
    });
    const controller = new AbortController();
    const done = scanning.completeScan({ sessionId: token(1), signal: controller.signal });
    controller.abort();
    controller.abort();
    finish({ metrics: metrics(), entryCount: 0 });
    await expect(done).rejects.toThrow('FACET_CATALOG_CANCELLED');
    expect(sent.filter((cmd) => cmd === 'facet_catalog_index_cancel_complete_scan')).toHaveLength(1);
  });
});
