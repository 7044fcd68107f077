// Flow presentation records: what the UI showed about one run (a chat turn, a deck, an audio
// brief, a capture, an index maintenance), one file per run in `.quorvantis/conduit/flow`. The
// service knows the tasks; the record knows the title, the steps, the outputs and how it ended.
//
// Invariants:
// 1. A record on disk is whole and valid: it is written only after `sanitizeFlowPresentationRecord`
//    accepted it, and a merge that would make it invalid leaves the old record in place.
// 2. A record with a `completion_kind` is settled and has no current activity.
// 3. Upserts of one run in this page run one after another; a reader that finds an unreadable
//    record treats it as absent (writes from other pages are not coordinated).

import { sanitizePersistedStepRefs, type StepRef } from '../steps/stepRefs';
import { isStepKind, type StepKind } from '../steps/stepLine';
import { FLOW_FOLDER, loadFolderRecords, readJsonFile, shell_flow_files, vaultFolder, writeWholeFile, type FlowFileAccess } from './flowFiles';

export const FLOW_RECORD_SCHEMA_VERSION = 3;
export const FLOW_PRESENTATION_CHANGED_EVENT = 'quorvantis:flow-presentation-changed';
export const FLOW_MAX_ARTIFACTS = 12;
export const FLOW_MAX_STEPS = 64;

export type FlowArtifactKind = 'chat' | 'document' | 'audio' | 'image' | 'deck' | 'capture' | 'other';
export type FlowOrchestrationState = 'active' | 'waiting_confirmation' | 'settled';
export type FlowCompletionKind = 'completed' | 'budget_exhausted' | 'cancelled' | 'failed' | 'sovereignty_blocked';
export type HtmlQualityStatus = 'checking' | 'pass' | 'review_required' | 'fail' | 'error';

export interface FlowArtifact {
  readonly kind: FlowArtifactKind;
  readonly label: string;
  readonly path: string;
  readonly html_external_domains?: readonly string[];
  readonly html_quality_status?: HtmlQualityStatus;
  readonly html_quality_issues?: readonly string[];
  readonly html_quality_checked_at?: string;
  readonly html_quality_repair_count?: 1;
  readonly html_quality_repair_state?: 'requested' | 'completed';
}

export interface FlowStep {
  readonly kind: StepKind;
  readonly count?: number;
  readonly dropped?: number;
  readonly name?: string;
  readonly onDevice: boolean;
  readonly scope?: 'current_project' | 'previous_project';
  readonly refs?: readonly StepRef[];
  readonly status: 'success' | 'error';
  readonly detail?: string;
}

export interface FlowPresentationRecord {
  readonly schema_version: 3;
  readonly run_id: string;
  readonly capability_name: string;
  readonly title: string;
  readonly current_activity: string | null;
  readonly result_summary: string | null;
  readonly artifacts: readonly FlowArtifact[];
  readonly steps: readonly FlowStep[];
  readonly chat_filename: string | null;
  readonly uses_project_boundary_snapshot: boolean;
  readonly orchestration_state: FlowOrchestrationState | null;
  readonly orchestration_step: number | null;
  readonly completion_kind: FlowCompletionKind | null;
  readonly created_at: string;
  readonly updated_at: string;
}

/** The fields a caller may set; run id, capability and creation time belong to the record. */
export type FlowRecordPatch = Partial<Omit<FlowPresentationRecord, 'schema_version' | 'run_id' | 'capability_name' | 'created_at' | 'updated_at'>>;

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

const orchestration_run_id = /^[A-Za-z0-9_-]{8,128}$/;
const single_task_run_id = /^task:[0-9a-f]{12,64}$/;
const capability_form = /^[A-Za-z0-9._-]{2,96}$/;

export const isFlowRunId = (value: unknown): value is string =>
  typeof value === 'string' && (orchestration_run_id.test(value) || single_task_run_id.test(value));

/** "task:" and the id of a single task, or null when the id is not one. */
export function flowSingleTaskRunId(taskId: unknown): string | null {
  if (typeof taskId !== 'string') return null;
  const runId = `task:${taskId}`;
  return single_task_run_id.test(runId) ? runId : null;
}

