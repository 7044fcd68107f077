// The approval of a pending run after a restart, when its continuation is gone. Apart from the
// pending-run records, which the history drawer reads at start, since it runs the capability
// handlers.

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
import type { PendingRun } from './pendingRuns';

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
