// Runs that wait for the user's decision on a confirmation card. The continuation lives in
// memory; the pending run (step and boundary snapshot) is the part that survives a restart once
// flow records store it, and until then sits behind the same port in memory.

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

export interface PendingRun {
  readonly run_id: string;
  readonly step_n: number;
  readonly chat_filename: string | null;
  /** The project boundary as the run saw it; null when it was not kept. */
  readonly scope_source: ScopeSource | null;
  readonly call_id: string;
  readonly capability_id: string;
  readonly arguments: Record<string, unknown>;
}

export interface PendingRunPort {
  read(runId: string): Promise<PendingRun | null>;
  write(run: PendingRun): Promise<void>;
  clear(runId: string): Promise<void>;
}

export function createMemoryPendingRuns(): PendingRunPort & { continuations: Map<string, PausedState> } {
  const runs = new Map<string, PendingRun>();
  return {
    continuations: new Map(),
    read: async (runId) => runs.get(runId) ?? null,
    write: async (run) => void runs.set(run.run_id, run),
    clear: async (runId) => void runs.delete(runId),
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
  const descriptor = catalog.get(input.pending.capability_id);
  if (descriptor && resolveExecutionLocus(descriptor) !== 'client') return { ok: false, message: '[confirm] 这条路只执行本地主权能力' };
  // Without a kept snapshot the boundary counts as bound but not kept: boundary-checked
  // operations answer BoundarySnapshotUnavailable instead of writing outside the project.
  const scopeSource: ScopeSource = input.pending.scope_source ?? { boundProjectId: 'unknown', memberAbsPaths: [], snapshotAvailable: false };
  const environment: HandlerEnvironment = { ...input.environment, scopeSource };
  const outcome = await dispatch(
    {
      call_id: input.pending.call_id,
      capability_id: input.pending.capability_id,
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
