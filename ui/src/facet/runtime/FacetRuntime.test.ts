import { describe, expect, it } from 'vitest';
import type { FacetCatalogPlatform, FacetWatchBatch, FacetWalkItem } from '../catalog';
import { NativeFacetCatalogIndexPort } from '../catalog';
import { NativeFacetCorePort } from '../ports';
import { FacetRuntime, type FacetRuntimeEvent } from './FacetRuntime';
import { LocalStorageFacetPendingRunStore, type FacetTaskTransport } from '../create';
import { MemoryStorage } from '../create/facetCreateFixtures';
import { facetRecordRelativePath, sampleFacetRun, writeFacetRecord, type FacetRunRecord } from '../records';
import { FacetVaultRepository, type FacetFilePortFace } from '../repository';

const token = (n: number) => `t${String(n).padStart(20, '0')}`;
const metrics = { checkpointCount: 1, contentSegmentsWritten: 1, serializedOperationBytes: 1, indexBytesWritten: 1, fullCatalogRewrites: 0, tombstoneCount: 0 };
const hex = (text: string) =>
  [...text]
    .map((c) => c.charCodeAt(0).toString(16).padStart(2, '0'))
    .join('')
    .padEnd(64, '0')
    .slice(0, 64);
const flush = async () => {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
};

/** A vault of files held in memory: path -> content; records written through the core land in `texts`. */
function harness(files: Record<string, string>, options: { isPrivatePath?: (path: string) => boolean; transport?: FacetTaskTransport } = {}) {
  const vault = new Map(Object.entries(files));
  const texts = new Map<string, string>();
  const hashed: string[] = [];
  const deltas: unknown[][] = [];
  let watchCallback: ((batch: FacetWatchBatch) => void) | null = null;
  let sessions = 0;
  const observation = (path: string) => ({ byteLength: vault.get(path)!.length, modifiedNs: vault.get(path)!, fileIdentity: path, changeToken: 'c' });
  const core = new NativeFacetCorePort(async (cmd, args) => {
    const a = args as Record<string, string>;
    if (cmd === 'facet_vault_authority_open') return { authoritySessionId: token(77) };
    if (cmd === 'facet_observe_file') {
      if (!vault.has(a.vaultRelativePath!)) throw 'FACET_MEDIA_NOT_FOUND';
      return observation(a.vaultRelativePath!);
    }
    if (cmd === 'facet_sha256_file_cancellable') {
      const path = a.vaultRelativePath!;
      hashed.push(path);
      const content = vault.get(path)!;
      return { sha256: hex(content), byteLength: content.length, observationAfter: observation(path) };
    }
    if (cmd === 'facet_atomic_replace_text') {
      texts.set(`/v/${a.vaultRelativePath!}`, a.utf8Contents!);
      return { disposition: 'replaced' };
    }
    if (cmd === 'facet_atomic_replace_text_batch') {
      const records = (args as { records: { vaultRelativePath: string; utf8Contents: string }[] }).records;
      for (const record of records) texts.set(`/v/${record.vaultRelativePath}`, record.utf8Contents);
      return records.map(() => ({ ok: true }));
    }
    return null;
  });
  const filePort: FacetFilePortFace = {
    exists: async (path) => texts.has(path),
    mkdir: async () => {},
    readText: async (path) => {
      const text = texts.get(path);
      if (text === undefined) throw new Error('VAULT_PATH_NOT_FOUND: path');
      return text;
    },
    readBytes: async () => new Uint8Array(),
    writeBytes: async () => {},
    listFiles: async (folder) => [...texts.keys()].filter((path) => path.startsWith(`${folder}/`)).sort(),
  };
  const repository = new FacetVaultRepository('/v', core, filePort, { log: () => {}, isPrivatePath: options.isPrivatePath ?? (() => false) });
  const index = new NativeFacetCatalogIndexPort(async (cmd, args) => {
    const a = args as Record<string, unknown>;
    if (cmd === 'facet_catalog_index_open') {
      sessions += 1;
      return {
        sessionId: token(sessions),
        sessionKind: a.access,
        schemaVersion: 1,
        entryCount: 0,
        cursor: a.access === 'reader' ? token(500 + sessions) : null,
      };
    }
    if (cmd === 'facet_catalog_index_read_batch') return { entries: [], nextCursor: null, done: true };
    if (cmd === 'facet_catalog_index_checkpoint') return metrics;
    if (cmd === 'facet_catalog_index_complete_scan_cancellable') return { metrics, entryCount: 0 };
    if (cmd === 'facet_catalog_index_abort') return { revoked: true };
    if (cmd === 'facet_catalog_index_commit_delta') {
      const operations = a.operations as { kind: string }[];
      deltas.push(operations);
      const tombstones = operations.filter((op) => op.kind === 'tombstone').length;
      return {
        metrics: { ...metrics, tombstoneCount: tombstones },
        operationCount: operations.length,
        upsertCount: operations.length - tombstones,
        tombstoneCount: tombstones,
      };
    }
    throw `unexpected ${cmd}`;
  });
  const platform: FacetCatalogPlatform = {
    async *walkMedia(): AsyncGenerator<FacetWalkItem> {
      yield { kind: 'directory' };
      for (const path of [...vault.keys()].sort()) yield { kind: 'file', file: { vaultRelativePath: path, observation: observation(path) } };
      yield { kind: 'done' };
    },
    watchMedia: async (_root, callback) => {
      watchCallback = callback;
      return () => {};
    },
  };
  const runtime = new FacetRuntime({
    vaultRoot: '/v',
    epoch: 1,
    shell: 'desktop',
    settings: {},
    core,
    repository,
    platform,
    index,
    listFolderMedia: async (folder) => [...vault.keys()].filter((path) => path.startsWith(`${folder}/`)),
    pending: new LocalStorageFacetPendingRunStore('/v', new MemoryStorage()),
    ...(options.transport ? { transport: options.transport } : {}),
  });
  const events: FacetRuntimeEvent[] = [];
  runtime.subscribe((event) => events.push(event));
  const paths = () =>
    runtime
      .getCatalogProjection()
      .assets.map((asset) => asset.location.vault_relative_path)
      .sort();
  const watch = (batch: FacetWatchBatch) => watchCallback!(batch);
  return { runtime, vault, texts, hashed, deltas, events, paths, watch };
}

