// Drives one "image.generate" run from the prompt to a committed asset: allocate the records,
// submit the task, follow it (stream first, then polling from the last sequence seen), fetch
// and verify the result, then stage and commit it through the journalled transaction.
//
// A cancellation the service confirmed is final. Every durable step is preceded by a check of
// the run record; finding it "cancelled" raises a FacetConfirmedCancelBoundary, which ends the
// run in quarantine: a late result is never shown or committed.

import {
  FACET_RESULTS_FOLDER,
  type FacetErrorEnvelope,
  type FacetReferenceSnapshot,
  type FacetRunRecord,
  type FacetRunStatus,
  type FacetTransactionRecord,
} from '../records';
import type { FacetReferenceWire, FacetVaultRepository } from '../repository';
import { sha256Hex } from '../repository';
import type { FacetRunAndTransaction, FacetTransactionBoundary, FacetTransactionCoordinator } from '../transactions';
import { FacetConfirmedCancelBoundary, facetEnvelope, FacetOperationError, FacetResumeError, normalizeFacetError } from './facetErrors';
import type { FacetTaskSnapshot } from './facetTaskContract';
import { FACET_RESULT_LIMIT, type FacetTaskTransport } from './HttpFacetTaskTransport';
import type { FacetPendingRunEntry, FacetPendingRunStore } from './LocalStorageFacetPendingRunStore';

export const FACET_POLL_INTERVAL_MS = 250;

export interface FacetCreateStartRequest {
  prompt: string;
  reference: FacetReferenceWire | null;
  locale: string;
  nonce: string | null;
}

export interface FacetCreateServiceDeps {
  transport: FacetTaskTransport;
  repository: FacetVaultRepository;
  coordinator: FacetTransactionCoordinator;
  pending: FacetPendingRunStore;
  decodeImage?: (bytes: Uint8Array, mimeType: string) => Promise<void>;
  wait?: (ms: number) => Promise<void>;
  onRun?: (run: FacetRunRecord) => void;
}

interface FailOptions {
  stage: string;
  fallback: string;
  recoverable: boolean;
  keepPending?: boolean;
}

const terminal_task_statuses = new Set(['done', 'failed', 'cancelled']);
const task_cancelled: FacetErrorEnvelope = {
  code: 'TASK_CANCELLED',
  message: 'Task cancellation confirmed',
  stage: 'observe',
  retryable: false,
};

async function decodeInPage(bytes: Uint8Array, mimeType: string): Promise<void> {
  const bitmap = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mimeType }));
  bitmap.close();
}

const integrity = (code: string, message = code) => new FacetOperationError(facetEnvelope(code, message, 'integrity', false));

export class FacetCreateService {
  private readonly transport: FacetTaskTransport;
  private readonly repository: FacetVaultRepository;
  private readonly coordinator: FacetTransactionCoordinator;
  private readonly pending: FacetPendingRunStore;
  private readonly decodeImage: (bytes: Uint8Array, mimeType: string) => Promise<void>;
  private readonly wait: (ms: number) => Promise<void>;
  private readonly onRun: (run: FacetRunRecord) => void;

  constructor(deps: FacetCreateServiceDeps) {
    this.transport = deps.transport;
    this.repository = deps.repository;
    this.coordinator = deps.coordinator;
    this.pending = deps.pending;
    this.decodeImage = deps.decodeImage ?? decodeInPage;
    this.wait = deps.wait ?? ((ms) => new Promise((done) => setTimeout(done, ms)));
    this.onRun = deps.onRun ?? (() => {});
    this.coordinator.attachTaskResumer((run, transaction) => this.resumeTask(run, transaction));
  }

