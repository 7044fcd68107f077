// Runs that wait for the user's decision on a confirmation card. The continuation lives in
// memory while the page does; the pending run is the part that survives a restart: the paused
// step (what ran, what was carried, what remains, the call awaited), the note it belongs to and
// the project boundary as the run saw it. The vault keeps it behind `PendingRunPort`; a port in
// memory serves tests.

import {
  dispatch,
  createRunContext,
  buildLocalCapabilityHandlers,
  makeVaultContextEnricher,
  createDispatchLedger,
  catalogFromManifest,
  resolveExecutionLocus,
  type Approval,
  type HandlerEnvironment,
  type ScopeSource,
} from '../capabilities';
import type { PausedState } from './composeLoop';

export const PENDING_RUN_SCHEMA_VERSION = 4;

/** The project boundary as the run saw it. */
export interface ScopeSnapshot {
  readonly boundProjectId: string | null;
  readonly memberAbsPaths: readonly string[];
}

/** A paused step as the vault keeps it, with the run, its note and its boundary. */
export interface PendingRun extends PausedState {
  readonly schema_version: 4;
  /** 8 to 64 lower-case hex digits. */
  readonly run_id: string;
  readonly chat_filename: string | null;
  /** Null when the run's boundary was not kept. */
  readonly scope_snapshot: ScopeSnapshot | null;
  readonly created_at: string;
}

export interface PendingRunPort {
  read(runId: string): Promise<PendingRun | null>;
  write(run: PendingRun): Promise<void>;
  clear(runId: string): Promise<void>;
  /** The run of that note created last, or null. */
  forChat(chatFilename: string): Promise<PendingRun | null>;
  clearForChat(chatFilename: string): Promise<void>;
  /** Gives a run without a note that note, keeping its creation time. */
  adopt(runId: string, chatFilename: string): Promise<void>;
  list(): Promise<PendingRun[]>;
}

/** The pending run of a paused loop. */
export function pendingRunOf(input: {
  runId: string;
  chatFilename: string | null;
  paused: PausedState;
  scope: ScopeSnapshot | null;
  now?: string;
}): PendingRun {
  const { paused } = input;
  return {
    schema_version: PENDING_RUN_SCHEMA_VERSION,
    run_id: input.runId,
    chat_filename: input.chatFilename,
    step_n: paused.step_n,
    settled: paused.settled,
    carried: paused.carried,
    remaining: paused.remaining,
    awaiting: paused.awaiting,
    finalize_without_tools: paused.finalize_without_tools,
    scope_snapshot: input.scope,
    created_at: input.now ?? new Date().toISOString(),
  };
}

/** The latest of runs by creation time (text order), as the runs of one note are told apart. */
export function latestPendingRun(runs: readonly PendingRun[]): PendingRun | null {
  let latest: PendingRun | null = null;
  for (const run of runs) if (latest === null || run.created_at > latest.created_at) latest = run;
  return latest;
}

export function createMemoryPendingRuns(): PendingRunPort & { continuations: Map<string, PausedState> } {
  const runs = new Map<string, PendingRun>();
  const ofChat = (chatFilename: string) => [...runs.values()].filter((run) => run.chat_filename === chatFilename);
  return {
    continuations: new Map(),
    read: async (runId) => runs.get(runId) ?? null,
    write: async (run) => void runs.set(run.run_id, run),
    clear: async (runId) => void runs.delete(runId),
    forChat: async (chatFilename) => latestPendingRun(ofChat(chatFilename)),
    clearForChat: async (chatFilename) => {
      for (const run of ofChat(chatFilename)) runs.delete(run.run_id);
    },
    adopt: async (runId, chatFilename) => {
      const run = runs.get(runId);
      if (run && run.chat_filename === null) runs.set(runId, { ...run, chat_filename: chatFilename });
    },
    list: async () => [...runs.values()],
  };
}

export type RestoredApprovalSummary = { readonly ok: true; readonly path: string | null } | { readonly ok: false; readonly message: string };

/**
 * After a restart the continuation is gone: an approval then executes only the awaited call,
 * once, under the pending run's stored boundary snapshot, and only when it runs on this device.
 */
export async function executeRestoredApproval(input: {
  pending: PendingRun;
  approval: Approval;
  effectiveArguments: Record<string, unknown>;
  capabilities: readonly unknown[];
  allowlist: readonly string[];
  environment: HandlerEnvironment;
}): Promise<RestoredApprovalSummary> {
  const catalog = catalogFromManifest(input.capabilities);
  const awaited = input.pending.awaiting;
  const descriptor = catalog.get(awaited.capability_id);
  if (descriptor && resolveExecutionLocus(descriptor) !== 'client') return { ok: false, message: '[confirm] 这条路只执行本地主权能力' };
  // Without a kept snapshot the boundary counts as bound but not kept: boundary-checked
  // operations answer BoundarySnapshotUnavailable instead of writing outside the project.
  const snapshot = input.pending.scope_snapshot;
  const scopeSource: ScopeSource = snapshot
    ? { ...snapshot, snapshotAvailable: true }
    : { boundProjectId: 'unknown', memberAbsPaths: [], snapshotAvailable: false };
  const environment: HandlerEnvironment = { ...input.environment, scopeSource };
  const outcome = await dispatch(
    {
      call_id: awaited.call_id,
      capability_id: awaited.capability_id,
      arguments: input.effectiveArguments,
      run: createRunContext({ run_id: input.pending.run_id, step_n: input.pending.step_n, approvals: [input.approval] }),
    },
    {
      catalog,
      allowlist: input.allowlist,
      localHandlers: buildLocalCapabilityHandlers(environment),
      ledger: createDispatchLedger(),
      enricher: makeVaultContextEnricher(environment),
    },
  );
  if (outcome.kind === 'refused') return { ok: false, message: outcome.error.message };
  if (outcome.kind === 'requires_action') return { ok: false, message: 'The restored approval did not match the pending action. No file was changed.' };
  const { result } = outcome;
  if (result.status !== 'ok') {
    return { ok: false, message: result.error?.message ?? result.semantic_note ?? `The approved action returned ${result.status}.` };
  }
  if (outcome.contract_violations && outcome.contract_violations.length > 0) {
    return { ok: false, message: `The action ran, but its result violated the capability contract: ${outcome.contract_violations.join('; ')}` };
  }
  const output = result.output ?? {};
  const path = [output.path, output.new_path, output.destination_path, output.saved_path].find((value) => typeof value === 'string') as string | undefined;
  return { ok: true, path: path ?? null };
}
