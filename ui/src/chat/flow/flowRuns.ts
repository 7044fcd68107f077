// What the Flow panel shows: the service's task items that this vault knows of, merged with the
// vault's pending runs and presentation records. A record speaks for a run while its lease is
// fresh (active and updated within 20 minutes) or while it waits on a pending run; a record left
// behind by a page that went away no longer keeps a run looking alive.

import type { PendingRun } from '../loop/pendingRuns';
import { isChatOrdinalRef } from '../steps/stepRefs';
import type { FlowArtifact, FlowCompletionKind, FlowPresentationRecord, FlowStep } from './flowRecords';
import type { FlowTaskItem, FlowTaskStatus } from './flowTaskList';

export const FLOW_LEASE_MS = 20 * 60 * 1000;

export interface FlowRun extends FlowTaskItem {
  readonly waiting_confirmation: boolean;
  readonly chat_filename: string | null;
  readonly uses_project_boundary_snapshot: boolean;
  readonly presentation: FlowPresentationRecord | null;
  readonly display_title: string | null;
  readonly current_activity: string | null;
  readonly result_summary: string | null;
  readonly artifacts: readonly FlowArtifact[];
  readonly steps: readonly FlowStep[];
  readonly completion_kind: FlowCompletionKind | null;
}

const time = (iso: string) => {
  const at = Date.parse(iso);
  return Number.isNaN(at) ? 0 : at;
};

export function isLeaseFresh(record: FlowPresentationRecord, now: number): boolean {
  return record.orchestration_state === 'active' && now - time(record.updated_at) <= FLOW_LEASE_MS;
}

const moving: ReadonlySet<FlowTaskStatus> = new Set(['pending', 'running', 'partial']);
const finished: ReadonlySet<FlowTaskStatus> = new Set(['done', 'failed', 'cancelled']);

function syntheticItem(record: FlowPresentationRecord, waiting: boolean): FlowTaskItem {
  return {
    run_id: record.run_id,
    capability_name: record.capability_name,
    execution_locus: 'server',
    run_kind: record.run_id.startsWith('task:') ? 'single' : 'orchestration',
    status: waiting ? 'pending' : 'running',
    current_step: record.orchestration_step ?? 0,
    total_steps: 0,
    created_at: record.created_at,
    updated_at: record.updated_at,
    error_type: null,
    vault_namespace: 'client',
  };
}

export function mergeVaultScopedFlowRuns(
  items: readonly FlowTaskItem[],
  pendingRuns: readonly PendingRun[],
  records: readonly FlowPresentationRecord[],
  now: number = Date.now(),
): FlowRun[] {
  const pendingById = new Map(pendingRuns.map((run) => [run.run_id, run]));
  const recordById = new Map(records.map((record) => [record.run_id, record]));
  const known = items.filter((item) => pendingById.has(item.run_id) || recordById.get(item.run_id)?.capability_name === item.capability_name);
  const present = new Set(known.map((item) => item.run_id));
  const all: FlowTaskItem[] = [...known];
  for (const record of records) {
    if (present.has(record.run_id)) continue;
    const waiting = record.orchestration_state === 'waiting_confirmation' && pendingById.has(record.run_id);
    if (isLeaseFresh(record, now) || waiting) {
      all.push(syntheticItem(record, waiting));
      present.add(record.run_id);
    }
  }
  const runs = all.map((item): FlowRun => {
    const pending = pendingById.get(item.run_id) ?? null;
    const candidate = recordById.get(item.run_id);
    const record = candidate && candidate.capability_name === item.capability_name ? candidate : null;
    const waiting = pending !== null;
    const fresh = record !== null && isLeaseFresh(record, now);
    const stale =
      record !== null && ((record.orchestration_state === 'waiting_confirmation' && !waiting) || (record.orchestration_state === 'active' && !fresh));
    let status = item.status;
    let activity = record?.current_activity ?? null;
    // A page that went away mid-run leaves its record behind: the run is over, whatever the
    // service still says.
    if (stale && moving.has(status)) {
      status = 'failed';
      activity = null;
    }
    // Between the steps of a run the service's task is done while the run is not.
    const revived = (fresh || waiting) && finished.has(status) && item.run_kind === 'orchestration';
    if (revived) status = 'running';
    const current = Math.max(item.current_step, record?.orchestration_step ?? 0);
    const updated = record && time(record.updated_at) > time(item.updated_at) ? record.updated_at : item.updated_at;
    return {
      ...item,
      status,
      current_step: current,
      total_steps: revived ? 0 : Math.max(item.total_steps, current),
      updated_at: updated,
      waiting_confirmation: waiting,
      chat_filename: pending?.chat_filename ?? record?.chat_filename ?? null,
      uses_project_boundary_snapshot: (pending?.scope_snapshot?.boundProjectId ?? null) !== null || record?.uses_project_boundary_snapshot === true,
      presentation: record,
      display_title: record?.title ?? null,
      current_activity: activity,
      result_summary: record?.result_summary ?? null,
      artifacts: record?.artifacts ?? [],
      steps: record?.steps ?? [],
      completion_kind: record?.completion_kind ?? null,
    };
  });
  return runs.sort((a, b) => time(b.updated_at) - time(a.updated_at));
}

export const isFlowRunAlive = (run: FlowRun) => run.waiting_confirmation || moving.has(run.status);

export interface FlowSummary {
  readonly alive: number;
  readonly waiting: number;
  readonly settled: number;
}

export function summarizeFlowRuns(runs: readonly FlowRun[]): FlowSummary {
  const alive = runs.filter(isFlowRunAlive);
  return { alive: alive.length, waiting: alive.filter((run) => run.waiting_confirmation).length, settled: runs.length - alive.length };
}

/** Alive runs, those waiting for the user first, then newest first (the merge's order). */
export function aliveFlowRuns(runs: readonly FlowRun[]): FlowRun[] {
  const alive = runs.filter(isFlowRunAlive);
  return [...alive.filter((run) => run.waiting_confirmation), ...alive.filter((run) => !run.waiting_confirmation)];
}

export const settledFlowRuns = (runs: readonly FlowRun[]) => runs.filter((run) => !isFlowRunAlive(run));

/** The run the panel shows open: the selected one while present, else the first waiting, else the first alive. */
export function selectFlowRun(runs: readonly FlowRun[], selected: string | null): string | null {
  if (selected !== null && runs.some((run) => run.run_id === selected)) return selected;
  const alive = aliveFlowRuns(runs);
  return alive.find((run) => run.waiting_confirmation)?.run_id ?? alive[0]?.run_id ?? null;
}

/** Distinct references over all steps of a run. */
export function referencedItemCount(steps: readonly FlowStep[]): number {
  const seen = new Set<string>();
  for (const step of steps)
    for (const ref of step.refs ?? []) seen.add(isChatOrdinalRef(ref) ? `chat:${ref.chat_filename}#${ref.ordinal}` : `vault:${ref.path}`);
  return seen.size;
}