  async start(request: FacetCreateStartRequest): Promise<FacetRunAndTransaction> {
    const reference: FacetReferenceSnapshot | null = request.reference
      ? {
          role: 'reference',
          asset_id: request.reference.asset_id,
          content_fingerprint: request.reference.content_fingerprint,
          mime_type: request.reference.mime_type,
        }
      : null;
    let run: FacetRunRecord;
    let transaction: FacetTransactionRecord;
    try {
      const allocated = await this.coordinator.allocate({ prompt: request.prompt, reference, retryNonce: request.nonce });
      transaction = allocated.transaction;
      run = await this.setRunStatus(allocated.run, 'submitting');
    } catch (error) {
      // Nothing was submitted: what the records hold (if anything) is a draft no one resumes.
      throw new FacetOperationError(normalizeFacetError(error, 'staging', 'RECOVERY_REQUIRED'));
    }
    let submitted;
    try {
      submitted = await this.transport.submit({
        name: 'image.generate',
        namespace: 'master',
        params: {
          contract_version: '0.1',
          run_id: run.run_id,
          prompt: request.prompt.trim(),
          reference_image: request.reference,
          parameters: { quality: 'standard', aspect_ratio: 'auto' },
        },
        nonce: request.nonce,
        push_enabled: false,
        locale: request.locale || 'en',
      });
    } catch (error) {
      return this.fail(run, transaction, error, { stage: 'submit', fallback: 'TRANSPORT_ERROR', recoverable: false });
    }
    try {
      ({ run, transaction } = await this.coordinator.acceptTask(run, transaction, submitted.task_id, submitted.acceptance));
      this.onRun(run);
      this.pending.save({ runId: run.run_id, taskId: submitted.task_id, lastSeq: 0 });
    } catch (error) {
      return this.fail(run, transaction, error, { stage: 'staging', fallback: 'RECOVERY_REQUIRED', recoverable: true });
    }
    return this.observeAndCommit(run, transaction, 0);
  }

  async cancel(runId: string): Promise<FacetRunRecord> {
    const run = await this.repository.readRun(runId);
    if (!['queued', 'running', 'cancel_requested'].includes(run.status))
      throw new FacetOperationError(facetEnvelope('FACET_CANCEL_NOT_AUTHORIZED', `FACET_CANCEL_NOT_AUTHORIZED:${run.status}`, 'authorize', false));
    const taskId = run.execution.task_id;
    if (taskId === null) throw new FacetOperationError(facetEnvelope('RESUME_INCONSISTENT', 'RESUME_INCONSISTENT: Run has no task_id', 'resume', false));
    const requested = await this.setRunStatus(run, 'cancel_requested');
    let answer;
    try {
      answer = await this.transport.cancel(taskId);
    } catch {
      return requested;
    }
    if (answer.status !== 'cancelled') return requested;
    return this.settleCancelled(requested);
  }

  /** The run confirmed cancelled: status, journal "abandoned" (unless quarantined), pending entry gone. */
  private async settleCancelled(run: FacetRunRecord): Promise<FacetRunRecord> {
    const cancelled = await this.setRunStatus(run, 'cancelled');
    const journal = await this.repository.readTransaction(run.run_id);
    if (journal && journal.phase !== 'quarantined' && journal.phase !== 'abandoned')
      await this.coordinator.journal(journal, 'abandoned', { error: task_cancelled });
    this.pending.remove(run.run_id);
    return cancelled;
  }

  async resumePending(): Promise<FacetRunAndTransaction[]> {
    const entries = this.pending.load();
    const results: FacetRunAndTransaction[] = [];
    const failures: FacetErrorEnvelope[] = [];
    for (const entry of entries) {
      let run: FacetRunRecord;
      let journal: FacetTransactionRecord | null;
      try {
        run = await this.repository.readRun(entry.runId);
      } catch (error) {
        failures.push(await this.settleInconsistency(entry, null, null, error));
        continue;
      }
      try {
        journal = await this.repository.readTransaction(entry.runId);
      } catch (error) {
        failures.push(await this.settleInconsistency(entry, run, null, error));
        continue;
      }
      if (!journal || journal.task_id !== entry.taskId || run.execution.task_id !== entry.taskId) {
        const mismatch = new Error('RESUME_INCONSISTENT: pending/run/transaction task identity mismatch');
        failures.push(await this.settleInconsistency(entry, run, journal, mismatch));
        continue;
      }
      try {
        results.push(await this.observeAndCommit(run, journal, entry.lastSeq));
      } catch (error) {
        failures.push(normalizeFacetError(error, 'resume', 'RECOVERY_REQUIRED'));
      }
    }
    if (failures.length > 0) throw new FacetResumeError(failures);
    return results;
  }