async function discovered(files: Record<string, string>, options: { isPrivatePath?: (path: string) => boolean } = {}) {
  const h = harness(files, options);
  const lease = h.runtime.acquireDiscoveryLease();
  await lease.request('join');
  await flush();
  return { ...h, lease };
}

describe('runtime catalog projection', () => {
  it('discovers the vault and keeps it current from watch changes without a refresh', async () => {
    const h = await discovered({ 'a.png': 'a1', 'b.mp4': 'b1', 'c.gif': 'c1' });
    expect(h.runtime.getCatalogProjection()).toMatchObject({ complete: true, discoveredCount: 3 });
    h.vault.set('d.png', 'd1');
    h.vault.delete('a.png');
    h.watch({
      changes: [
        { vaultRelativePath: 'd.png', kind: 'upsert_candidate' },
        { vaultRelativePath: 'a.png', kind: 'remove' },
      ],
      overflow: false,
    });
    await flush();
    expect(h.paths()).toEqual(['b.mp4', 'c.gif', 'd.png']);
  });

  it('costs a change whose observation equals its entry no hash', async () => {
    const h = await discovered({ 'a.png': 'a1' });
    const before = h.hashed.length;
    h.watch({ changes: [{ vaultRelativePath: 'a.png', kind: 'upsert_candidate' }], overflow: false });
    await flush();
    expect(h.hashed.length).toBe(before);
    expect(h.deltas).toEqual([]);
  });

  it.each([
    ['moved out (folder removed)', [{ vaultRelativePath: 'Trip', kind: 'folder_removed' as const }]],
    [
      'moved out (one-path rename, either side)',
      [
        { vaultRelativePath: 'Trip', kind: 'folder_removed' as const },
        { vaultRelativePath: 'Trip', kind: 'folder_added' as const },
      ],
    ],
  ])('drops the tiles of a folder %s', async (_name, changes) => {
    const h = await discovered({ 'Trip/a.png': 'a1', 'Trip/deep/b.png': 'b1', 'keep.png': 'k1' });
    h.vault.delete('Trip/a.png');
    h.vault.delete('Trip/deep/b.png');
    h.watch({ changes, overflow: false });
    await flush();
    expect(h.paths()).toEqual(['keep.png']);
    expect(h.deltas.flat()).toEqual([
      { kind: 'tombstone', key: expect.any(String) },
      { kind: 'tombstone', key: expect.any(String) },
    ]);
  });

  it('lists the files of a folder renamed into the vault', async () => {
    const h = await discovered({ 'keep.png': 'k1' });
    h.vault.set('Arrived/x.png', 'x1');
    h.watch({ changes: [{ vaultRelativePath: 'Arrived', kind: 'folder_added' }], overflow: false });
    await flush();
    expect(h.paths()).toEqual(['Arrived/x.png', 'keep.png']);
  });

  it.each([
    ['513 distinct paths in one burst', Array.from({ length: 513 }, (_, i) => ({ vaultRelativePath: `n${i}.png`, kind: 'upsert_candidate' as const })), false],
    ['a shell rescan', [], true],
  ])('latches FACET_CATALOG_DIRTY_OVERFLOW after %s until a refresh', async (_name, changes, overflow) => {
    const h = await discovered({ 'a.png': 'a1' });
    h.watch({ changes, overflow });
    await flush();
    expect(h.runtime.getCatalogProjection().failureCode).toBe('FACET_CATALOG_DIRTY_OVERFLOW');
    h.vault.set('later.png', 'l1');
    h.watch({ changes: [{ vaultRelativePath: 'later.png', kind: 'upsert_candidate' }], overflow: false });
    await flush();
    expect(h.paths()).toEqual(['a.png']);
    await h.lease.request('refresh');
    await flush();
    expect(h.paths()).toEqual(['a.png', 'later.png']);
    expect(h.runtime.getCatalogProjection().failureCode).toBeNull();
  });

  it('gives a file in a private folder no record, no tile and no hash, when scanned or when it arrives', async () => {
    const isPrivatePath = (path: string) => path === 'Diary' || path.startsWith('Diary/');
    const h = await discovered({ 'Diary/me.png': 'p1', 'open.png': 'o1' }, { isPrivatePath });
    expect(h.paths()).toEqual(['open.png']);
    h.vault.set('Diary/later.png', 'p2');
    h.watch({ changes: [{ vaultRelativePath: 'Diary/later.png', kind: 'upsert_candidate' }], overflow: false });
    await flush();
    expect(h.paths()).toEqual(['open.png']);
    expect(h.hashed.filter((path) => path.startsWith('Diary/'))).toEqual([]);
    const records = [...h.texts.values()].filter((text) => text.includes('quorvantis.facet.asset'));
    expect(records).toHaveLength(1);
    expect(records[0]).toContain('vault_relative_path: open.png');
  });

  it('writes strict asset records the repository reads back, a video without a duration among them', async () => {
    const h = await discovered({ 'clip.mp4': 'v1' });
    const [asset] = h.runtime.getCatalogProjection().assets;
    expect(asset?.technical).toEqual({ width: null, height: null });
    await expect(h.runtime.repository.readAsset(asset!.asset_id)).resolves.toMatchObject({ media_type: 'video', origin: 'discovered' });
  });

  it('ignores deltas after disposal and refuses its operations', async () => {
    const h = await discovered({ 'a.png': 'a1' });
    h.runtime.dispose();
    expect(h.events.at(-1)?.kind).toBe('invalidated');
    expect(() => h.runtime.acquireDiscoveryLease()).toThrow('FACET_RUNTIME_DISPOSED');
    await expect(h.runtime.requestDiscovery('join')).rejects.toThrow('FACET_RUNTIME_DISPOSED');
  });
});

