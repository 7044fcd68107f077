import { describe, expect, it } from 'vitest';
import { parseFacetRun, parseFacetTransaction, type FacetRunRecord } from '../records';
import { FacetVaultRepository, MemoryFacetCorePort, MemoryVault } from '../repository';
import { FacetTransactionCoordinator } from '../transactions';
import { FacetCreateService, FacetOperationError, FacetResumeError, FacetTransportError, LocalStorageFacetPendingRunStore, facetEnvelope } from '.';
import { FakeFacetTaskTransport, MemoryStorage, fakeResultMeta, fakeSnapshot } from './facetCreateFixtures';

const root = '/vault';
const png = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 1, 2, 3, 4]);

function setup(options: { vault?: MemoryVault; storage?: MemoryStorage; transport?: FakeFacetTaskTransport } = {}) {
  const vault = options.vault ?? new MemoryVault(root);
  const storage = options.storage ?? new MemoryStorage();
  const transport = options.transport ?? new FakeFacetTaskTransport(png);
  const repository = new FacetVaultRepository(root, new MemoryFacetCorePort(vault), vault.filePort(), { log: () => {}, isPrivatePath: () => false });
  const coordinator = new FacetTransactionCoordinator(repository);
  const pending = new LocalStorageFacetPendingRunStore(root, storage);
  const statuses: string[] = [];
  const service = new FacetCreateService({
    transport,
    repository,
    coordinator,
    pending,
    decodeImage: async () => {},
    wait: async () => {},
    onRun: (run) => statuses.push(run.status),
  });
  return { vault, storage, transport, repository, coordinator, pending, service, statuses };
}

const start = (service: FacetCreateService) => service.start({ prompt: ' a red fox ', reference: null, locale: 'en', nonce: null });

function onlyRun(vault: MemoryVault): FacetRunRecord {
  const path = [...vault.files.keys()].find((key) => key.includes('/.quorvantis/facet/runs/')) as string;
  return parseFacetRun(vault.text(path.slice(root.length + 1)) as string);
}

const journalOf = (vault: MemoryVault, runId: string) => parseFacetTransaction(vault.text(`.quorvantis/facet/transactions/${runId}.md`) as string);

/** Polls that wait until the test opens them, then answer "done". */
function holdPolls(transport: FakeFacetTaskTransport) {
  let open!: () => void;
  const gate = new Promise<void>((resolve) => (open = resolve));
  let polled = false;
  transport.pollAnswer = async () => {
    polled = true;
    await gate;
    return fakeSnapshot('done');
  };
  return {
    open,
    polled: async () => {
      while (!polled) await new Promise((resolve) => setTimeout(resolve, 0));
    },
  };
}