  /** The coordinator's continuation of a persisted failure whose task was never fetched. */
  private async resumeTask(run: FacetRunRecord, transaction: FacetTransactionRecord): Promise<FacetRunAndTransaction> {
    const taskId = transaction.task_id ?? run.execution.task_id;
    const known = this.pending.load().find((entry) => entry.runId === run.run_id && entry.taskId === taskId);
    const lastSeq = known?.lastSeq ?? 0;
    if (taskId !== null) this.pending.save({ runId: run.run_id, taskId, lastSeq });
    return this.observeAndCommit(run, transaction, lastSeq);
  }

  private async settleInconsistency(
    entry: FacetPendingRunEntry,
    run: FacetRunRecord | null,
    journal: FacetTransactionRecord | null,
    error: unknown,
  ): Promise<FacetErrorEnvelope> {
    const envelope = normalizeFacetError(error, 'resume', 'RESUME_INCONSISTENT');
    const now = this.repository.nowIso();
    const fresh: FacetTransactionRecord = journal ?? {
      schema: 'quorvantis.facet.transaction',
      schema_version: '0.1',
      phase: 'recovery_required',
      last_safe_phase: run ? 'run_created' : 'allocating',
      run_id: entry.runId,
      task_id: entry.taskId,
      staging_media_path: null,
      final_media_path: null,
      asset_id: run?.output.committed_asset_id ?? null,
      result_meta: null,
      error: envelope,
      created_at: run?.created_at ?? now,
      updated_at: now,
    };
    try {
      if (run) this.onRun((await this.coordinator.persistFailure(run, fresh, envelope, true)).run);
      else await this.repository.writeTransaction(fresh);
    } finally {
      this.pending.remove(entry.runId);
    }
    return envelope;
  }

  private async latestRun(run: FacetRunRecord): Promise<FacetRunRecord> {
    try {
      return await this.repository.readRun(run.run_id);
    } catch {
      return run;
    }
  }

  private async setRunStatus(run: FacetRunRecord, status: FacetRunStatus, error?: FacetErrorEnvelope): Promise<FacetRunRecord> {
    const latest = await this.latestRun(run);
    if (latest.status === 'cancelled' && status !== 'cancelled') throw new FacetConfirmedCancelBoundary(`run_status:${status}`);
    if (latest.status === 'cancel_requested' && (status === 'queued' || status === 'running')) return latest;
    const next: FacetRunRecord = { ...latest, status, updated_at: this.repository.nowIso() };
    if (error !== undefined) next.error = error;
    const written = await this.repository.writeRun(next);
    this.onRun(written);
    return written;
  }

  private async assertNotConfirmedCancelled(runId: string, step: string): Promise<void> {
    const run = await this.repository.readRun(runId);
    if (run.status === 'cancelled') throw new FacetConfirmedCancelBoundary(step);
  }

  private async fail(run: FacetRunRecord, transaction: FacetTransactionRecord, error: unknown, options: FailOptions): Promise<never> {
    if (error instanceof FacetConfirmedCancelBoundary) throw error;
    const envelope = normalizeFacetError(error, options.stage, options.fallback);
    const latestRun = await this.latestRun(run);
    // A cancellation confirmed meanwhile is the run's last word; a failure does not replace it.
    if (latestRun.status === 'cancelled') throw new FacetConfirmedCancelBoundary(`fail:${options.stage}`);
    const latestJournal = (await this.repository.readTransaction(run.run_id).catch(() => null)) ?? transaction;
    const persisted = await this.coordinator.persistFailure(latestRun, latestJournal, envelope, options.recoverable || envelope.retryable);
    this.onRun(persisted.run);
    if (!options.keepPending) this.pending.remove(run.run_id);
    throw new FacetOperationError(envelope);
  }

