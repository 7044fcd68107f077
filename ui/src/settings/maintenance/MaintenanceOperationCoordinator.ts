// The UI's client of the maintenance journal: one coordinator per start of the main window,
// under one runtime epoch. It owns the journal through the native port, admits catalogued
// commands, runs their handlers, records every step as a commit of the whole envelope, settles
// at start what an earlier runtime left active, and fences running operations by runtime epoch
// and vault context generation. Every change of state passes through one serial queue.
//
// Lifecycle: cold → starting → ready | owner-busy | recovery-required; any → closing → closed
// (or recovery-required when the release fails). recovery-required is left only by closing.

import { createImmutableSettingValue, type SettingValue } from '../typed';
import {
  MAINTENANCE_IDENTIFIER_PATTERN,
  type MaintenanceCommandCatalog,
  type MaintenanceCommandEntry,
  type MaintenanceHandlerContext,
} from './MaintenanceCommandCatalog';
import type {
  CommitResult,
  MaintenanceProgress,
  MaintenanceReceipt,
  MaintenanceReceiptEnvelope,
  MaintenanceResult,
  OwnerResult,
  ReceiptStatus,
  ReleaseResult,
} from './NativeMaintenanceOperationPort';

export const MAX_ACTIVE_RECEIPTS = 32;
export const MAX_TERMINAL_RECEIPTS = 128;

export interface MaintenancePort {
  acquireOwner(runtimeEpoch: string): Promise<OwnerResult>;
  commitReceipts(runtimeEpoch: string, baseRevision: number, envelope: MaintenanceReceiptEnvelope): Promise<CommitResult>;
  releaseOwner(runtimeEpoch: string): Promise<ReleaseResult>;
}

export type CoordinatorLifecycle = 'cold' | 'starting' | 'ready' | 'owner-busy' | 'recovery-required' | 'closing' | 'closed';
export type VaultContext =
  | { readonly phase: 'unbound' | 'rebinding' | 'poisoned'; readonly generation: number }
  | { readonly phase: 'bound'; readonly generation: number; readonly vaultId: string };

export interface MaintenanceSnapshot {
  readonly schemaVersion: 1;
  readonly revision: number;
  readonly lifecycle: CoordinatorLifecycle;
  readonly context: VaultContext;
  readonly receipts: readonly Pick<MaintenanceReceipt, 'operationId' | 'settingId' | 'targetKind' | 'status' | 'progress' | 'result' | 'retryOf'>[];
  readonly errorCode?: string;
}

export type AdmissionAnswer =
  | { readonly ok: true; readonly operationId: string; readonly status: ReceiptStatus; readonly deduplicated: boolean }
  | { readonly ok: false; readonly error: string; readonly retryable: boolean; readonly conflictingOperationId?: string };

export class MaintenancePersistenceError extends Error {
  constructor() {
    super('maintenance-persistence-unavailable');
  }
}

export class MaintenanceStaleError extends Error {
  constructor() {
    super('maintenance-operation-stale');
  }
}

const terminal = (status: ReceiptStatus) => status === 'succeeded' || status === 'failed' || status === 'interrupted';

interface Runner {
  readonly entry: MaintenanceCommandEntry;
  readonly token: { runtimeEpoch: string; contextGeneration: number; expectedVaultId: string | null };
  readonly abort: AbortController;
  stale: boolean;
  critical: { mode: string; done: Promise<unknown> } | null;
}

export interface CoordinatorOptions {
  readonly nativePort: MaintenancePort;
  readonly catalog: MaintenanceCommandCatalog;
  readonly runtimeEpoch: string;
  readonly clock?: () => number;
  readonly uuid?: () => string;
  readonly onListenerError?: (error: unknown) => void;
}