describe('a generation run', () => {
  it('submits, follows, verifies and commits into the vault', async () => {
    const { vault, transport, pending, service, statuses } = setup();
    const { run, transaction } = await start(service);
    expect(transport.submitted[0]).toEqual({
      name: 'image.generate',
      namespace: 'master',
      params: {
        contract_version: '0.1',
        run_id: run.run_id,
        prompt: 'a red fox',
        reference_image: null,
        parameters: { quality: 'standard', aspect_ratio: 'auto' },
      },
      nonce: null,
      push_enabled: false,
      locale: 'en',
    });
    expect(run.status).toBe('committed');
    expect(transaction.phase).toBe('committed');
    expect(vault.files.get(`${root}/QUORVANTIS/Varaz/Generated/${run.run_id}.png`)).toEqual(png);
    expect(JSON.parse(vault.text(`.quorvantis/facet/cache/results/${run.run_id}.meta.json`) as string)).toEqual(await fakeResultMeta(png));
    expect(pending.load()).toEqual([]);
    expect(statuses).toEqual(['submitting', 'queued', 'running', 'result_ready', 'persisting', 'committed']);
  });

  it('polls on from the last sequence the broken stream delivered', async () => {
    const transport = new FakeFacetTaskTransport(png);
    transport.frames = [
      { seq: 1, type: 'progress' },
      { seq: 2, type: 'progress' },
      { seq: 2, type: 'progress' },
    ];
    transport.breakStream = true;
    let polls = 0;
    transport.pollAnswer = async () =>
      ++polls < 3 ? fakeSnapshot('running', [{ seq: 3, type: 'progress' }]) : fakeSnapshot('done', [{ seq: 4, type: 'done' }]);
    const { service } = setup({ transport });
    await start(service);
    expect(transport.attachedFrom).toEqual([0]);
    expect(transport.polledFrom).toEqual([2, 3, 3]);
  });

  it('ends a run the service cancelled as cancelled, with nothing quarantined', async () => {
    const transport = new FakeFacetTaskTransport(png);
    transport.pollAnswer = async () => fakeSnapshot('cancelled');
    const { vault, service } = setup({ transport });
    const { run } = await start(service);
    expect(run.status).toBe('cancelled');
    expect(journalOf(vault, run.run_id)).toMatchObject({ phase: 'abandoned', error: { code: 'TASK_CANCELLED' } });
  });

  it('quarantines a "done" that arrives after the cancellation was confirmed', async () => {
    const transport = new FakeFacetTaskTransport(png);
    const held = holdPolls(transport);
    const { vault, pending, service } = setup({ transport });
    const running = start(service);
    await held.polled();
    const runId = onlyRun(vault).run_id;
    expect((await service.cancel(runId)).status).toBe('cancelled');
    held.open();
    const { run, transaction } = await running;
    expect(run.status).toBe('cancelled');
    expect(transaction).toMatchObject({
      phase: 'quarantined',
      error: { code: 'LATE_RESULT_AFTER_CONFIRMED_CANCEL', boundary: 'observe:terminal_snapshot', task_id: 'task_1' },
    });
    expect([...vault.files.keys()].some((key) => key.includes('Generated'))).toBe(false);
    expect(pending.load()).toEqual([]);
  });

  it('keeps a cancel the service did not confirm as "cancel_requested", never back to running', async () => {
    const transport = new FakeFacetTaskTransport(png);
    transport.cancelAnswer = async () => ({ task_id: 'task_1', status: 'running' });
    const held = holdPolls(transport);
    const { vault, service } = setup({ transport });
    const running = start(service);
    await held.polled();
    expect((await service.cancel(onlyRun(vault).run_id)).status).toBe('cancel_requested');
    held.open();
    expect((await running).run.status).toBe('committed');
  });

  it('answers a run that could not even be recorded with an operation error, submitting nothing', async () => {
    const vault = new MemoryVault(root);
    vault.failWrite = () => {
      throw new Error('disk is read-only');
    };
    const { transport, service } = setup({ vault });
    const error = await start(service).catch((failure: unknown) => failure);
    expect(error).toBeInstanceOf(FacetOperationError);
    expect((error as FacetOperationError).envelope).toMatchObject({ code: 'RECOVERY_REQUIRED', stage: 'staging' });
    expect(transport.submitted).toEqual([]);
  });

  it('refuses to cancel a run that is not out with the service', async () => {
    const { service } = setup();
    const { run } = await start(service);
    await expect(service.cancel(run.run_id)).rejects.toMatchObject({
      envelope: { code: 'FACET_CANCEL_NOT_AUTHORIZED', message: 'FACET_CANCEL_NOT_AUTHORIZED:committed', stage: 'authorize' },
    });
  });

  const expired = (code: string, stage: string) => Promise.reject(new FacetTransportError(facetEnvelope(code, `${stage} HTTP 404`, stage, false), 404));

  it.each([
    [
      'result bytes expired',
      (t: FakeFacetTaskTransport) => (t.result = () => expired('RESULT_EXPIRED', 'fetch_result')),
      'RESULT_EXPIRED',
      'fetch_result',
      'failed',
      false,
    ],
    ['poll expired', (t: FakeFacetTaskTransport) => (t.pollAnswer = () => expired('TASK_EXPIRED', 'observe')), 'TASK_EXPIRED', 'observe', 'failed', true],
    [
      'wrong sha256',
      (t: FakeFacetTaskTransport) => (t.meta = () => fakeResultMeta(png, { sha256: 'c'.repeat(64) })),
      'RESULT_SHA256_MISMATCH',
      'integrity',
      'failed',
      false,
    ],
    [
      'another type',
      (t: FakeFacetTaskTransport) => (t.result = async () => ({ bytes: png, contentType: 'image/jpeg', contentLength: png.length })),
      'RESULT_MIME_MISMATCH',
      'integrity',
      'failed',
      false,
    ],
    [
      'another policy',
      (t: FakeFacetTaskTransport) => (t.meta = () => fakeResultMeta(png, { policy_ref: 'policy:other' })),
      'RESULT_POLICY_REF_MISMATCH',
      'fetch_meta',
      'failed',
      false,
    ],
    [
      'a task failure',
      (t: FakeFacetTaskTransport) => (t.pollAnswer = async () => ({ ...fakeSnapshot('failed'), error_message: 'UPSTREAM_REFUSED: no' })),
      'UPSTREAM_REFUSED',
      'observe',
      'failed',
      false,
    ],
    [
      'a flaky network',
      (t: FakeFacetTaskTransport) =>
        (t.result = () => Promise.reject(new FacetTransportError(facetEnvelope('TRANSPORT_ERROR', 'reset', 'fetch_result'), null))),
      'TRANSPORT_ERROR',
      'fetch_result',
      'recovery_required',
      false,
    ],
  ])('%s: %s at %s, run %s', async (_name, script, code, stage, status, keptPending) => {
    const transport = new FakeFacetTaskTransport(png);
    script(transport);
    const { vault, pending, service } = setup({ transport });
    const outcome = await start(service).then(
      (answer) => answer.run.error,
      (error: FacetOperationError) => error.envelope,
    );
    expect(outcome).toMatchObject({ code, stage });
    const run = onlyRun(vault);
    expect(run).toMatchObject({ status, error: { code, stage } });
    expect(journalOf(vault, run.run_id).error).toMatchObject({ code, stage });
    expect(pending.load().length).toBe(keptPending ? 1 : 0);
  });

  it('ends in "recovery_required" when the generated folder is blocked, and "Resume recovery" commits it', async () => {
    const { vault, coordinator, service } = setup();
    vault.put('QUORVANTIS/Varaz/Generated', 'a file in the way');
    await expect(start(service)).rejects.toMatchObject({ envelope: { stage: 'commit' } });
    const runId = onlyRun(vault).run_id;
    expect(onlyRun(vault).status).toBe('recovery_required');
    vault.remove('QUORVANTIS/Varaz/Generated');
    expect((await coordinator.recover(runId)).action).toBe('resume_media_commit');
    expect(onlyRun(vault)).toMatchObject({ status: 'committed', error: null });
    expect(vault.files.get(`${root}/QUORVANTIS/Varaz/Generated/${runId}.png`)).toEqual(png);
  });

  it('resumes a recovery whose task was never fetched from the last sequence it saw', async () => {
    const transport = new FakeFacetTaskTransport(png);
    transport.frames = [{ seq: 5, type: 'progress' }];
    transport.breakStream = true;
    transport.pollAnswer = () => Promise.reject(new FacetTransportError(facetEnvelope('UPSTREAM_UNAVAILABLE', 'down', 'observe'), 503));
    const { vault, storage, coordinator, service } = setup({ transport });
    await expect(start(service)).rejects.toMatchObject({ envelope: { code: 'UPSTREAM_UNAVAILABLE' } });
    const runId = onlyRun(vault).run_id;
    expect(onlyRun(vault).status).toBe('recovery_required');
    transport.pollAnswer = async () => fakeSnapshot('done');
    transport.frames = [];
    const after = setup({ vault, storage, transport });
    expect((await after.coordinator.recover(runId)).action).toBe('resume_task_observation');
    expect(transport.polledFrom.at(-1)).toBe(5);
    expect(onlyRun(vault).status).toBe('committed');
    void coordinator;
  });
});

