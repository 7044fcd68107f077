import { describe, expect, it } from 'vitest';
import { fake_acceptance, fakeResultMeta } from '../create/facetCreateFixtures';
import { parseFacetAsset, parseFacetRun, parseFacetTransaction } from '../records';
import { FacetVaultRepository, MemoryFacetCorePort, MemoryVault } from '../repository';
import { FacetTransactionCoordinator, type FacetRecoveryAction } from '.';

const root = '/vault';
const acceptance = fake_acceptance;
const bytes = new TextEncoder().encode('not really a png, but bytes');

const metaFor = (content: Uint8Array) => fakeResultMeta(content);

function setup(vault = new MemoryVault(root)) {
  const repository = new FacetVaultRepository(root, new MemoryFacetCorePort(vault), vault.filePort(), { log: () => {}, isPrivatePath: () => false });
  const coordinator = new FacetTransactionCoordinator(repository);
  const resumed: string[] = [];
  coordinator.attachTaskResumer(async (run) => {
    resumed.push(run.run_id);
  });
  return { vault, repository, coordinator, resumed };
}

const runId = 'fac_run_11111111-2222-4333-8444-555555555555';
const runFile = `.quorvantis/facet/runs/${runId}.md`;
const journalFile = `.quorvantis/facet/transactions/${runId}.md`;
const finalFile = `QUORVANTIS/Varaz/Generated/${runId}.png`;

/** The whole happy path; a write that throws ends it where it stands, like a crash. */
async function runToCommit(coordinator: FacetTransactionCoordinator, content = bytes) {
  const allocated = await coordinator.allocate({ prompt: '  a fox  ', reference: null, retryNonce: null, runId });
  const accepted = await coordinator.acceptTask(allocated.run, allocated.transaction, 'task_1', acceptance);
  const staged = await coordinator.stageResult(accepted.run, accepted.transaction, await metaFor(bytes), content);
  return coordinator.commit(staged.run, staged.transaction);
}

const journalPhase = (vault: MemoryVault) => parseFacetTransaction(vault.text(journalFile) as string).phase;
const runStatus = (vault: MemoryVault) => parseFacetRun(vault.text(runFile) as string).status;

describe('a generation transaction', () => {
  it('commits the bytes, a generated asset and the run, journalling each step', async () => {
    const { vault, coordinator } = setup();
    const { run, asset, transaction } = await runToCommit(coordinator);
    expect(vault.text(finalFile)).toBe(new TextDecoder().decode(bytes));
    expect(vault.has(`.quorvantis/facet/cache/staging/${runId}.png`)).toBe(false);
    expect(run).toMatchObject({ status: 'committed', output: { committed_asset_id: asset.asset_id, vault_relative_path: finalFile } });
    expect(run.input_snapshot.prompt).toBe('a fox');
    expect(asset).toMatchObject({ origin: 'generated', lineage: { produced_by_run_id: runId } });
    expect(transaction).toMatchObject({ phase: 'committed', last_safe_phase: 'committed' });
  });

  it('commits under a fresh name when another file holds the final one, journalled first', async () => {
    const { vault, coordinator } = setup();
    vault.put(finalFile, 'another run');
    const { run, transaction } = await runToCommit(coordinator);
    expect(vault.text(finalFile)).toBe('another run');
    expect(transaction.final_media_path).toMatch(new RegExp(`^QUORVANTIS/Varaz/Generated/${runId}_[0-9a-f-]{36}\\.png$`));
    expect(run.output.vault_relative_path).toBe(transaction.final_media_path);
    const conflictPath = `${root}/${transaction.final_media_path}`;
    const mediaWrite = vault.writes.findIndex((write) => write.path === conflictPath);
    const journalled = vault.writes.findIndex(
      (write, index) => index < mediaWrite && write.path.endsWith(journalFile) && vault.writes[index + 1]?.via === 'commitMediaExclusive',
    );
    expect(mediaWrite).toBeGreaterThan(0);
    expect(journalled).toBe(mediaWrite - 1);
  });

  it('refuses bytes that differ from their metadata before the run leaves "queued"', async () => {
    const { vault, coordinator } = setup();
    const tampered = new TextEncoder().encode('NOT really a png, but bytes');
    await expect(runToCommit(coordinator, tampered)).rejects.toThrow('RESULT_SHA256_MISMATCH');
    expect(runStatus(vault)).toBe('queued');
    expect(vault.has(finalFile)).toBe(false);
  });

  it('refuses to commit a journal without its result facts', async () => {
    const { coordinator } = setup();
    const { run, transaction } = await coordinator.allocate({ prompt: 'x', reference: null, retryNonce: null, runId });
    await expect(coordinator.commit(run, transaction)).rejects.toThrow('TRANSACTION_NOT_READY_FOR_COMMIT');
  });
});

