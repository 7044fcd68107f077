// The service's task list as the Flow reads it, checked key for key: a page or an item of another
// shape fails as a whole with a contract error naming what drifted, so the panel never shows a
// run it misread. Also the one cancel the Flow offers, of an index maintenance run.

import { baseUrlFor, readErrorBody, remoteHeaders, textField, type RemoteSettings } from '../../remote';
import type { FetchLike } from '../task';

export const FLOW_TASK_ITEM_KEYS = [
  'capability_name',
  'created_at',
  'current_step',
  'error_type',
  'execution_locus',
  'run_id',
  'run_kind',
  'status',
  'total_steps',
  'updated_at',
  'vault_namespace',
] as const;

export type FlowTaskStatus = 'pending' | 'running' | 'partial' | 'done' | 'failed' | 'cancelled';

export interface FlowTaskItem {
  readonly run_id: string;
  readonly capability_name: string;
  readonly execution_locus: 'server' | 'client';
  readonly run_kind: 'orchestration' | 'single';
  readonly status: FlowTaskStatus;
  readonly current_step: number;
  readonly total_steps: number;
  /** ISO times; a time the service sent without a zone is read as UTC. */
  readonly created_at: string;
  readonly updated_at: string;
  readonly error_type: string | null;
  readonly vault_namespace: string;
}

export interface FlowTaskPage {
  readonly items: FlowTaskItem[];
  readonly next_cursor: string | null;
}

export class FlowTaskContractError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'FlowTaskContractError';
  }
}

const statuses: readonly FlowTaskStatus[] = ['pending', 'running', 'partial', 'done', 'failed', 'cancelled'];
const iso_time = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(Z|[+-]\d{2}:?\d{2})?$/;

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

function isoTime(value: unknown, key: string): string {
  const match = typeof value === 'string' ? iso_time.exec(value) : null;
  const text = match ? (match[1] ? (value as string) : `${value as string}Z`) : null;
  if (text === null || Number.isNaN(Date.parse(text))) throw new FlowTaskContractError(`task item.${key} must be an ISO-8601 timestamp`);
  return text;
}

function nonEmpty(value: unknown, key: string): string {
  if (typeof value !== 'string' || value === '') throw new FlowTaskContractError(`task item.${key} must be a non-empty string`);
  return value;
}

function steps(value: unknown, key: string): number {
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < 0)
    throw new FlowTaskContractError(`task item.${key} must be a non-negative integer`);
  return value;
}

export function parseFlowTaskItem(value: unknown): FlowTaskItem {
  if (!isRecord(value)) throw new FlowTaskContractError('task item keys drifted: ');
  const keys = Object.keys(value);
  if (keys.length !== FLOW_TASK_ITEM_KEYS.length || !FLOW_TASK_ITEM_KEYS.every((key) => Object.hasOwn(value, key))) {
    throw new FlowTaskContractError(`task item keys drifted: ${keys.join(',')}`);
  }
  const run_id = nonEmpty(value.run_id, 'run_id');
  const capability_name = nonEmpty(value.capability_name, 'capability_name');
  const vault_namespace = nonEmpty(value.vault_namespace, 'vault_namespace');
  if (!statuses.includes(value.status as FlowTaskStatus)) throw new FlowTaskContractError(`unsupported task status: ${String(value.status)}`);
  if (value.execution_locus !== 'server' && value.execution_locus !== 'client') {
    throw new FlowTaskContractError(`unsupported execution_locus: ${String(value.execution_locus)}`);
  }
  if (value.run_kind !== 'orchestration' && value.run_kind !== 'single') throw new FlowTaskContractError(`unsupported run_kind: ${String(value.run_kind)}`);
  const current_step = steps(value.current_step, 'current_step');
  const total_steps = steps(value.total_steps, 'total_steps');
  const created_at = isoTime(value.created_at, 'created_at');
  const updated_at = isoTime(value.updated_at, 'updated_at');
  if (value.error_type !== null && typeof value.error_type !== 'string') throw new FlowTaskContractError('task item.error_type must be string|null');
  return {
    run_id,
    capability_name,
    execution_locus: value.execution_locus,
    run_kind: value.run_kind,
    status: value.status as FlowTaskStatus,
    current_step,
    total_steps,
    created_at,
    updated_at,
    error_type: value.error_type,
    vault_namespace,
  };
}

export function parseFlowTaskPage(value: unknown): FlowTaskPage {
  const keys = isRecord(value) ? Object.keys(value) : [];
  const shaped =
    isRecord(value) &&
    keys.length === 2 &&
    Array.isArray(value.items) &&
    Object.hasOwn(value, 'next_cursor') &&
    (value.next_cursor === null || typeof value.next_cursor === 'string');
  if (!shaped) throw new FlowTaskContractError(`task list envelope drifted: ${keys.join(',')}`);
  return { items: (value.items as unknown[]).map(parseFlowTaskItem), next_cursor: value.next_cursor as string | null };
}

const hasKey = (settings: RemoteSettings) => typeof settings.apiKey === 'string' && settings.apiKey.trim() !== '';

/** The limit the service is asked for: whole, 1 to 100, 100 when not given. */
export function flowTaskListLimit(limit: number | undefined): number {
  if (limit === undefined || !Number.isFinite(limit)) return 100;
  return Math.min(100, Math.max(1, Math.trunc(limit)));
}

export async function listFlowTaskRuns(
  settings: RemoteSettings,
  options: { limit?: number; cursor?: string | null; signal?: AbortSignal } = {},
  fetchImpl: FetchLike = (input, init) => fetch(input, init),
): Promise<FlowTaskPage> {
  if (!hasKey(settings)) throw new Error('FLOW_TASK_AUTH_MISSING');
  const query = new URLSearchParams({ limit: String(flowTaskListLimit(options.limit)) });
  if (options.cursor) query.set('cursor', options.cursor);
  const response = await fetchImpl(`${baseUrlFor(settings, 'strip_all')}/api/task/list?${query.toString()}`, {
    method: 'GET',
    headers: remoteHeaders(settings),
    ...(options.signal ? { signal: options.signal } : {}),
  });
  if (!response.ok) {
    const body = await readErrorBody(response);
    throw new Error(`FLOW_TASK_LIST_FAILED: ${textField(body, 'message') ?? textField(body, 'error') ?? `HTTP ${response.status}`}`);
  }
  return parseFlowTaskPage(await response.json());
}

/** The Flow stops only index maintenance, which runs as a single task ("task:" and its id). */
export function isCancellableFlowRun(run: { readonly capability_name: string; readonly run_id: string }): boolean {
  return run.capability_name === 'conduit.context.index' && run.run_id.startsWith('task:');
}

export async function cancelFlowTaskRun(
  settings: RemoteSettings,
  run: { readonly capability_name: string; readonly run_id: string; readonly vault_namespace: string },
  fetchImpl: FetchLike = (input, init) => fetch(input, init),
): Promise<void> {
  if (!isCancellableFlowRun(run)) return;
  const taskId = run.run_id.slice('task:'.length);
  const namespace = run.vault_namespace === 'master' || run.vault_namespace === 'sanctum' ? `?namespace=${run.vault_namespace}` : '';
  const response = await fetchImpl(`${baseUrlFor(settings, 'strip_all')}/api/task/${encodeURIComponent(taskId)}/cancel${namespace}`, {
    method: 'POST',
    headers: remoteHeaders(settings),
  });
  if (!response.ok) {
    const body = await readErrorBody(response);
    throw new Error(textField(body, 'message') ?? `HTTP ${response.status}`);
  }
}