export class MaintenanceOperationCoordinator {
  private lifecycle: CoordinatorLifecycle = 'cold';
  private errorCode: string | undefined;
  private owned = false;
  private envelope: MaintenanceReceiptEnvelope | null = null;
  private context: VaultContext = { phase: 'unbound', generation: 0 };
  private lastRebindRequest = 0;
  private readonly runners = new Map<string, Runner>();
  private readonly running = new Map<string, Promise<void>>();
  private readonly retryInputs = new Map<string, { settingId: string; input: SettingValue; vaultId: string | null }>();
  private readonly listeners = new Set<(snapshot: MaintenanceSnapshot) => void>();
  private queue: Promise<unknown> = Promise.resolve();
  private revision = 0;
  private snapshot: MaintenanceSnapshot;
  private started: Promise<MaintenanceSnapshot> | null = null;
  private readonly clock: () => number;
  private readonly uuid: () => string;

  constructor(private readonly options: CoordinatorOptions) {
    this.clock = options.clock ?? (() => Date.now());
    this.uuid = options.uuid ?? (() => crypto.randomUUID());
    this.snapshot = this.makeSnapshot();
  }

  getSnapshot(): MaintenanceSnapshot {
    return this.snapshot;
  }

  subscribe(listener: (snapshot: MaintenanceSnapshot) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private makeSnapshot(): MaintenanceSnapshot {
    const receipts = (this.envelope?.receipts ?? []).map(({ operationId, settingId, targetKind, status, progress, result, retryOf }) =>
      Object.freeze({ operationId, settingId, targetKind, status, progress, result, retryOf }),
    );
    return Object.freeze({
      schemaVersion: 1 as const,
      revision: this.revision,
      lifecycle: this.lifecycle,
      context: Object.freeze({ ...this.context }),
      receipts: Object.freeze(receipts),
      ...(this.errorCode !== undefined ? { errorCode: this.errorCode } : {}),
    });
  }

  private publish(): void {
    this.revision += 1;
    this.snapshot = this.makeSnapshot();
    for (const listener of [...this.listeners]) {
      try {
        listener(this.snapshot);
      } catch (error) {
        try {
          this.options.onListenerError?.(error);
        } catch {
          // the callback's own failure is ignored
        }
      }
    }
  }

  private setLifecycle(lifecycle: CoordinatorLifecycle, errorCode?: string): void {
    this.lifecycle = lifecycle;
    this.errorCode = errorCode;
    this.publish();
  }

  private enqueue<T>(work: () => Promise<T> | T): Promise<T> {
    const run = this.queue.then(work, work);
    this.queue = run.catch(() => undefined);
    return run;
  }

  private now(): number {
    const now = this.clock();
    if (!Number.isSafeInteger(now) || now < 0) throw new Error('Invalid maintenance clock.');
    return now;
  }

  /** Commits the receipts with the retention the core demands; a refusal ends in recovery. */
  private async commit(receipts: readonly MaintenanceReceipt[], nextSequence: number): Promise<void> {
    const current = this.envelope!;
    const referenced = new Set(receipts.filter((r) => !terminal(r.status) && r.retryOf !== null).map((r) => r.retryOf));
    const terminals = receipts.filter((r) => terminal(r.status)).sort((a, b) => b.updatedSequence - a.updatedSequence);
    const pinned = terminals.filter((r) => referenced.has(r.operationId));
    const others = terminals.filter((r) => !referenced.has(r.operationId)).slice(0, Math.max(0, MAX_TERMINAL_RECEIPTS - pinned.length));
    const kept = new Set([...pinned, ...others].map((r) => r.operationId));
    const envelope: MaintenanceReceiptEnvelope = {
      schema: 'quorvantis.settings-maintenance-receipts',
      schemaVersion: 1,
      installationAuthorityId: current.installationAuthorityId,
      revision: current.revision + 1,
      nextSequence,
      receipts: receipts.filter((r) => !terminal(r.status) || kept.has(r.operationId)),
    };
    let answer: CommitResult;
    try {
      answer = await this.options.nativePort.commitReceipts(this.options.runtimeEpoch, current.revision, envelope);
    } catch {
      answer = { ok: false, error: 'receipt-write-failed', retryable: true };
    }
    if (!answer.ok) {
      this.setLifecycle('recovery-required', answer.error);
      throw new MaintenancePersistenceError();
    }
    this.envelope = answer.envelope;
    this.publish();
  }

  private async update(operationId: string, status: ReceiptStatus, result: MaintenanceResult | null, progress?: MaintenanceProgress | null): Promise<void> {
    const envelope = this.envelope!;
    const found = envelope.receipts.find((r) => r.operationId === operationId);
    if (!found) throw new MaintenanceStaleError();
    const updated: MaintenanceReceipt = {
      ...found,
      status,
      updatedSequence: envelope.nextSequence,
      updatedAtMs: this.now(),
      progress: progress === undefined ? found.progress : progress,
      result,
    };
    await this.commit(
      envelope.receipts.map((r) => (r.operationId === operationId ? updated : r)),
      envelope.nextSequence + 1,
    );
  }

  start(): Promise<MaintenanceSnapshot> {
    if (this.lifecycle === 'closing' || this.lifecycle === 'closed') return Promise.resolve(this.snapshot);
    this.started ??= this.enqueue(async () => {
      this.setLifecycle('starting');
      let owner: OwnerResult;
      try {
        owner = await this.options.nativePort.acquireOwner(this.options.runtimeEpoch);
      } catch {
        this.setLifecycle('recovery-required', 'receipt-store-unreadable');
        return this.snapshot;
      }
      if (!owner.ok) {
        this.setLifecycle(owner.error === 'owner-busy' ? 'owner-busy' : 'recovery-required', owner.error);
        return this.snapshot;
      }
      this.owned = true;
      this.envelope = owner.envelope;
      try {
        for (const receipt of owner.envelope.receipts.filter((r) => !terminal(r.status))) await this.reconcile(receipt);
      } catch {
        if (this.lifecycle !== 'recovery-required') this.setLifecycle('recovery-required', 'receipt-write-failed');
        return this.snapshot;
      }
      this.setLifecycle('ready');
      return this.snapshot;
    });
    return this.started;
  }

  private async reconcile(receipt: MaintenanceReceipt): Promise<void> {
    if (receipt.status === 'queued') {
      await this.update(receipt.operationId, 'interrupted', { code: 'previous-runtime-before-start', retryable: true, reconciled: true });
      return;
    }
    await this.update(receipt.operationId, 'reconciling', null);
    const entry = this.options.catalog.get(receipt.settingId);
    let outcome = { code: 'previous-runtime-handler-unavailable', retryable: true };
    if (entry) {
      try {
        const answer = entry.reconcile(receipt);
        outcome = MAINTENANCE_IDENTIFIER_PATTERN.test(answer.code)
          ? { code: answer.code, retryable: answer.retryable === true }
          : { code: 'previous-runtime-reconcile-failed', retryable: true };
      } catch {
        outcome = { code: 'previous-runtime-reconcile-failed', retryable: true };
      }
    }
    await this.update(receipt.operationId, 'interrupted', { ...outcome, reconciled: true });
  }

  async admit(settingId: string, input: unknown, vaultId: string | null, retryOf: string | null = null): Promise<AdmissionAnswer> {
    await this.start();
    return this.enqueue(() => this.admitInQueue(settingId, input, vaultId, retryOf));
  }

  private async admitInQueue(settingId: string, input: unknown, vaultId: string | null, retryOf: string | null): Promise<AdmissionAnswer> {
    if (this.lifecycle === 'closing' || this.lifecycle === 'closed') return { ok: false, error: 'kernel-closed', retryable: false };
    if (this.lifecycle !== 'ready' || !this.envelope) return { ok: false, error: 'kernel-unavailable', retryable: true };
    const entry = this.options.catalog.get(settingId);
    if (!entry) return { ok: false, error: 'unknown-command', retryable: false };
    let frozen: SettingValue;
    try {
      frozen = createImmutableSettingValue(input);
    } catch {
      return { ok: false, error: 'invalid-input', retryable: false };
    }
    const vaultScope = entry.setting.scope === 'vault';
    if (vaultScope && (this.context.phase !== 'bound' || !vaultId || this.context.vaultId !== vaultId)) {
      return { ok: false, error: 'invalid-context', retryable: false };
    }
    const expectedVaultId = vaultScope ? vaultId : null;
    const generation = vaultScope ? this.context.generation : 0;
    const epoch = this.options.runtimeEpoch;
    const keyOf = (r: {
      runtimeEpoch: string;
      contextGeneration: number;
      targetKind: string;
      expectedVaultId: string | null;
      commandSemanticKey: string;
      scope: string;
    }) =>
      r.scope === 'vault'
        ? [r.runtimeEpoch, r.contextGeneration, r.targetKind, r.expectedVaultId, r.commandSemanticKey].join(':')
        : [r.runtimeEpoch, r.targetKind, 'device', r.commandSemanticKey].join(':');
    const key = keyOf({
      runtimeEpoch: epoch,
      contextGeneration: generation,
      targetKind: entry.targetKind,
      expectedVaultId,
      commandSemanticKey: entry.commandSemanticKey,
      scope: entry.setting.scope,
    });
    const active = this.envelope.receipts.filter((r) => !terminal(r.status));
    const same = active.find((r) => keyOf(r) === key);
    if (same) return { ok: true, operationId: same.operationId, status: same.status, deduplicated: true };
    const conflicting = active.find((r) => {
      const other = this.options.catalog.get(r.settingId);
      return r.targetKind === entry.targetKind || entry.conflictsWith.includes(r.targetKind) || (other?.conflictsWith.includes(entry.targetKind) ?? false);
    });
    if (conflicting) return { ok: false, error: 'target-busy', retryable: true, conflictingOperationId: conflicting.operationId };
    if (active.length >= MAX_ACTIVE_RECEIPTS) return { ok: false, error: 'active-limit-reached', retryable: true };
    const now = this.now();
    const sequence = this.envelope.nextSequence;
    const receipt: MaintenanceReceipt = {
      operationId: this.uuid(),
      runtimeEpoch: epoch,
      contextGeneration: generation,
      scope: entry.setting.scope as 'device' | 'vault',
      expectedVaultId,
      settingId,
      targetKind: entry.targetKind,
      commandSemanticKey: entry.commandSemanticKey,
      status: 'queued',
      cancelPolicy: entry.cancelPolicy,
      createdSequence: sequence,
      updatedSequence: sequence,
      createdAtMs: now,
      updatedAtMs: now,
      retryOf,
      progress: null,
      result: null,
    };
    try {
      await this.commit([...this.envelope.receipts, receipt], sequence + 1);
    } catch {
      return { ok: false, error: 'kernel-unavailable', retryable: true };
    }
    this.retryInputs.set(receipt.operationId, { settingId, input: frozen, vaultId });
    this.startRunner(entry, receipt, frozen);
    return { ok: true, operationId: receipt.operationId, status: 'queued', deduplicated: false };
  }

  private checkpointOf(operationId: string, runner: Runner): () => Promise<void> {
    return async () => {
      if (runner.stale || runner.abort.signal.aborted || runner.token.runtimeEpoch !== this.options.runtimeEpoch || this.lifecycle !== 'ready')
        throw new MaintenanceStaleError();
      if (runner.token.expectedVaultId !== null) {
        const context = this.context;
        if (context.phase !== 'bound' || context.generation !== runner.token.contextGeneration || context.vaultId !== runner.token.expectedVaultId)
          throw new MaintenanceStaleError();
      }
      void operationId;
    };
  }

  private startRunner(entry: MaintenanceCommandEntry, receipt: MaintenanceReceipt, input: SettingValue): void {
    const runner: Runner = {
      entry,
      token: { runtimeEpoch: receipt.runtimeEpoch, contextGeneration: receipt.contextGeneration, expectedVaultId: receipt.expectedVaultId },
      abort: new AbortController(),
      stale: false,
      critical: null,
    };
    const id = receipt.operationId;
    this.runners.set(id, runner);
    const checkpoint = this.checkpointOf(id, runner);
    const context: MaintenanceHandlerContext = {
      operationId: id,
      token: runner.token,
      signal: runner.abort.signal,
      checkpoint,
      reportProgress: async (phaseCode, completedUnits, totalUnits) => {
        const valid =
          entry.progressPhases.includes(phaseCode) &&
          [completedUnits, totalUnits].every((n) => Number.isSafeInteger(n) && n >= 0) &&
          completedUnits <= totalUnits;
        if (!valid) throw new Error('Invalid maintenance progress.');
        await this.enqueue(async () => {
          await checkpoint();
          const current = this.envelope?.receipts.find((r) => r.operationId === id);
          if (!current || terminal(current.status)) throw new MaintenanceStaleError();
          await this.update(id, current.status, null, { phaseCode, completedUnits, totalUnits });
        });
      },
      runCritical: async (mode, run) => {
        await checkpoint();
        if (runner.critical) throw new Error('Nested critical stage is forbidden.');
        const done = Promise.resolve().then(run);
        runner.critical = { mode, done: done.catch(() => undefined) };
        try {
          const value = await done;
          await checkpoint();
          return value;
        } finally {
          runner.critical = null;
        }
      },
    };
    const run = (async () => {
      try {
        await this.enqueue(async () => {
          const current = this.envelope?.receipts.find((r) => r.operationId === id);
          if (!current || terminal(current.status)) throw new MaintenanceStaleError();
          await checkpoint();
          await this.update(id, 'running', null);
        });
        const answer = await entry.handler(context, input);
        await checkpoint();
        if (!MAINTENANCE_IDENTIFIER_PATTERN.test(answer?.code)) throw new Error('Invalid maintenance result code.');
        await this.enqueue(async () => {
          await checkpoint();
          await this.update(id, 'succeeded', { code: answer.code, retryable: false, reconciled: false });
        });
      } catch (error) {
        if (error instanceof MaintenancePersistenceError) return;
        await this.recordFailure(id, runner, error).catch(() => undefined);
      } finally {
        this.runners.delete(id);
        this.running.delete(id);
      }
    })();
    this.running.set(id, run);
  }

  private recordFailure(id: string, runner: Runner, error: unknown): Promise<void> {
    const isStale = () => error instanceof MaintenanceStaleError || runner.stale || runner.abort.signal.aborted;
    const staleCode = runner.token.expectedVaultId === null ? 'kernel-closed' : 'vault-context-stale';
    let mapped = { code: 'operation-failed', retryable: true };
    if (!isStale() && runner.entry.mapError) {
      try {
        mapped = runner.entry.mapError(error);
      } catch {
        mapped = { code: 'operation-failed', retryable: true };
      }
    }
    if (!MAINTENANCE_IDENTIFIER_PATTERN.test(mapped.code)) mapped = { code: 'operation-failed', retryable: true };
    return this.enqueue(async () => {
      const current = this.envelope?.receipts.find((r) => r.operationId === id);
      if (!current || terminal(current.status)) return;
      const stale = isStale();
      await this.update(id, stale ? 'interrupted' : 'failed', {
        code: stale ? staleCode : mapped.code,
        retryable: stale ? true : mapped.retryable,
        reconciled: false,
      });
    });
  }

  cancelOperation(operationId: string): Promise<{ ok: true; status: 'already-terminal' | 'requested' } | { ok: false; error: string; retryable: boolean }> {
    return this.enqueue(async () => {
      if (this.lifecycle !== 'ready' || !this.envelope) return { ok: false as const, error: 'kernel-unavailable', retryable: true };
      const receipt = this.envelope.receipts.find((r) => r.operationId === operationId);
      if (!receipt) return { ok: false as const, error: 'unknown-operation', retryable: false };
      if (terminal(receipt.status)) return { ok: true as const, status: 'already-terminal' as const };
      const runner = this.runners.get(operationId);
      if (receipt.cancelPolicy === 'critical' || runner?.critical) return { ok: false as const, error: 'not-cancellable', retryable: false };
      if (receipt.status === 'queued' && !runner) {
        await this.update(operationId, 'interrupted', { code: 'cancelled-before-start', retryable: true, reconciled: false });
      } else runner?.abort.abort();
      return { ok: true as const, status: 'requested' as const };
    });
  }

  async retryOperation(operationId: string): Promise<AdmissionAnswer> {
    const remembered = this.retryInputs.get(operationId);
    const receipt = this.envelope?.receipts.find((r) => r.operationId === operationId);
    if (!remembered || !receipt || !terminal(receipt.status)) return { ok: false, error: 'unknown-command', retryable: false };
    return this.admit(remembered.settingId, remembered.input, remembered.vaultId, operationId);
  }

  /** The settings runtime's command binder: admits the command for the context's vault. */
  async execute(request: {
    readonly definition: { readonly id: string };
    readonly context: { readonly vaultId?: string };
    readonly input: SettingValue;
  }): Promise<SettingValue> {
    const answer = await this.admit(request.definition.id, request.input, request.context.vaultId ?? null);
    // Absent optional fields are dropped, so the answer is a plain setting value.
    return createImmutableSettingValue(JSON.parse(JSON.stringify(answer)));
  }

  beginVaultRebind(requestId: number): Promise<{ ok: boolean; generation: number; stale?: true }> {
    let drains: Promise<unknown>[] = [];
    const step = this.enqueue(async () => {
      if (!Number.isSafeInteger(requestId) || requestId <= this.lastRebindRequest)
        return { ok: false, generation: this.context.generation, stale: true as const };
      this.lastRebindRequest = requestId;
      this.context = { phase: 'rebinding', generation: this.context.generation + 1 };
      const envelope = this.envelope;
      const orphans: MaintenanceReceipt[] = [];
      for (const receipt of envelope?.receipts ?? []) {
        if (terminal(receipt.status) || receipt.scope !== 'vault') continue;
        const runner = this.runners.get(receipt.operationId);
        if (!runner) {
          orphans.push(receipt);
          continue;
        }
        runner.stale = true;
        if (runner.critical?.mode === 'rebind-drain') drains.push(runner.critical.done);
        else if (receipt.cancelPolicy === 'cancellable' && !runner.critical) runner.abort.abort();
      }
      if (envelope && orphans.length > 0) {
        const now = this.now();
        const position = new Map(orphans.map((r, idx) => [r.operationId, idx]));
        const receipts = envelope.receipts.map((r) =>
          position.has(r.operationId)
            ? {
                ...r,
                status: 'interrupted' as const,
                updatedSequence: envelope.nextSequence + position.get(r.operationId)!,
                updatedAtMs: now,
                result: { code: 'vault-context-stale', retryable: true, reconciled: false },
              }
            : r,
        );
        await this.commit(receipts, envelope.nextSequence + orphans.length).catch(() => undefined);
      } else this.publish();
      return { ok: true, generation: this.context.generation };
    });
    return step.then(async (answer) => {
      await Promise.all(drains);
      drains = [];
      return answer;
    });
  }

  finishVaultRebind(requestId: number, vaultId: string | null, poisoned = false): Promise<{ ok: boolean; generation: number; stale?: true }> {
    return this.enqueue(() => {
      const generation = this.context.generation;
      if (requestId !== this.lastRebindRequest) return { ok: false, generation, stale: true as const };
      this.context = poisoned ? { phase: 'poisoned', generation } : vaultId ? { phase: 'bound', generation, vaultId } : { phase: 'unbound', generation };
      this.publish();
      return { ok: true, generation };
    });
  }

  async close(): Promise<void> {
    const waits: Promise<unknown>[] = [];
    await this.enqueue(() => {
      if (this.lifecycle === 'closed') return;
      this.lifecycle = 'closing';
      this.context = { phase: 'unbound', generation: this.context.generation + 1 };
      this.publish();
      for (const runner of this.runners.values()) {
        runner.stale = true;
        if (runner.critical?.mode === 'rebind-drain') waits.push(runner.critical.done);
        else if (runner.entry.cancelPolicy === 'cancellable') runner.abort.abort();
      }
    });
    if (this.lifecycle === 'closed') return;
    await Promise.all(waits);
    await Promise.all([...this.running.values()]);
    if (this.owned) {
      let released: ReleaseResult;
      try {
        released = await this.options.nativePort.releaseOwner(this.options.runtimeEpoch);
      } catch {
        released = { ok: false, error: 'receipt-write-failed', retryable: true };
      }
      if (!released.ok) {
        this.setLifecycle('recovery-required', released.error);
        throw new MaintenancePersistenceError();
      }
      this.owned = false;
    }
    this.setLifecycle('closed', 'kernel-closed');
  }
}