describe('resuming pending runs', () => {
  it('finishes a run left mid-way by a reload', async () => {
    const first = new FakeFacetTaskTransport(png);
    first.pollAnswer = () => new Promise(() => {});
    first.frames = [{ seq: 1, type: 'progress' }];
    const { vault, storage } = setup({ transport: first });
    void start(setup({ vault, storage, transport: first }).service);
    while (storage.items.size === 0 || first.polledFrom.length === 0) await new Promise((resolve) => setTimeout(resolve, 0));
    const second = new FakeFacetTaskTransport(png);
    const page = setup({ vault, storage, transport: second });
    const [result] = await page.service.resumePending();
    expect(result?.run.status).toBe('committed');
    expect(second.attachedFrom).toEqual([1]);
    expect(page.pending.load()).toEqual([]);
  });

  it('settles a pending run whose record is missing as a journal in "recovery_required"', async () => {
    const storage = new MemoryStorage();
    const runId = 'fac_run_11111111-2222-4333-8444-555555555555';
    const { vault, pending, service } = setup({ storage });
    pending.save({ runId, taskId: 'task_9', lastSeq: 3 });
    const error = await service.resumePending().catch((failure: unknown) => failure);
    expect(error).toBeInstanceOf(FacetResumeError);
    expect((error as FacetResumeError).message).toBe('Varaz resume failed for 1 pending run(s)');
    expect(journalOf(vault, runId)).toMatchObject({
      phase: 'recovery_required',
      last_safe_phase: 'allocating',
      task_id: 'task_9',
      error: { stage: 'resume' },
    });
    expect(pending.load()).toEqual([]);
  });

  it('settles a pending run whose task ids disagree', async () => {
    const transport = new FakeFacetTaskTransport(png);
    transport.pollAnswer = () => new Promise(() => {});
    const { vault, storage, pending } = setup({ transport });
    void start(setup({ vault, storage, transport }).service);
    while (transport.polledFrom.length === 0) await new Promise((resolve) => setTimeout(resolve, 0));
    const [entry] = pending.load();
    pending.save({ ...entry!, taskId: 'task_other' });
    const page = setup({ vault, storage, transport: new FakeFacetTaskTransport(png) });
    await expect(page.service.resumePending()).rejects.toBeInstanceOf(FacetResumeError);
    expect(onlyRun(vault)).toMatchObject({
      status: 'recovery_required',
      error: { code: 'RESUME_INCONSISTENT', message: 'RESUME_INCONSISTENT: pending/run/transaction task identity mismatch' },
    });
  });
});
