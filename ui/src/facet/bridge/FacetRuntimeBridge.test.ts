import { describe, expect, it } from 'vitest';
import type { FacetCatalogAsset } from '../catalog';
import type { FacetGenerationPreflight } from '../create';
import { sampleFacetAsset, sampleFacetRun, sampleFacetTransaction, type FacetRunRecord, type FacetTransactionRecord } from '../records';
import type { FacetCreateEntry, FacetRuntime, FacetRuntimeEvent } from '../runtime';
import { FacetRuntimeBridge, runPresentationFromRecord, validateDesktopSnapshot, type FacetCreateView, type FacetRunView } from '.';

const asset = sampleFacetAsset() as FacetCatalogAsset;
const run_id = sampleFacetRun().run_id;
const global_entry: FacetCreateEntry = { kind: 'global', back: { surface: 'library' }, reference: null };
const ready: FacetGenerationPreflight = { phase: 'editing', capability: { available: true, contractVersion: '0.1', capabilityVersion: '1.0.0' } };
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

/** A runtime that answers from the records given; `emit` plays its events. */
function stubRuntime(records: { runs?: Map<string, FacetRunRecord>; journals?: Map<string, FacetTransactionRecord>; assets?: FacetCatalogAsset[] } = {}) {
  const listeners = new Set<(event: FacetRuntimeEvent) => void>();
  const runs = records.runs ?? new Map();
  const journals = records.journals ?? new Map();
  const assets = records.assets ?? [asset];
  const submitted: unknown[] = [];
  const runtime = {
    epoch: 1,
    subscribe: (listener: (event: FacetRuntimeEvent) => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getCatalogProjection: () => ({
      generation: 1,
      discovering: false,
      complete: true,
      assets,
      discoveredCount: assets.length,
      bufferedCount: 0,
      skippedCount: 0,
      failureCount: 0,
      failureCode: null,
      performance: {},
    }),
    acquireDiscoveryLease: () => ({ leaseId: 1, request: async () => ({}), release: () => {} }),
    cfpAvailability: () => ({ state: 'healthy', indexRevision: '/v' }),
    recallAssets: async () => ({ availability: { state: 'healthy', indexRevision: '/v' }, assetIds: [asset.asset_id, 'fac_asset_gone'] }),
    libraryThumbnailPort: () => ({}),
    viewerVideoPort: () => ({}),
    readAsset: async (id: string) => {
      const found = assets.find((one) => one.asset_id === id);
      if (!found) throw new Error('VAULT_PATH_NOT_FOUND');
      return found;
    },
    readRun: async (id: string) => runs.get(id)!,
    readTransaction: async (id: string) => journals.get(id) ?? null,
    readEntry: () => null,
    referenceFromAsset: () => {
      throw new Error('FACET_IMPORT_INVALID_REFERENCE');
    },
    submit: async (request: unknown) => {
      submitted.push(request);
      return sampleFacetRun();
    },
  } as unknown as FacetRuntime;
  const emit = (event: FacetRuntimeEvent) => listeners.forEach((listener) => listener(event));
  return { runtime, emit, submitted, runs, journals };
}

function bridgeOver(stub: ReturnType<typeof stubRuntime>, preflight?: () => Promise<FacetGenerationPreflight>) {
  const bridge = new FacetRuntimeBridge(stub.runtime, { close: () => {}, ...(preflight ? { preflight } : {}) });
  bridge.initialize();
  return bridge;
}

describe('create view', () => {
  it('refuses a submit while the preflight has not made the capability available, and changes nothing', async () => {
    const stub = stubRuntime();
    const bridge = bridgeOver(stub);
    await bridge.dispatch({ command: 'navigate', intent: { intent: 'open_create', entry: global_entry } });
    const before = bridge.getSnapshot();
    expect((before.view as FacetCreateView).phase).toBe('capability_checking');
    await expect(bridge.dispatch({ command: 'submit', entry: global_entry, prompt: 'a fox', locale: 'en' })).rejects.toThrow(
      'FACET_GENERATION_PREFLIGHT_REQUIRED',
    );
    expect(bridge.getSnapshot()).toBe(before);
    expect(stub.submitted).toEqual([]);
  });

  it('moves to editing with the capability the preflight found, then submits the trimmed prompt', async () => {
    const stub = stubRuntime();
    const bridge = bridgeOver(stub, async () => ready);
    await bridge.dispatch({ command: 'navigate', intent: { intent: 'open_create', entry: global_entry } });
    await settle();
    const view = bridge.getSnapshot().view as FacetCreateView;
    expect(view).toMatchObject({ phase: 'editing', capability: ready.capability });
    await bridge.dispatch({ command: 'submit', entry: global_entry, prompt: 'a fox', locale: 'ja' });
    expect(stub.submitted).toEqual([{ entry: global_entry, prompt: 'a fox', locale: 'ja', nonce: null }]);
  });

  it('keeps the library: an asset that is no reference type opens no create view', async () => {
    const stub = stubRuntime();
    const bridge = bridgeOver(stub);
    await expect(bridge.dispatch({ command: 'navigate', intent: { intent: 'open_create_from_asset', assetId: asset.asset_id } })).rejects.toThrow(
      'UNSUPPORTED_REFERENCE_MIME',
    );
    expect(bridge.getSnapshot().route.route).toBe('library');
  });
});

describe('run view', () => {
  it.each([
    ['queued', {}, { kind: 'queued' }],
    ['result_ready', {}, { kind: 'result_ready', previewAssetId: null }],
    ['failed', { error: { code: 'UPSTREAM_TIMEOUT', message: 'late', stage: 'observe', retryable: true } }, { kind: 'failed' }],
    ['committed', { output: { ...sampleFacetRun().output, committed_asset_id: asset.asset_id } }, { kind: 'committed', assetId: asset.asset_id }],
  ] as const)('presents a %s run', (status, extra, presentation) => {
    expect(runPresentationFromRecord(sampleFacetRun({ status, ...extra }))).toMatchObject(presentation);
  });

  it.each([
    ['a failed run without a valid error envelope', sampleFacetRun({ status: 'failed', error: null }), 'FACET_INVALID_ERROR_ENVELOPE'],
    ['a committed run without asset', sampleFacetRun({ status: 'committed' }), 'FACET_UNSUPPORTED_STATE:committed_run_without_asset'],
    ['an unknown status', sampleFacetRun({ status: 'exploded' as never }), 'FACET_UNSUPPORTED_STATE:run_status:"exploded"'],
  ])('refuses %s', (_name, run, code) => {
    expect(() => runPresentationFromRecord(run)).toThrow(code);
  });

  it('shows only the later of two close run events, and a committed run whose asset is unreadable fails the contract', async () => {
    const committed = sampleFacetRun({ status: 'committed', output: { ...sampleFacetRun().output, committed_asset_id: 'fac_asset_unreadable' } });
    const stub = stubRuntime({
      runs: new Map([[run_id, committed]]),
      journals: new Map([[run_id, sampleFacetTransaction({ phase: 'committed', asset_id: 'fac_asset_unreadable' })]]),
    });
    const bridge = bridgeOver(stub);
    stub.emit({ epoch: 1, kind: 'run', run: sampleFacetRun({ status: 'running' }) });
    stub.emit({ epoch: 1, kind: 'run', run: committed });
    stub.emit({ epoch: 2, kind: 'run', run: sampleFacetRun({ status: 'failed' }) });
    await settle();
    const snapshot = bridge.getSnapshot();
    expect(snapshot.route.route).toBe('result');
    expect((snapshot.view as FacetRunView).runStatus).toBe('committed');
    expect(validateDesktopSnapshot(snapshot)?.code).toBe('FACET_UNSUPPORTED_STATE:committed_preview_missing');
  });

  it('keeps a quarantined late result cancelled and without preview', async () => {
    const cancelled = sampleFacetRun({ status: 'cancelled' });
    const journal = sampleFacetTransaction({
      phase: 'quarantined',
      task_id: 'task-1',
      error: { code: 'LATE_RESULT_AFTER_CONFIRMED_CANCEL', message: 'late', stage: 'observe', retryable: false, boundary: 'fetch_result' },
    });
    const stub = stubRuntime({ journals: new Map([[run_id, journal]]) });
    const bridge = bridgeOver(stub);
    stub.emit({ epoch: 1, kind: 'run', run: cancelled });
    await settle();
    const snapshot = bridge.getSnapshot();
    expect((snapshot.view as FacetRunView).orphanDisposition).toEqual({
      kind: 'quarantined',
      code: 'LATE_RESULT_AFTER_CONFIRMED_CANCEL',
      boundary: 'fetch_result',
      taskId: 'task-1',
    });
    expect(validateDesktopSnapshot(snapshot)).toBeNull();
    expect(validateDesktopSnapshot({ ...snapshot, view: { ...(snapshot.view as FacetRunView), runStatus: 'committed' } })?.code).toBe(
      'FACET_UNSUPPORTED_STATE:quarantine_without_cancelled_run',
    );
  });
});

describe('recall on the library', () => {
  it('keeps the answered query and drops ids the library does not hold, marking the answer stale', async () => {
    const stub = stubRuntime();
    const bridge = bridgeOver(stub);
    await settle();
    await bridge.dispatch({ command: 'recall', query: '  harbour ' });
    stub.emit({
      epoch: 1,
      kind: 'catalog',
      delta: { kind: 'progress', generation: 1, discoveredCount: 1, bufferedCount: 0, skippedCount: 0, failureCount: 0 },
    });
    const view = bridge.getSnapshot().view;
    expect(view.route === 'library' && view.recall).toEqual({ query: 'harbour', assetIds: [asset.asset_id], stale: true });
  });
});