  private async observe(runId: string, taskId: string, lastSeq: number): Promise<{ snapshot: FacetTaskSnapshot; lastSeq: number }> {
    let last = lastSeq;
    const advance = (seq: unknown) => {
      if (typeof seq !== 'number' || seq <= last) return false;
      last = seq;
      // Kept as it moves, so a transport failure or a reload continues from here, not from 0.
      this.pending.save({ runId, taskId, lastSeq: last });
      return true;
    };
    try {
      for await (const frame of this.transport.attach(taskId, last)) {
        if (typeof frame.seq === 'number' && !advance(frame.seq)) continue;
        if (terminal_task_statuses.has(String(frame.type))) break;
      }
    } catch {
      // The stream is a shortcut; polling below carries on from the last sequence seen.
    }
    for (;;) {
      const snapshot = await this.transport.poll(taskId, last);
      for (const frame of snapshot.history) advance((frame as { seq?: unknown } | null)?.seq);
      if (terminal_task_statuses.has(snapshot.status)) return { snapshot, lastSeq: last };
      await this.wait(FACET_POLL_INTERVAL_MS);
    }
  }

  private async observeAndCommit(startRun: FacetRunRecord, startTransaction: FacetTransactionRecord, lastSeq: number): Promise<FacetRunAndTransaction> {
    try {
      return await this.observeAndCommitSteps(startRun, startTransaction, lastSeq);
    } catch (error) {
      if (error instanceof FacetConfirmedCancelBoundary) return this.quarantine(startRun.run_id, error.step);
      throw error;
    }
  }

