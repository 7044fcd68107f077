// A generation run reaches the vault through durable steps in a fixed order (journal, run
// record, remote task, staged bytes, final media, asset record, committed run), each journalled
// in the run's transaction record before the next begins. A crash between two steps therefore
// leaves one last safe fact, which `inspectRecovery` maps to the step that comes next. The
// coordinator keeps no state of its own: everything it knows is in the run's two records.
//
//   allocating -> run_created -> task_accepted -> result_staged -> media_committed
//     -> asset_committed -> run_committed -> committed
//   side phases: failed, recovery_required (both keep last_safe_phase), abandoned, quarantined

import {
  FACET_GENERATED_FOLDER,
  FACET_STAGING_FOLDER,
  createFacetId,
  emptyFacetRunExecution,
  emptyFacetRunOutput,
  type FacetErrorEnvelope,
  type FacetReferenceSnapshot,
  type FacetResultMeta,
  type FacetRunRecord,
  type FacetTransactionPhase,
  type FacetTransactionRecord,
  type FacetAssetRecord,
} from '../records';
import type { FacetVaultRepository } from '../repository';

export class FacetTransactionError extends Error {
  constructor(
    readonly code: string,
    message: string = code,
  ) {
    super(message);
    this.name = 'FacetTransactionError';
  }
}

/** Awaited before each named durable step; throwing stops the run there. */
export type FacetTransactionBoundary = (stage: 'stage' | 'commit', name: string) => Promise<void> | void;

/** What the service answered when it accepted the task. */
export interface FacetTaskAcceptance {
  contract_version: '0.1';
  capability_id: 'image.generate';
  capability_version: string;
  manifest_digest: string | null;
  policy_decision: 'allow';
  policy_ref: string;
}

export interface FacetRunAndTransaction {
  run: FacetRunRecord;
  transaction: FacetTransactionRecord;
}

export interface FacetCommitResult extends FacetRunAndTransaction {
  asset: FacetAssetRecord;
}

export type FacetRecoveryAction =
  | 'rebuild_journal_from_run'
  | 'none'
  | 'abandon_allocation'
  | 'require_manual_recovery'
  | 'sync_task_id_from_run'
  | 'resume_media_commit'
  | 'resume_asset_commit'
  | 'resume_run_commit'
  | 'resume_task_observation';

export interface FacetRecoveryInspection {
  action: FacetRecoveryAction;
  runId: string;
  reason: string;
}

/**
 * Continues a run whose task was accepted but whose result was never staged: the creation
 * service observes the task again and commits (it owns the transport and the pending store).
 */
export type FacetTaskResumer = (run: FacetRunRecord, transaction: FacetTransactionRecord) => Promise<unknown>;

export interface FacetAllocateRequest {
  prompt: string;
  reference: FacetReferenceSnapshot | null;
  retryNonce: string | null;
  runId?: string;
  assetId?: string;
  time?: string;
}

const result_extensions: Record<string, string> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp' };

export function facetResultExtension(mimeType: string): string {
  const extension = result_extensions[mimeType];
  if (!extension) throw new FacetTransactionError('UNSUPPORTED_RESULT_MIME', `UNSUPPORTED_RESULT_MIME: ${mimeType}`);
  return extension;
}

export function facetStagingPath(runId: string, mimeType: string): string {
  return `${FACET_STAGING_FOLDER}/${runId}.${facetResultExtension(mimeType)}`;
}

export function facetFinalPath(runId: string, mimeType: string, conflictSuffix?: string): string {
  const stem = conflictSuffix === undefined ? runId : `${runId}_${conflictSuffix}`;
  return `${FACET_GENERATED_FOLDER}/${stem}.${facetResultExtension(mimeType)}`;
}

const resume_phase_actions: Partial<Record<FacetTransactionPhase, FacetRecoveryInspection['action']>> = {
  result_staged: 'resume_media_commit',
  media_committed: 'resume_asset_commit',
  asset_committed: 'resume_run_commit',
  run_committed: 'resume_run_commit',
};