/** White space collapsed and trimmed, cut to `max` characters; null when nothing is left. */
export function cleanFlowText(value: unknown, max: number): string | null {
  if (typeof value !== 'string') return null;
  const text = Array.from(value.replace(/\s+/g, ' ').trim()).slice(0, max).join('');
  return text === '' ? null : text;
}

/** A vault-relative path as records keep it, or null when it is not one. */
export function cleanFlowVaultPath(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (text === '' || text.length > 1024) return null;
  const path = text.replace(/\\/g, '/').replace(/^\.\//, '');
  if (path.startsWith('/') || /^[A-Za-z]:\//.test(path)) return null;
  return path.split('/').every((segment) => segment !== '' && segment !== '..') ? path : null;
}

/** The path relative to the vault root, cleaned; null when it does not lie inside it. */
export function toFlowVaultRelativePath(vaultRoot: string, path: string): string | null {
  const root = vaultRoot.replace(/\\/g, '/').replace(/\/+$/, '');
  const given = path.replace(/\\/g, '/');
  const relative = root !== '' && given.startsWith(`${root}/`) ? given.slice(root.length + 1) : given;
  return cleanFlowVaultPath(relative);
}

export function resolveFlowArtifactPath(vaultRoot: string, relativePath: string): string | null {
  const clean = cleanFlowVaultPath(relativePath);
  return clean === null ? null : `${vaultRoot.replace(/\/+$/, '')}/${clean}`;
}

const isDateText = (value: unknown): value is string => typeof value === 'string' && value.length <= 48 && !Number.isNaN(Date.parse(value));

const artifact_kinds: readonly FlowArtifactKind[] = ['chat', 'document', 'audio', 'image', 'deck', 'capture', 'other'];
const quality_statuses: readonly HtmlQualityStatus[] = ['checking', 'pass', 'review_required', 'fail', 'error'];
const domain_form = /^(?=.{1,253}$)(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$/;

function distinct<T>(values: readonly T[], max: number): T[] {
  return [...new Set(values)].slice(0, max);
}

function sanitizeArtifact(value: unknown): FlowArtifact | null {
  if (!isRecord(value) || !artifact_kinds.includes(value.kind as FlowArtifactKind)) return null;
  const label = cleanFlowText(value.label, 120);
  const path = cleanFlowVaultPath(value.path);
  if (label === null || path === null) return null;
  const artifact: { -readonly [K in keyof FlowArtifact]: FlowArtifact[K] } = { kind: value.kind as FlowArtifactKind, label, path };
  if (!/\.html?$/i.test(path)) return artifact;
  // The quality fields of an HTML artifact: what is out of shape is dropped, not the artifact.
  if (Array.isArray(value.html_external_domains)) {
    const domains = value.html_external_domains.filter((entry): entry is string => typeof entry === 'string').map((entry) => entry.toLowerCase());
    artifact.html_external_domains = distinct(
      domains.filter((entry) => domain_form.test(entry)),
      24,
    );
  }
  if (quality_statuses.includes(value.html_quality_status as HtmlQualityStatus)) artifact.html_quality_status = value.html_quality_status as HtmlQualityStatus;
  if (Array.isArray(value.html_quality_issues)) {
    const issues = value.html_quality_issues.map((entry) => cleanFlowText(entry, 240)).filter((entry): entry is string => entry !== null);
    artifact.html_quality_issues = distinct(issues, 8);
  }
  if (isDateText(value.html_quality_checked_at) && artifact.html_quality_status !== 'checking')
    artifact.html_quality_checked_at = value.html_quality_checked_at;
  if (value.html_quality_repair_count === 1) {
    artifact.html_quality_repair_count = 1;
    if (value.html_quality_repair_state === 'requested' || value.html_quality_repair_state === 'completed')
      artifact.html_quality_repair_state = value.html_quality_repair_state;
  }
  return artifact;
}

/** The cleaned artifacts (the first twelve), or null when any entry is invalid. */
export function sanitizeFlowPresentationArtifacts(value: unknown): FlowArtifact[] | null {
  if (!Array.isArray(value)) return null;
  const artifacts = value.map(sanitizeArtifact);
  if (!artifacts.every((artifact): artifact is FlowArtifact => artifact !== null)) return null;
  return artifacts.slice(0, FLOW_MAX_ARTIFACTS);
}

const countOf = (value: unknown): number | null | undefined =>
  value === undefined ? undefined : typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.trunc(value) : null;

function sanitizeStep(value: unknown): FlowStep | null {
  if (!isRecord(value) || !isStepKind(value.kind) || typeof value.onDevice !== 'boolean') return null;
  if (value.status !== 'success' && value.status !== 'error') return null;
  const count = countOf(value.count);
  const dropped = countOf(value.dropped);
  if (count === null || dropped === null) return null;
  if (value.name !== undefined && typeof value.name !== 'string') return null;
  if (value.detail !== undefined && typeof value.detail !== 'string') return null;
  if (value.scope !== undefined && value.scope !== 'current_project' && value.scope !== 'previous_project') return null;
  const refs = value.refs === undefined ? undefined : sanitizePersistedStepRefs(value.refs);
  if (refs === null) return null;
  return {
    kind: value.kind,
    ...(count !== undefined ? { count } : {}),
    ...(dropped !== undefined ? { dropped } : {}),
    ...(typeof value.name === 'string' ? { name: Array.from(value.name).slice(0, 180).join('') } : {}),
    onDevice: value.onDevice,
    ...(value.scope !== undefined ? { scope: value.scope } : {}),
    ...(refs && refs.length > 0 ? { refs } : {}),
    status: value.status,
    ...(typeof value.detail === 'string' ? { detail: Array.from(value.detail).slice(0, 500).join('') } : {}),
  };
}

function sanitizeSteps(value: unknown): FlowStep[] | null {
  if (!Array.isArray(value)) return null;
  const steps = value.map(sanitizeStep);
  return steps.every((step): step is FlowStep => step !== null) ? steps.slice(0, FLOW_MAX_STEPS) : null;
}

const orchestration_states: readonly FlowOrchestrationState[] = ['active', 'waiting_confirmation', 'settled'];
const completion_kinds: readonly FlowCompletionKind[] = ['completed', 'budget_exhausted', 'cancelled', 'failed', 'sovereignty_blocked'];

const nullable = <T>(value: unknown, read: (value: unknown) => T | null): T | null | undefined =>
  value === null || value === undefined ? null : (read(value) ?? undefined);

/** The record in its current version, or null when anything required is out of shape. */
export function sanitizeFlowPresentationRecord(value: unknown): FlowPresentationRecord | null {
  if (!isRecord(value)) return null;
  if (value.schema_version !== 1 && value.schema_version !== 2 && value.schema_version !== 3) return null;
  if (!isFlowRunId(value.run_id) || typeof value.capability_name !== 'string' || !capability_form.test(value.capability_name)) return null;
  const title = cleanFlowText(value.title, 180);
  if (title === null) return null;
  const artifacts = value.artifacts === undefined ? [] : sanitizeFlowPresentationArtifacts(value.artifacts);
  const steps = value.steps === undefined ? [] : sanitizeSteps(value.steps);
  if (artifacts === null || steps === null) return null;
  const chat = nullable(value.chat_filename, cleanFlowVaultPath);
  const state = nullable(value.orchestration_state, (entry) =>
    orchestration_states.includes(entry as FlowOrchestrationState) ? (entry as FlowOrchestrationState) : null,
  );
  const step = nullable(value.orchestration_step, (entry) => (typeof entry === 'number' && Number.isSafeInteger(entry) && entry >= 0 ? entry : null));
  const completion = nullable(value.completion_kind, (entry) =>
    completion_kinds.includes(entry as FlowCompletionKind) ? (entry as FlowCompletionKind) : null,
  );
  if (chat === undefined || state === undefined || step === undefined || completion === undefined) return null;
  if (value.uses_project_boundary_snapshot !== undefined && typeof value.uses_project_boundary_snapshot !== 'boolean') return null;
  if (!isDateText(value.created_at) || !isDateText(value.updated_at)) return null;
  const settled = completion !== null;
  return {
    schema_version: 3,
    run_id: value.run_id,
    capability_name: value.capability_name,
    title,
    current_activity: settled ? null : cleanFlowText(value.current_activity, 320),
    result_summary: cleanFlowText(value.result_summary, 500),
    artifacts,
    steps,
    chat_filename: chat,
    uses_project_boundary_snapshot: value.uses_project_boundary_snapshot === true,
    orchestration_state: settled ? 'settled' : state,
    orchestration_step: step,
    completion_kind: completion,
    created_at: value.created_at,
    updated_at: value.updated_at,
  };
}

const recordPath = (vaultPath: string, runId: string) => `${vaultFolder(vaultPath, FLOW_FOLDER)}/${encodeURIComponent(runId)}.json`;

export async function loadFlowPresentationRecord(
  vaultPath: string,
  runId: string,
  files: FlowFileAccess = shell_flow_files,
): Promise<FlowPresentationRecord | null> {
  if (!vaultPath || !isFlowRunId(runId)) return null;
  const record = sanitizeFlowPresentationRecord(await readJsonFile(files, recordPath(vaultPath, runId)));
  // A record under another run's name is not this run's.
  return record && record.run_id === runId ? record : null;
}

const decodedRunId = (stem: string) => {
  try {
    return decodeURIComponent(stem);
  } catch {
    return null;
  }
};

export async function listFlowPresentationRecords(vaultPath: string, files: FlowFileAccess = shell_flow_files): Promise<FlowPresentationRecord[]> {
  if (!vaultPath) return [];
  return loadFolderRecords(files, vaultFolder(vaultPath, FLOW_FOLDER), decodedRunId, (runId) => loadFlowPresentationRecord(vaultPath, runId, files));
}

export interface FlowUpsert {
  readonly run_id: string;
  readonly capability_name: string;
  readonly title: string;
  readonly patch?: FlowRecordPatch;
  readonly now?: string;
}

const upsert_chains = new Map<string, Promise<unknown>>();

function announce(vaultPath: string, runId: string): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent(FLOW_PRESENTATION_CHANGED_EVENT, { detail: { vaultPath, runId } }));
}

/**
 * Creates or updates the record of one run; answers the record written, or null when nothing
 * was (no vault, an invalid run id, or a change that would have made the record invalid).
 */
export function upsertFlowPresentationRecord(
  vaultPath: string | null,
  input: FlowUpsert,
  files: FlowFileAccess = shell_flow_files,
): Promise<FlowPresentationRecord | null> {
  if (!vaultPath || !isFlowRunId(input.run_id)) return Promise.resolve(null);
  const key = `${vaultPath.replace(/\/+$/, '')}\u0000${input.run_id}`;
  const previous = upsert_chains.get(key) ?? Promise.resolve();
  const run = previous.then(
    () => upsertNow(vaultPath, input, files),
    () => upsertNow(vaultPath, input, files),
  );
  const tail = run.catch(() => undefined);
  upsert_chains.set(key, tail);
  void tail.then(() => {
    if (upsert_chains.get(key) === tail) upsert_chains.delete(key);
  });
  return run;
}

async function upsertNow(vaultPath: string, input: FlowUpsert, files: FlowFileAccess): Promise<FlowPresentationRecord | null> {
  const now = input.now ?? new Date().toISOString();
  const existing = await loadFlowPresentationRecord(vaultPath, input.run_id, files);
  const base = existing ?? {
    schema_version: FLOW_RECORD_SCHEMA_VERSION,
    run_id: input.run_id,
    capability_name: input.capability_name,
    current_activity: null,
    result_summary: null,
    artifacts: [],
    steps: [],
    chat_filename: null,
    uses_project_boundary_snapshot: false,
    orchestration_state: null,
    orchestration_step: null,
    completion_kind: null,
    created_at: now,
  };
  const merged = sanitizeFlowPresentationRecord({
    ...base,
    title: input.title,
    ...input.patch,
    schema_version: FLOW_RECORD_SCHEMA_VERSION,
    run_id: base.run_id,
    capability_name: base.capability_name,
    created_at: base.created_at,
    updated_at: now,
  });
  if (!merged) return null;
  await writeWholeFile(files, recordPath(vaultPath, input.run_id), `${JSON.stringify(merged, null, 2)}\n`);
  announce(vaultPath, input.run_id);
  return merged;
}