describe('runtime run operations', () => {
  const failed = (overrides: Partial<FacetRunRecord> = {}) =>
    sampleFacetRun({ status: 'failed', error: { code: 'UPSTREAM_TIMEOUT', message: 'late', stage: 'observe', retryable: true }, ...overrides });
  const other_run = 'fac_run_11111111-2222-4333-8444-555555555555';
  const withRuns = (...runs: FacetRunRecord[]) => {
    const h = harness({});
    for (const run of runs) h.texts.set(`/v/${facetRecordRelativePath('run', run.run_id)}`, writeFacetRecord(run));
    return h;
  };

  it.each([
    ['a blank nonce', failed(), '  ', 'FACET_RETRY_NONCE_REQUIRED'],
    ['a run that did not fail', sampleFacetRun({ status: 'cancelled' }), 'n2', 'FACET_RETRY_NOT_AUTHORIZED'],
    [
      'a failure that is not retryable',
      failed({ error: { code: 'X_FAILED', message: 'x', stage: 'observe', retryable: false } }),
      'n2',
      'FACET_RETRY_NOT_RETRYABLE',
    ],
    ['a nonce another run used', failed(), ' n1 ', 'FACET_RETRY_NONCE_REUSED'],
  ])('refuses a retry with %s', async (_name, run, nonce, code) => {
    const h = withRuns(run, sampleFacetRun({ run_id: other_run, input_snapshot: { ...sampleFacetRun().input_snapshot, retry_nonce: 'n1' } }));
    await expect(h.runtime.retry(run.run_id, nonce, 'en')).rejects.toMatchObject({ code, envelope: { stage: 'authorize', message: `${code}:${run.status}` } });
  });

  it('refuses to cancel a run that is no longer cancellable', async () => {
    const h = withRuns(sampleFacetRun({ status: 'committed' }));
    await expect(h.runtime.cancel(sampleFacetRun().run_id)).rejects.toMatchObject({ code: 'FACET_CANCEL_NOT_AUTHORIZED' });
  });

  it('locks a second submit while one runs', async () => {
    const held = new Promise<never>(() => {});
    const transport = { submit: () => held } as unknown as FacetTaskTransport;
    const h = harness({}, { transport });
    const entry = { kind: 'global' as const, back: { surface: 'library' as const }, reference: null };
    void h.runtime.submit({ entry, prompt: 'a fox', locale: 'en', nonce: null });
    await expect(h.runtime.submit({ entry, prompt: 'a cat', locale: 'en', nonce: null })).rejects.toMatchObject({ code: 'FACET_DUPLICATE_SUBMIT_LOCKED' });
  });
});