describe('recovery after a crash at each write', () => {
  // Write k of the happy path fails; a fresh coordinator then inspects and recovers.
  const cases: [number, FacetRecoveryAction, 'committed' | 'untouched' | 'observed'][] = [
    [1, 'none', 'untouched'], // nothing durable yet
    [2, 'abandon_allocation', 'untouched'], // journal "allocating", no run
    [3, 'none', 'untouched'], // journal "allocating" beside its run: advanced to "run_created"
    [4, 'none', 'untouched'], // journal "run_created", run without task
    [5, 'sync_task_id_from_run', 'untouched'], // run queued with its task, journal behind
    [6, 'none', 'untouched'], // task accepted, nothing fetched: the pending store resumes it
    [7, 'resume_media_commit', 'observed'], // result anchored but staging never written
    [8, 'resume_media_commit', 'committed'],
    [9, 'resume_media_commit', 'committed'],
    [10, 'resume_media_commit', 'committed'], // journal "result_staged", media not yet published
    [11, 'resume_media_commit', 'committed'], // media published, journal behind: idempotent commit
    [12, 'resume_asset_commit', 'committed'],
    [13, 'resume_asset_commit', 'committed'],
    [14, 'resume_run_commit', 'committed'],
    [15, 'resume_run_commit', 'committed'],
    [16, 'resume_run_commit', 'committed'],
    [17, 'none', 'committed'], // no crash: the committed journal needs nothing
  ];

  it.each(cases)('crash at write %i: %s, then %s', async (crashAt, action, outcome) => {
    const vault = new MemoryVault(root);
    let count = 0;
    vault.failWrite = () => {
      count += 1;
      if (count === crashAt) throw new Error('EIO: power lost');
    };
    await runToCommit(setup(vault).coordinator).catch(() => undefined);
    vault.failWrite = null;
    const before = vault.writes.length;
    const after = setup(vault);
    expect((await after.coordinator.inspectRecovery(runId)).action).toBe(action);
    await after.coordinator.recover(runId);
    if (outcome === 'committed') {
      expect(journalPhase(vault)).toBe('committed');
      expect(runStatus(vault)).toBe('committed');
      expect(vault.text(finalFile)).toBe(new TextDecoder().decode(bytes));
      const assetPath = vault.writes.find((write) => write.path.includes('/assets/'))?.path as string;
      expect(parseFacetAsset(vault.text(assetPath.slice(root.length + 1)) as string).location.vault_relative_path).toBe(finalFile);
    }
    if (outcome === 'observed') expect(after.resumed).toEqual([runId]);
    if (outcome === 'untouched') expect(vault.has(finalFile)).toBe(false);
    if (crashAt === 2) expect(journalPhase(vault)).toBe('abandoned');
    if (crashAt === 3) expect(journalPhase(vault)).toBe('run_created');
    if (crashAt === 5) expect(parseFacetTransaction(vault.text(journalFile) as string).task_id).toBe('task_1');
    if (crashAt === 17) expect(vault.writes.length).toBe(before);
  });

  it('never resumes a cancelled run, whatever its journal says', async () => {
    const vault = new MemoryVault(root);
    let count = 0;
    vault.failWrite = () => {
      if (++count === 10) throw new Error('EIO');
    };
    const { repository, coordinator } = setup(vault);
    await runToCommit(coordinator).catch(() => undefined);
    vault.failWrite = null;
    await repository.writeRun({ ...(await repository.readRun(runId)), status: 'cancelled' });
    const before = vault.writes.length;
    expect(await coordinator.recover(runId)).toMatchObject({ action: 'none', reason: 'Confirmed cancellation is authoritative' });
    expect(vault.writes.length).toBe(before);
    expect(vault.has(finalFile)).toBe(false);
  });

  it('abandons nothing and asks for a person when a later journal has lost its run', async () => {
    const { vault, coordinator } = setup();
    await runToCommit(coordinator);
    vault.remove(runFile);
    expect(await coordinator.recover(runId)).toMatchObject({ action: 'require_manual_recovery' });
    expect(journalPhase(vault)).toBe('committed');
  });
});

describe('resuming a persisted recoverable failure', () => {
  const envelope = { code: 'RECOVERY_REQUIRED', message: 'disk full', stage: 'commit', retryable: true };

  it('continues from a staged result to "committed" and clears the failure', async () => {
    const vault = new MemoryVault(root);
    let count = 0;
    vault.failWrite = (write) => {
      if (write.via === 'commitMediaExclusive' && ++count === 1) throw new Error('create directory: Not a directory');
    };
    const { repository, coordinator } = setup(vault);
    await runToCommit(coordinator).catch(() => undefined);
    const journal = (await repository.readTransaction(runId))!;
    await coordinator.persistFailure(await repository.readRun(runId), journal, envelope, true);
    expect(journalPhase(vault)).toBe('recovery_required');
    expect(parseFacetTransaction(vault.text(journalFile) as string).last_safe_phase).toBe('result_staged');
    expect(await coordinator.recover(runId)).toMatchObject({ action: 'resume_media_commit' });
    expect(journalPhase(vault)).toBe('committed');
    expect(parseFacetRun(vault.text(runFile) as string)).toMatchObject({ status: 'committed', error: null });
    expect(vault.has(finalFile)).toBe(true);
  });

  it('hands a run with an accepted task and no result back to the task observer', async () => {
    const { repository, coordinator, resumed } = setup();
    const allocated = await coordinator.allocate({ prompt: 'x', reference: null, retryNonce: null, runId });
    const accepted = await coordinator.acceptTask(allocated.run, allocated.transaction, 'task_1', acceptance);
    await coordinator.persistFailure(accepted.run, accepted.transaction, envelope, true);
    expect(await coordinator.recover(runId)).toMatchObject({ action: 'resume_task_observation' });
    expect(resumed).toEqual([runId]);
    expect(await repository.readTransaction(runId)).toMatchObject({ phase: 'task_accepted', error: null });
  });

  it('leaves a failure without a task as it is', async () => {
    const { vault, repository, coordinator, resumed } = setup();
    const allocated = await coordinator.allocate({ prompt: 'x', reference: null, retryNonce: null, runId });
    await coordinator.persistFailure(allocated.run, allocated.transaction, envelope, true);
    const before = vault.writes.length;
    expect(await coordinator.recover(runId)).toEqual({
      action: 'none',
      runId,
      reason: 'No automatic action for recovery_required',
    });
    expect(vault.writes.length).toBe(before);
    expect(resumed).toEqual([]);
    expect((await repository.readRun(runId)).status).toBe('recovery_required');
  });
});