  private async observeAndCommitSteps(startRun: FacetRunRecord, startTransaction: FacetTransactionRecord, lastSeq: number): Promise<FacetRunAndTransaction> {
    let run = startRun;
    let transaction = startTransaction;
    const runId = run.run_id;
    const taskId = run.execution.task_id;
    const step = (name: string) => this.assertNotConfirmedCancelled(runId, name);
    const boundary: FacetTransactionBoundary = (stage, name) => step(`${stage}:${name}`);
    if (taskId === null)
      return this.fail(run, transaction, new Error('RESUME_INCONSISTENT: Run has no task_id'), {
        stage: 'resume',
        fallback: 'RESUME_INCONSISTENT',
        recoverable: true,
      });
    try {
      await step('observe:before_running');
      run = await this.setRunStatus(run, 'running');
    } catch (error) {
      return this.fail(run, transaction, error, { stage: 'staging', fallback: 'RECOVERY_REQUIRED', recoverable: true });
    }
    let snapshot: FacetTaskSnapshot;
    try {
      const observed = await this.observe(runId, taskId, lastSeq);
      snapshot = observed.snapshot;
      this.pending.save({ runId, taskId, lastSeq: observed.lastSeq });
    } catch (error) {
      return this.fail(run, transaction, error, {
        stage: 'observe',
        fallback: 'TRANSPORT_ERROR',
        recoverable: false,
        keepPending: true,
      });
    }
    if (snapshot.status === 'cancelled') {
      // The service's own word that the task ended cancelled: no result exists to quarantine.
      const cancelled = await this.settleCancelled(await this.latestRun(run));
      return { run: cancelled, transaction: (await this.repository.readTransaction(runId)) ?? transaction };
    }
    await step('observe:terminal_snapshot');
    if (snapshot.status === 'failed') {
      const envelope = normalizeFacetError(new Error(snapshot.error_message ?? 'TASK_FAILED'), 'observe', 'TASK_FAILED');
      const persisted = await this.coordinator.persistFailure(await this.latestRun(run), transaction, envelope, false);
      this.onRun(persisted.run);
      this.pending.remove(runId);
      return persisted;
    }
    let meta;
    try {
      await step('fetch:meta');
      meta = await this.transport.fetchMeta(taskId);
      if (meta.capability_version !== run.capability.version)
        throw new FacetOperationError(facetEnvelope('RESULT_CAPABILITY_VERSION_MISMATCH', 'RESULT_CAPABILITY_VERSION_MISMATCH', 'fetch_meta', false));
      if (meta.policy_ref !== run.policy.policy_ref)
        throw new FacetOperationError(facetEnvelope('RESULT_POLICY_REF_MISMATCH', 'RESULT_POLICY_REF_MISMATCH', 'fetch_meta', false));
    } catch (error) {
      return this.fail(run, transaction, error, { stage: 'fetch_meta', fallback: 'INVALID_RESULT_META', recoverable: false });
    }
    try {
      await step('stage:result_meta_sidecar');
      await this.repository.writeRecord(`${FACET_RESULTS_FOLDER}/${runId}.meta.json`, `${JSON.stringify(meta, null, 2)}\n`);
    } catch (error) {
      return this.fail(run, transaction, error, { stage: 'staging', fallback: 'RECOVERY_REQUIRED', recoverable: true });
    }
    let result;
    try {
      await step('fetch:result');
      result = await this.transport.fetchResult(taskId);
    } catch (error) {
      return this.fail(run, transaction, error, { stage: 'fetch_result', fallback: 'TRANSPORT_ERROR', recoverable: false });
    }
    try {
      if (meta.byte_length > FACET_RESULT_LIMIT || (result.contentLength !== null && result.contentLength > FACET_RESULT_LIMIT))
        throw integrity('RESULT_TOO_LARGE');
      if (result.contentLength !== null && result.contentLength !== meta.byte_length) throw integrity('RESULT_BYTE_LENGTH_MISMATCH');
      if (result.contentType !== meta.mime_type) throw integrity('RESULT_MIME_MISMATCH');
      if (result.bytes.length > FACET_RESULT_LIMIT || result.bytes.length !== meta.byte_length) throw integrity('RESULT_BYTE_LENGTH_MISMATCH');
      if ((await sha256Hex(result.bytes)) !== meta.sha256) throw integrity('RESULT_SHA256_MISMATCH');
      try {
        await this.decodeImage(result.bytes, meta.mime_type);
      } catch (error) {
        throw integrity('RESULT_IMAGE_UNDECODABLE', `RESULT_IMAGE_UNDECODABLE: ${error instanceof Error ? error.message : String(error)}`);
      }
    } catch (error) {
      return this.fail(run, transaction, error, { stage: 'integrity', fallback: 'RESULT_INTEGRITY_FAILED', recoverable: false });
    }
    try {
      await step('stage:begin');
      ({ run, transaction } = await this.coordinator.stageResult(await this.latestRun(run), transaction, meta, result.bytes, boundary));
      this.onRun(run);
      await step('stage:before_persisting');
      run = await this.setRunStatus(run, 'persisting');
    } catch (error) {
      return this.fail(run, transaction, error, { stage: 'staging', fallback: 'RECOVERY_REQUIRED', recoverable: true });
    }
    try {
      await step('commit:begin');
      const committed = await this.coordinator.commit(run, transaction, boundary);
      this.pending.remove(runId);
      this.onRun(committed.run);
      return committed;
    } catch (error) {
      return this.fail(run, transaction, error, { stage: 'commit', fallback: 'RECOVERY_REQUIRED', recoverable: true });
    }
  }

  private async quarantine(runId: string, step: string): Promise<FacetRunAndTransaction> {
    const run = await this.repository.readRun(runId);
    if (run.status !== 'cancelled')
      throw new FacetOperationError(
        facetEnvelope('FACET_CANCEL_BARRIER_WITHOUT_CANCELLED_RUN', 'FACET_CANCEL_BARRIER_WITHOUT_CANCELLED_RUN', 'quarantine', false),
      );
    let journal = await this.repository.readTransaction(runId);
    if (!journal) throw new FacetOperationError(facetEnvelope('RESUME_INCONSISTENT', 'RESUME_INCONSISTENT: Run has no journal', 'quarantine', false));
    if (journal.phase !== 'quarantined')
      journal = await this.coordinator.journal(journal, 'quarantined', {
        error: {
          code: 'LATE_RESULT_AFTER_CONFIRMED_CANCEL',
          message: 'Late Task result quarantined after confirmed cancellation',
          stage: 'quarantine',
          retryable: false,
          boundary: step,
          task_id: run.execution.task_id,
        },
      });
    this.pending.remove(runId);
    this.onRun(run);
    return { run, transaction: journal };
  }
}