const resume_reasons: Partial<Record<FacetRecoveryAction, string>> = {
  resume_media_commit: 'Verified staging is the last safe fact',
  resume_asset_commit: 'Final media exists; Asset is next',
  resume_run_commit: 'Asset/media facts lead Run or final journal',
};

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class FacetTransactionCoordinator {
  private taskResumer: FacetTaskResumer | null = null;

  constructor(private readonly repository: FacetVaultRepository) {}

  /** Called once by the creation service of the same runtime. */
  attachTaskResumer(resumer: FacetTaskResumer): void {
    this.taskResumer = resumer;
  }

  private now(): string {
    return this.repository.nowIso();
  }

  async journal(
    transaction: FacetTransactionRecord,
    phase: FacetTransactionPhase,
    patch: Partial<FacetTransactionRecord> = {},
  ): Promise<FacetTransactionRecord> {
    const keepsSafePhase = phase === 'recovery_required' || phase === 'failed';
    return this.repository.writeTransaction({
      ...transaction,
      ...patch,
      phase,
      last_safe_phase: keepsSafePhase ? transaction.last_safe_phase : phase,
      updated_at: this.now(),
    });
  }

  async allocate(request: FacetAllocateRequest): Promise<FacetRunAndTransaction> {
    const time = request.time ?? this.now();
    const runId = request.runId ?? createFacetId('run');
    const allocated = await this.repository.writeTransaction({
      schema: 'quorvantis.facet.transaction',
      schema_version: '0.1',
      phase: 'allocating',
      last_safe_phase: 'allocating',
      run_id: runId,
      task_id: null,
      staging_media_path: null,
      final_media_path: null,
      asset_id: request.assetId ?? createFacetId('asset'),
      result_meta: null,
      error: null,
      created_at: time,
      updated_at: time,
    });
    const run = await this.repository.writeRun({
      schema: 'quorvantis.facet.run',
      schema_version: '0.1',
      run_id: runId,
      action: 'image.generate',
      status: 'draft',
      capability: { id: 'image.generate', version: null, manifest_digest: null },
      input_snapshot: {
        prompt: request.prompt.trim(),
        retry_nonce: request.retryNonce,
        reference: request.reference,
        context_refs: [],
        user_parameters: { aspect_ratio: 'auto' },
      },
      policy: { decision: 'pending', policy_ref: null },
      execution: emptyFacetRunExecution(),
      output: emptyFacetRunOutput(),
      error: null,
      created_at: time,
      updated_at: time,
    });
    return { run, transaction: await this.journal(allocated, 'run_created') };
  }

  async acceptTask(run: FacetRunRecord, transaction: FacetTransactionRecord, taskId: string, acceptance: FacetTaskAcceptance): Promise<FacetRunAndTransaction> {
    const now = this.now();
    const accepted = await this.repository.writeRun({
      ...run,
      status: 'queued',
      capability: {
        ...run.capability,
        id: acceptance.capability_id,
        version: acceptance.capability_version,
        manifest_digest: acceptance.manifest_digest,
      },
      policy: { ...run.policy, decision: acceptance.policy_decision, policy_ref: acceptance.policy_ref },
      execution: { ...run.execution, task_id: taskId, attempt: 1, submitted_at: now },
      updated_at: now,
    });
    return { run: accepted, transaction: await this.journal(transaction, 'task_accepted', { task_id: taskId }) };
  }

  async stageResult(
    run: FacetRunRecord,
    transaction: FacetTransactionRecord,
    meta: FacetResultMeta,
    bytes: Uint8Array,
    boundary?: FacetTransactionBoundary,
  ): Promise<FacetRunAndTransaction> {
    if (bytes.length !== meta.byte_length) throw new FacetTransactionError('RESULT_BYTE_LENGTH_MISMATCH');
    const stagingPath = facetStagingPath(run.run_id, meta.mime_type);
    const finalPath = facetFinalPath(run.run_id, meta.mime_type);
    await boundary?.('stage', 'anchor_transaction');
    const anchored = await this.repository.writeTransaction({
      ...transaction,
      staging_media_path: stagingPath,
      final_media_path: finalPath,
      result_meta: meta,
      updated_at: this.now(),
    });
    await boundary?.('stage', 'write_staging_media');
    await this.repository.files.writeBytes(this.repository.absolute(stagingPath), bytes);
    await this.repository.vaultAuthoritySession();
    const staged = await this.repository.core.sha256File({ vaultRelativePath: stagingPath });
    if (staged.byteLength !== meta.byte_length || staged.sha256 !== meta.sha256) throw new FacetTransactionError('RESULT_SHA256_MISMATCH');
    await boundary?.('stage', 'write_result_ready_run');
    const now = this.now();
    const ready = await this.repository.writeRun({
      ...run,
      status: 'result_ready',
      execution: { ...run.execution, model_used: meta.model_used, fallback_taken: meta.fallback_taken, finished_at: now },
      output: {
        ...run.output,
        result_mime_type: meta.mime_type,
        result_byte_length: meta.byte_length,
        result_fingerprint: `sha256:${meta.sha256}`,
      },
      updated_at: now,
    });
    await boundary?.('stage', 'journal_result_staged');
    return { run: ready, transaction: await this.journal(anchored, 'result_staged') };
  }

  async commit(run: FacetRunRecord, transaction: FacetTransactionRecord, boundary?: FacetTransactionBoundary): Promise<FacetCommitResult> {
    const meta = transaction.result_meta;
    const stagingPath = transaction.staging_media_path;
    const assetId = transaction.asset_id;
    if (!meta || !stagingPath || !transaction.final_media_path || !assetId) throw new FacetTransactionError('TRANSACTION_NOT_READY_FOR_COMMIT');
    let journal = transaction;
    let finalPath = transaction.final_media_path;
    await boundary?.('commit', 'media');
    // A resumed commit may be the first call of a fresh runtime, before any session exists.
    await this.repository.vaultAuthoritySession();
    try {
      await this.repository.core.commitMediaExclusive({
        stagingVaultRelativePath: stagingPath,
        finalVaultRelativePath: finalPath,
        expectedSha256: meta.sha256,
      });
    } catch (error) {
      if (!messageOf(error).includes('FINAL_PATH_CONFLICT')) throw error;
      // Another file holds the name: publish under a fresh one, journalled before it exists so
      // that a crash in between resumes with the name actually used.
      finalPath = facetFinalPath(run.run_id, meta.mime_type, crypto.randomUUID().toLowerCase());
      await boundary?.('commit', 'journal_media_conflict');
      journal = await this.repository.writeTransaction({ ...journal, final_media_path: finalPath, updated_at: this.now() });
      await boundary?.('commit', 'media_conflict_retry');
      await this.repository.core.commitMediaExclusive({
        stagingVaultRelativePath: stagingPath,
        finalVaultRelativePath: finalPath,
        expectedSha256: meta.sha256,
      });
    }
    await boundary?.('commit', 'journal_media_committed');
    journal = await this.journal(journal, 'media_committed');
    return this.commitAssetAndRun(run, journal, boundary);
  }

  private async commitAssetAndRun(run: FacetRunRecord, transaction: FacetTransactionRecord, boundary?: FacetTransactionBoundary): Promise<FacetCommitResult> {
    const meta = transaction.result_meta as FacetResultMeta;
    const finalPath = transaction.final_media_path as string;
    const assetId = transaction.asset_id as string;
    const now = this.now();
    await boundary?.('commit', 'asset');
    const asset = await this.repository.writeAsset({
      schema: 'quorvantis.facet.asset',
      schema_version: '0.1',
      asset_id: assetId,
      media_type: 'image',
      origin: 'generated',
      content: { fingerprint: `sha256:${meta.sha256}`, byte_length: meta.byte_length, mime_type: meta.mime_type },
      location: { kind: 'vault_file', vault_relative_path: finalPath, status: 'available', observed_at: now },
      technical: { width: null, height: null },
      lineage: { produced_by_run_id: run.run_id },
      created_at: now,
      updated_at: now,
    });
    await boundary?.('commit', 'journal_asset_committed');
    const withAsset = await this.journal(transaction, 'asset_committed');
    return this.commitRun(run, withAsset, asset, boundary);
  }

  private async commitRun(
    run: FacetRunRecord,
    transaction: FacetTransactionRecord,
    asset: FacetAssetRecord,
    boundary?: FacetTransactionBoundary,
  ): Promise<FacetCommitResult> {
    const meta = transaction.result_meta as FacetResultMeta;
    await boundary?.('commit', 'run');
    const committed = await this.repository.writeRun({
      ...run,
      status: 'committed',
      output: {
        ...run.output,
        artifact_id: asset.asset_id,
        committed_asset_id: asset.asset_id,
        result_mime_type: meta.mime_type,
        result_byte_length: meta.byte_length,
        result_fingerprint: `sha256:${meta.sha256}`,
        vault_relative_path: transaction.final_media_path,
      },
      // A resumed run is committed now; the failure it once recorded no longer describes it.
      error: null,
      updated_at: this.now(),
    });
    await boundary?.('commit', 'journal_run_committed');
    const runJournal = await this.journal(transaction, 'run_committed');
    await boundary?.('commit', 'journal_committed');
    return { run: committed, asset, transaction: await this.journal(runJournal, 'committed', { error: null }) };
  }

  async persistFailure(
    run: FacetRunRecord,
    transaction: FacetTransactionRecord,
    error: FacetErrorEnvelope,
    recoverable: boolean,
  ): Promise<FacetRunAndTransaction> {
    const status = recoverable ? 'recovery_required' : 'failed';
    const written = await this.journal(transaction, status, { error });
    const failed = await this.repository.writeRun({ ...run, status, error, updated_at: this.now() });
    return { run: failed, transaction: written };
  }

  async inspectRecovery(runId: string): Promise<FacetRecoveryInspection> {
    const journal = await this.repository.readTransaction(runId);
    const runExists = await this.repository.runExists(runId);
    const answer = (action: FacetRecoveryAction, reason: string) => ({ action, runId, reason });
    if (!journal) return runExists ? answer('rebuild_journal_from_run', 'Run exists without journal') : answer('none', 'No local transaction facts');
    if (!runExists)
      return journal.phase === 'allocating'
        ? answer('abandon_allocation', 'Journal exists without Run')
        : answer('require_manual_recovery', 'Journal exists without Run');
    const run = await this.repository.readRun(runId);
    if (run.status === 'cancelled') return answer('none', 'Confirmed cancellation is authoritative');
    if (journal.phase === 'run_created' && run.execution.task_id !== null) return answer('sync_task_id_from_run', 'Run task_id leads journal');
    if ((journal.phase === 'task_accepted' && journal.staging_media_path !== null && journal.result_meta) || journal.phase === 'result_staged')
      return answer('resume_media_commit', resume_reasons.resume_media_commit as string);
    const direct = resume_phase_actions[journal.phase];
    if (direct && direct !== 'resume_media_commit') return answer(direct, resume_reasons[direct] as string);
    if (journal.phase === 'recovery_required') return this.inspectPersistedFailure(run, journal);
    return answer('none', `No automatic action for ${journal.phase}`);
  }

  /**
   * A persisted recoverable failure continues from its last safe phase: the media, asset or run
   * commit that comes next, or, with a task but no staged result, a fresh observation of the task.
   */
  private inspectPersistedFailure(run: FacetRunRecord, journal: FacetTransactionRecord): FacetRecoveryInspection {
    const answer = (action: FacetRecoveryAction, reason: string) => ({ action, runId: run.run_id, reason });
    const safe = journal.last_safe_phase;
    const direct = resume_phase_actions[safe];
    if (direct) return answer(direct, resume_reasons[direct] as string);
    if (journal.result_meta && journal.staging_media_path !== null) return answer('resume_media_commit', resume_reasons.resume_media_commit as string);
    if ((journal.task_id ?? run.execution.task_id) !== null) return answer('resume_task_observation', 'Task accepted; its result is observed again');
    return answer('none', `No automatic action for ${journal.phase}`);
  }

  async recover(runId: string): Promise<FacetRecoveryInspection> {
    const inspection = await this.inspectRecovery(runId);
    const journal = await this.repository.readTransaction(runId);
    if (!journal) return inspection;
    if (inspection.action === 'abandon_allocation') {
      await this.journal(journal, 'abandoned');
      return inspection;
    }
    if (inspection.action === 'require_manual_recovery') return inspection;
    let run = await this.repository.readRun(runId);
    if (run.status === 'cancelled') return inspection;
    if (journal.phase === 'allocating') {
      await this.journal(journal, 'run_created');
      return { action: 'rebuild_journal_from_run', runId, reason: 'Advanced journal to existing Run fact' };
    }
    if (inspection.action === 'sync_task_id_from_run') {
      await this.journal(journal, 'task_accepted', { task_id: run.execution.task_id });
      return inspection;
    }
    let current = journal;
    if (journal.phase === 'recovery_required' && inspection.action !== 'none') {
      // Back to the last safe fact, so that a crash during the continuation is inspected as
      // that step and not as the failure being resumed.
      current = await this.journal(journal, journal.last_safe_phase, {
        error: null,
        task_id: journal.task_id ?? run.execution.task_id,
      });
    }
    switch (inspection.action) {
      case 'resume_media_commit':
        if (await this.stagedOrPublished(current)) await this.commit(run, current);
        else if (current.task_id !== null && this.taskResumer) await this.taskResumer(run, current);
        else throw new FacetTransactionError('RECOVERY_REQUIRED', 'RECOVERY_REQUIRED: staged result is missing');
        break;
      case 'resume_asset_commit':
        await this.commitAssetAndRun(run, current);
        break;
      case 'resume_run_commit':
        run = await this.repository.readRun(runId);
        await this.commitRun(run, current, await this.repository.readAsset(current.asset_id as string));
        break;
      case 'resume_task_observation':
        if (!this.taskResumer) throw new FacetTransactionError('RECOVERY_REQUIRED', 'RECOVERY_REQUIRED: no task observer');
        await this.taskResumer(run, current);
        break;
      default:
        break;
    }
    return inspection;
  }

  private async stagedOrPublished(transaction: FacetTransactionRecord): Promise<boolean> {
    const paths = [transaction.staging_media_path, transaction.final_media_path].filter((path): path is string => !!path);
    for (const path of paths) if (await this.repository.files.exists(this.repository.absolute(path))) return true;
    return false;
  }
}
