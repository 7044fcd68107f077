// The strict readers of what the remote service answers for "image.generate": the acceptance
// inside the submit answer, the task snapshot of a poll, the cancel answer and the result's
// "meta.json". Anything the contract does not name is refused rather than guessed at, since the
// metadata decides which bytes are committed into the vault.

import { facet_result_meta_keys, type FacetResultMeta } from '../records';
import type { FacetTaskAcceptance } from '../transactions';
import { facetEnvelope, FacetOperationError } from './facetErrors';

export const facet_task_statuses = ['pending', 'running', 'partial', 'done', 'failed', 'cancelled'] as const;
export type FacetTaskStatus = (typeof facet_task_statuses)[number];

export interface FacetTaskSnapshot {
  task_id: string;
  status: FacetTaskStatus;
  result_ref: string | null;
  error_message: string | null;
  history: unknown[];
  [key: string]: unknown;
}

export interface FacetSubmitAnswer {
  task_id: string;
  status: 'pending' | 'running';
  idempotent_hit: boolean;
  acceptance: FacetTaskAcceptance;
}

type Fields = Record<string, unknown>;

const isFields = (value: unknown): value is Fields => typeof value === 'object' && value !== null && !Array.isArray(value);
const contractError = (code: string, message: string, stage: string) => new FacetOperationError(facetEnvelope(code, message, stage, false));

function exactKeys(fields: Fields, allowed: readonly string[], what: string, stage: string): void {
  const unknown = Object.keys(fields).filter((key) => !allowed.includes(key));
  if (unknown.length > 0) throw contractError('UNKNOWN_FIELD', `${what} contains unknown field(s): ${unknown.join(', ')}`, stage);
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

const acceptance_keys = ['contract_version', 'capability_id', 'capability_version', 'manifest_digest', 'policy_decision', 'policy_ref'] as const;

export function parseFacetTaskAcceptance(value: unknown, stage = 'submit'): FacetTaskAcceptance {
  if (!isFields(value)) throw contractError('INVALID_TASK_ACCEPTANCE', 'Task acceptance contract is invalid', stage);
  exactKeys(value, acceptance_keys, 'task acceptance', stage);
  if (value.contract_version !== '0.1') throw contractError('UNSUPPORTED_CONTRACT', 'task acceptance contract_version must be 0.1', stage);
  if (value.capability_id !== 'image.generate') throw contractError('WRONG_CAPABILITY', 'task acceptance names another capability', stage);
  if (!nonEmpty(value.capability_version)) throw contractError('INVALID_STRING', 'task acceptance capability_version is invalid', stage);
  if (value.manifest_digest !== null && typeof value.manifest_digest !== 'string')
    throw contractError('INVALID_STRING', 'task acceptance manifest_digest is invalid', stage);
  if (value.policy_decision !== 'allow') throw contractError('INVALID_POLICY_DECISION', 'task acceptance policy_decision must be allow', stage);
  if (!nonEmpty(value.policy_ref)) throw contractError('INVALID_STRING', 'task acceptance policy_ref is invalid', stage);
  return {
    contract_version: '0.1',
    capability_id: 'image.generate',
    capability_version: value.capability_version,
    manifest_digest: value.manifest_digest,
    policy_decision: 'allow',
    policy_ref: value.policy_ref,
  };
}

export function parseFacetSubmitAnswer(value: unknown): FacetSubmitAnswer {
  const fields = isFields(value) ? value : {};
  if (typeof fields.task_id !== 'string' || (fields.status !== 'pending' && fields.status !== 'running'))
    throw contractError('INVALID_TASK_ACCEPTANCE', 'Task acceptance identity/status is invalid', 'submit');
  if (typeof fields.idempotent_hit !== 'boolean') throw contractError('INVALID_TASK_ACCEPTANCE', 'Task acceptance idempotency fact is invalid', 'submit');
  let acceptance: FacetTaskAcceptance;
  try {
    acceptance = parseFacetTaskAcceptance(fields.acceptance);
  } catch (error) {
    const envelope = (error as FacetOperationError).envelope;
    throw contractError(envelope.code, envelope.message || 'Task acceptance contract is invalid', 'submit');
  }
  return { task_id: fields.task_id, status: fields.status, idempotent_hit: fields.idempotent_hit, acceptance };
}

const isTaskStatus = (value: unknown): value is FacetTaskStatus => typeof value === 'string' && (facet_task_statuses as readonly string[]).includes(value);
const textOrNull = (value: unknown) => value === null || typeof value === 'string';

export function parseFacetTaskSnapshot(value: unknown, taskId: string): FacetTaskSnapshot {
  const invalid = (message: string) => contractError('INVALID_TASK_SNAPSHOT', message, 'observe');
  if (!isFields(value)) throw invalid('Task snapshot must be an object');
  if (value.task_id !== taskId || !isTaskStatus(value.status)) throw invalid('Task snapshot identity/status is invalid');
  if (!textOrNull(value.result_ref)) throw invalid('Task snapshot result_ref is invalid');
  if (!textOrNull(value.error_message)) throw invalid('Task snapshot error_message is invalid');
  if (!Array.isArray(value.history)) throw invalid('Task snapshot history must be an array');
  return value as FacetTaskSnapshot;
}

export function parseFacetCancelAnswer(value: unknown, taskId: string): { task_id: string; status: FacetTaskStatus } {
  if (!isFields(value) || value.task_id !== taskId || !isTaskStatus(value.status))
    throw contractError('INVALID_CANCEL_RESPONSE', 'Task cancel identity/status is invalid', 'observe');
  return { task_id: taskId, status: value.status };
}

const meta_keys = facet_result_meta_keys;

export function parseFacetResultMeta(value: unknown): FacetResultMeta {
  const stage = 'fetch_meta';
  const invalid = (field: string) => contractError('INVALID_RESULT_META', `result meta ${field} is invalid`, stage);
  if (!isFields(value)) throw contractError('INVALID_RESULT_META', 'result meta must be an object', stage);
  exactKeys(value, meta_keys, 'result meta', stage);
  if (value.contract_version !== '0.1') throw contractError('UNSUPPORTED_CONTRACT', 'result meta contract_version must be 0.1', stage);
  if (value.mime_type !== 'image/png' && value.mime_type !== 'image/jpeg' && value.mime_type !== 'image/webp')
    throw contractError('UNSUPPORTED_RESULT_MIME', `UNSUPPORTED_RESULT_MIME: ${String(value.mime_type)}`, stage);
  if (typeof value.byte_length !== 'number' || !Number.isSafeInteger(value.byte_length) || value.byte_length < 1) throw invalid('byte_length');
  if (typeof value.sha256 !== 'string' || !/^[0-9a-f]{64}$/.test(value.sha256)) throw invalid('sha256');
  if (!nonEmpty(value.model_used)) throw invalid('model_used');
  if (typeof value.fallback_taken !== 'boolean') throw invalid('fallback_taken');
  if (!nonEmpty(value.capability_version)) throw invalid('capability_version');
  if (value.policy_decision !== 'allow') throw contractError('INVALID_POLICY_DECISION', 'result meta policy_decision must be allow', stage);
  if (!nonEmpty(value.policy_ref)) throw invalid('policy_ref');
  return value as unknown as FacetResultMeta;
}
