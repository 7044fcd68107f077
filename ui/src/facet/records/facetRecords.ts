// Strict readers and the one canonical writer of the engine's records. A record synced from
// another device may be old, newer or damaged, so every field is checked against its table and a
// failure names the first field that breaks it; keys this version does not know are carried
// through untouched so that a newer writer's facts survive a round trip through this one.

import { parseYamlBlock, splitFrontMatter } from '../../shell';
import { stringify } from 'yaml';
import {
  FACET_ASSET_SCHEMA,
  FACET_RUN_SCHEMA,
  FACET_SYSTEM_ROOT,
  FACET_TRANSACTION_SCHEMA,
  FacetContractError,
  facet_location_statuses,
  facet_media_types,
  facet_origins,
  facet_policy_decisions,
  facet_result_mime_types,
  facet_run_statuses,
  facet_transaction_phases,
  type FacetAssetRecord,
  type FacetContractCode,
  type FacetErrorEnvelope,
  type FacetJournalError,
  type FacetRecord,
  type FacetRecordKind,
  type FacetRecordSchema,
  type FacetReferenceSnapshot,
  type FacetResultMeta,
  type FacetRunRecord,
  type FacetTransactionRecord,
} from './facetRecordTypes';

type Fields = Record<string, unknown>;

const uuid_v4 = '[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}';
const asset_id_pattern = new RegExp(`^fac_asset_${uuid_v4}$`, 'i');
const run_id_pattern = new RegExp(`^fac_run_${uuid_v4}$`, 'i');
const fingerprint_pattern = /^sha256:[0-9a-f]{64}$/;
const sha256_pattern = /^[0-9a-f]{64}$/;
const schema_version_pattern = /^(\d+)\.\d+(?:\.\d+)?$/;

const record_folders: Record<FacetRecordKind, string> = { asset: 'assets', run: 'runs', transaction: 'transactions' };

export function facetRecordRelativePath(kind: FacetRecordKind, id: string): string {
  return `${FACET_SYSTEM_ROOT}/${record_folders[kind]}/${id}.md`;
}

export function facetRecordFolder(kind: FacetRecordKind): string {
  return `${FACET_SYSTEM_ROOT}/${record_folders[kind]}`;
}

export function createFacetId(kind: 'asset' | 'run'): string {
  return `${kind === 'asset' ? 'fac_asset_' : 'fac_run_'}${crypto.randomUUID().toLowerCase()}`;
}

export const isFacetAssetId = (value: unknown): value is string => typeof value === 'string' && asset_id_pattern.test(value);
export const isFacetRunId = (value: unknown): value is string => typeof value === 'string' && run_id_pattern.test(value);
export const isFacetFingerprint = (value: unknown): value is string => typeof value === 'string' && fingerprint_pattern.test(value);
export const isFacetSha256 = (value: unknown): value is string => typeof value === 'string' && sha256_pattern.test(value);

const fail = (code: FacetContractCode, field: string, what: string): never => {
  throw new FacetContractError(code, `${field} ${what}`);
};

const isFields = (value: unknown): value is Fields => typeof value === 'object' && value !== null && !Array.isArray(value) && !(value instanceof Date);

function object(value: unknown, field: string): Fields {
  return isFields(value) ? value : fail('INVALID_RECORD', field, 'must be an object');
}

function text(value: unknown, field: string, { nonEmpty = false } = {}): string {
  if (typeof value !== 'string') return fail('INVALID_STRING', field, 'must be text');
  if (nonEmpty && value.trim() === '') return fail('INVALID_STRING', field, 'must not be empty');
  return value;
}

const nullable =
  <T>(read: (value: unknown, field: string) => T) =>
  (value: unknown, field: string): T | null =>
    value === null ? null : read(value, field);

const nonEmptyText = (value: unknown, field: string) => text(value, field, { nonEmpty: true });

function finite(value: unknown, field: string): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fail('INVALID_NUMBER', field, 'must be a number');
}

function bool(value: unknown, field: string): boolean {
  return typeof value === 'boolean' ? value : fail('INVALID_BOOLEAN', field, 'must be true or false');
}

function timestamp(value: unknown, field: string): string {
  if (typeof value !== 'string' || value.trim() === '' || Number.isNaN(Date.parse(value))) return fail('INVALID_TIMESTAMP', field, 'must be a date and time');
  return value;
}

function oneOf<T extends string>(values: readonly T[]) {
  return (value: unknown, field: string): T =>
    typeof value === 'string' && (values as readonly string[]).includes(value)
      ? (value as T)
      : fail('INVALID_ENUM', field, `must be one of ${values.join(', ')}`);
}

function exactly<T extends string>(expected: T) {
  return oneOf([expected]);
}

function assetId(value: unknown, field: string): string {
  return isFacetAssetId(value) ? value : fail('INVALID_ASSET_ID', field, 'must be an asset id');
}

function runId(value: unknown, field: string): string {
  return isFacetRunId(value) ? value : fail('INVALID_RUN_ID', field, 'must be a run id');
}

function fingerprint(value: unknown, field: string): string {
  return isFacetFingerprint(value) ? value : fail('INVALID_FINGERPRINT', field, 'must be "sha256:" and 64 hex digits');
}

function sha256(value: unknown, field: string): string {
  return isFacetSha256(value) ? value : fail('INVALID_SHA256', field, 'must be 64 lower-case hex digits');
}

function byteLength(value: unknown, field: string, { positive = false } = {}): number {
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < (positive ? 1 : 0))
    return fail('INVALID_BYTE_LENGTH', field, positive ? 'must be a positive integer' : 'must be a non-negative integer');
  return value;
}

/** A vault-relative path as records keep it: "/" separators, never absolute, never climbing out. */
export function facetRecordPath(value: unknown, field: string): string {
  const path = text(value, field, { nonEmpty: true }).replace(/\\/g, '/');
  if (path.startsWith('/') || /^[A-Za-z]:/.test(path) || path.split('/').some((part) => part === '..'))
    return fail('ABSOLUTE_OR_TRAVERSAL_PATH', field, 'must be a vault-relative path');
  return path;
}

function schemaVersion(value: unknown): string {
  const version = typeof value === 'number' && Number.isFinite(value) ? String(value) : value;
  const match = typeof version === 'string' ? schema_version_pattern.exec(version) : null;
  if (!match) return fail('INVALID_SCHEMA_VERSION', 'schema_version', 'must be digits separated by dots');
  if (Number(match[1]) !== 0) return fail('UNSUPPORTED_SCHEMA_MAJOR', 'schema_version', `major version ${match[1]} is not supported`);
  return version as string;
}

function expectSchema(fields: Fields, schema: FacetRecordSchema): void {
  if (fields.schema !== schema) fail('WRONG_SCHEMA', 'schema', `must be ${schema}`);
}

function errorEnvelope(value: unknown, field: string): FacetErrorEnvelope {
  const fields = object(value, field);
  return {
    ...fields,
    code: nonEmptyText(fields.code, `${field}.code`),
    message: text(fields.message, `${field}.message`),
    stage: nonEmptyText(fields.stage, `${field}.stage`),
    retryable: bool(fields.retryable, `${field}.retryable`),
  };
}

/** Whether a stored error is an envelope the views may show: non-empty code and stage, a message, a retryable flag. */
export function isFacetErrorEnvelope(value: unknown): value is FacetErrorEnvelope {
  try {
    errorEnvelope(value, 'error');
    return true;
  } catch {
    return false;
  }
}

function journalError(value: unknown, field: string): FacetJournalError {
  const envelope: FacetJournalError = errorEnvelope(value, field);
  if ('boundary' in envelope) envelope.boundary = text(envelope.boundary, `${field}.boundary`);
  if ('task_id' in envelope) envelope.task_id = nullable(text)(envelope.task_id, `${field}.task_id`);
  return envelope;
}

/** Splits a record file and hands back its front matter mapping. */
function frontMatterFields(source: string): Fields {
  const { block } = splitFrontMatter(source);
  if (block === null) return fail('INVALID_RECORD', 'record', 'has no front matter');
  let data: unknown;
  try {
    data = parseYamlBlock(block);
  } catch (error) {
    return fail('INVALID_RECORD', 'record', `front matter is not YAML (${error instanceof Error ? error.message : String(error)})`);
  }
  return object(data, 'record');
}

export function validateFacetAsset(value: unknown): FacetAssetRecord {
  const fields = object(value, 'record');
  expectSchema(fields, FACET_ASSET_SCHEMA);
  const content = object(fields.content, 'content');
  const location = object(fields.location, 'location');
  const technical = object(fields.technical, 'technical');
  const lineage = object(fields.lineage, 'lineage');
  const origin = oneOf(facet_origins)(fields.origin, 'origin');
  const producedBy = nullable(runId)(lineage.produced_by_run_id, 'lineage.produced_by_run_id');
  if (origin === 'generated' && producedBy === null) fail('MISSING_GENERATED_LINEAGE', 'lineage.produced_by_run_id', 'is required for a generated asset');
  if (origin !== 'generated' && producedBy !== null) fail('INVALID_GENERATED_LINEAGE', 'lineage.produced_by_run_id', 'is only allowed for a generated asset');
  const record: FacetAssetRecord = {
    ...fields,
    schema: FACET_ASSET_SCHEMA,
    schema_version: schemaVersion(fields.schema_version),
    asset_id: assetId(fields.asset_id, 'asset_id'),
    media_type: oneOf(facet_media_types)(fields.media_type, 'media_type'),
    origin,
    content: {
      ...content,
      fingerprint: fingerprint(content.fingerprint, 'content.fingerprint'),
      byte_length: byteLength(content.byte_length, 'content.byte_length'),
      mime_type: nonEmptyText(content.mime_type, 'content.mime_type'),
    },
    location: {
      ...location,
      kind: exactly('vault_file')(location.kind, 'location.kind'),
      vault_relative_path: facetRecordPath(location.vault_relative_path, 'location.vault_relative_path'),
      status: oneOf(facet_location_statuses)(location.status, 'location.status'),
      observed_at: timestamp(location.observed_at, 'location.observed_at'),
    },
    technical: {
      ...technical,
      width: nullable(finite)(technical.width, 'technical.width'),
      height: nullable(finite)(technical.height, 'technical.height'),
    },
    lineage: { ...lineage, produced_by_run_id: producedBy },
    created_at: timestamp(fields.created_at, 'created_at'),
    updated_at: timestamp(fields.updated_at, 'updated_at'),
  };
  if ('duration_seconds' in technical) record.technical.duration_seconds = finite(technical.duration_seconds, 'technical.duration_seconds');
  return record;
}

function referenceSnapshot(value: unknown): FacetReferenceSnapshot | null {
  if (value === null) return null;
  const fields = object(value, 'input_snapshot.reference');
  // A run travels with the vault; a place on one device means nothing, or too much, on another.
  for (const [key, entry] of Object.entries(fields)) {
    const name = key.toLowerCase();
    if ((name.includes('path') || name.includes('location')) && typeof entry === 'string')
      fail('PATH_IN_RUN_SNAPSHOT', `input_snapshot.reference.${key}`, 'must not name a place');
  }
  return {
    ...fields,
    role: exactly('reference')(fields.role, 'input_snapshot.reference.role'),
    asset_id: assetId(fields.asset_id, 'input_snapshot.reference.asset_id'),
    content_fingerprint: fingerprint(fields.content_fingerprint, 'input_snapshot.reference.content_fingerprint'),
    mime_type: nonEmptyText(fields.mime_type, 'input_snapshot.reference.mime_type'),
  };
}

export function validateFacetRun(value: unknown): FacetRunRecord {
  const fields = object(value, 'record');
  expectSchema(fields, FACET_RUN_SCHEMA);
  const capability = object(fields.capability, 'capability');
  const input = object(fields.input_snapshot, 'input_snapshot');
  const userParameters = object(input.user_parameters, 'input_snapshot.user_parameters');
  const policy = object(fields.policy, 'policy');
  const execution = object(fields.execution, 'execution');
  const output = object(fields.output, 'output');
  if (!Array.isArray(input.context_refs)) fail('INVALID_CONTEXT_REFS', 'input_snapshot.context_refs', 'must be a list');
  const snapshot: FacetRunRecord['input_snapshot'] = {
    ...input,
    prompt: text(input.prompt, 'input_snapshot.prompt'),
    reference: referenceSnapshot(input.reference),
    context_refs: input.context_refs as unknown[],
    user_parameters: {
      ...userParameters,
      aspect_ratio: exactly('auto')(userParameters.aspect_ratio, 'input_snapshot.user_parameters.aspect_ratio'),
    },
  };
  if ('retry_nonce' in input) snapshot.retry_nonce = nullable(text)(input.retry_nonce, 'input_snapshot.retry_nonce');
  return {
    ...fields,
    schema: FACET_RUN_SCHEMA,
    schema_version: schemaVersion(fields.schema_version),
    run_id: runId(fields.run_id, 'run_id'),
    action: exactly('image.generate')(fields.action, 'action'),
    status: oneOf(facet_run_statuses)(fields.status, 'status'),
    capability: {
      ...capability,
      id: exactly('image.generate')(capability.id, 'capability.id'),
      version: nullable(text)(capability.version, 'capability.version'),
      manifest_digest: nullable(text)(capability.manifest_digest, 'capability.manifest_digest'),
    },
    input_snapshot: snapshot,
    policy: {
      ...policy,
      decision: oneOf(facet_policy_decisions)(policy.decision, 'policy.decision'),
      policy_ref: nullable(text)(policy.policy_ref, 'policy.policy_ref'),
    },
    execution: {
      ...execution,
      task_id: nullable(text)(execution.task_id, 'execution.task_id'),
      attempt: finite(execution.attempt, 'execution.attempt'),
      model_used: nullable(text)(execution.model_used, 'execution.model_used'),
      fallback_taken: nullable(bool)(execution.fallback_taken, 'execution.fallback_taken'),
      submitted_at: nullable(timestamp)(execution.submitted_at, 'execution.submitted_at'),
      finished_at: nullable(timestamp)(execution.finished_at, 'execution.finished_at'),
    },
    output: {
      ...output,
      artifact_id: nullable(assetId)(output.artifact_id, 'output.artifact_id'),
      result_mime_type: nullable(text)(output.result_mime_type, 'output.result_mime_type'),
      result_byte_length: nullable(finite)(output.result_byte_length, 'output.result_byte_length'),
      result_fingerprint: nullable(fingerprint)(output.result_fingerprint, 'output.result_fingerprint'),
      committed_asset_id: nullable(assetId)(output.committed_asset_id, 'output.committed_asset_id'),
      vault_relative_path: nullable(facetRecordPath)(output.vault_relative_path, 'output.vault_relative_path'),
    },
    error: nullable(errorEnvelope)(fields.error, 'error'),
    created_at: timestamp(fields.created_at, 'created_at'),
    updated_at: timestamp(fields.updated_at, 'updated_at'),
  };
}

/** The result metadata as a journal keeps it (the task's "meta.json" is checked more strictly by its reader). */
export function validateFacetResultMeta(value: unknown, field = 'result_meta'): FacetResultMeta {
  const fields = object(value, field);
  return {
    ...fields,
    contract_version: exactly('0.1')(fields.contract_version, `${field}.contract_version`),
    mime_type: oneOf(facet_result_mime_types)(fields.mime_type, `${field}.mime_type`),
    byte_length: byteLength(fields.byte_length, `${field}.byte_length`, { positive: true }),
    sha256: sha256(fields.sha256, `${field}.sha256`),
    model_used: nonEmptyText(fields.model_used, `${field}.model_used`),
    fallback_taken: bool(fields.fallback_taken, `${field}.fallback_taken`),
    capability_version: nonEmptyText(fields.capability_version, `${field}.capability_version`),
    policy_decision: exactly('allow')(fields.policy_decision, `${field}.policy_decision`),
    policy_ref: nonEmptyText(fields.policy_ref, `${field}.policy_ref`),
  };
}

export function validateFacetTransaction(value: unknown): FacetTransactionRecord {
  const fields = object(value, 'record');
  expectSchema(fields, FACET_TRANSACTION_SCHEMA);
  const record: FacetTransactionRecord = {
    ...fields,
    schema: FACET_TRANSACTION_SCHEMA,
    schema_version: schemaVersion(fields.schema_version),
    phase: oneOf(facet_transaction_phases)(fields.phase, 'phase'),
    last_safe_phase: oneOf(facet_transaction_phases)(fields.last_safe_phase, 'last_safe_phase'),
    run_id: runId(fields.run_id, 'run_id'),
    task_id: nullable(text)(fields.task_id, 'task_id'),
    staging_media_path: nullable(facetRecordPath)(fields.staging_media_path, 'staging_media_path'),
    final_media_path: nullable(facetRecordPath)(fields.final_media_path, 'final_media_path'),
    asset_id: nullable(assetId)(fields.asset_id, 'asset_id'),
    error: nullable(journalError)(fields.error, 'error'),
    created_at: timestamp(fields.created_at, 'created_at'),
    updated_at: timestamp(fields.updated_at, 'updated_at'),
  };
  if ('result_meta' in fields) record.result_meta = nullable(validateFacetResultMeta)(fields.result_meta, 'result_meta');
  return record;
}

export const parseFacetAsset = (source: string): FacetAssetRecord => validateFacetAsset(frontMatterFields(source));
export const parseFacetRun = (source: string): FacetRunRecord => validateFacetRun(frontMatterFields(source));
export const parseFacetTransaction = (source: string): FacetTransactionRecord => validateFacetTransaction(frontMatterFields(source));

/** The keys of a task's result metadata, in writing order; the task's "meta.json" holds exactly these. */
export const facet_result_meta_keys: readonly string[] = [
  'contract_version',
  'mime_type',
  'byte_length',
  'sha256',
  'model_used',
  'fallback_taken',
  'capability_version',
  'policy_decision',
  'policy_ref',
];

/** A run's execution and output before anything was submitted. */
export function emptyFacetRunExecution(): FacetRunRecord['execution'] {
  return { task_id: null, attempt: 0, model_used: null, fallback_taken: null, submitted_at: null, finished_at: null };
}

export function emptyFacetRunOutput(): FacetRunRecord['output'] {
  return {
    artifact_id: null,
    result_mime_type: null,
    result_byte_length: null,
    result_fingerprint: null,
    committed_asset_id: null,
    vault_relative_path: null,
  };
}

const common_head = ['schema', 'schema_version'];
const common_tail = ['created_at', 'updated_at'];

/** Writing order of each schema's keys and of each nested object, by the key that holds it. */
export const KEY_ORDER: {
  readonly records: Readonly<Record<FacetRecordSchema, readonly string[]>>;
  readonly nested: Readonly<Record<string, readonly string[]>>;
} = {
  records: {
    [FACET_ASSET_SCHEMA]: [...common_head, 'asset_id', 'media_type', 'origin', 'content', 'location', 'technical', 'lineage', ...common_tail],
    [FACET_RUN_SCHEMA]: [
      ...common_head,
      'run_id',
      'action',
      'status',
      'capability',
      'input_snapshot',
      'policy',
      'execution',
      'output',
      'error',
      ...common_tail,
    ],
    [FACET_TRANSACTION_SCHEMA]: [
      ...common_head,
      'phase',
      'last_safe_phase',
      'run_id',
      'task_id',
      'staging_media_path',
      'final_media_path',
      'asset_id',
      'result_meta',
      'error',
      ...common_tail,
    ],
  },
  nested: {
    content: ['fingerprint', 'byte_length', 'mime_type'],
    location: ['kind', 'vault_relative_path', 'status', 'observed_at'],
    technical: ['width', 'height', 'duration_seconds'],
    lineage: ['produced_by_run_id'],
    capability: ['id', 'version', 'manifest_digest'],
    input_snapshot: ['prompt', 'retry_nonce', 'reference', 'context_refs', 'user_parameters'],
    reference: ['role', 'asset_id', 'content_fingerprint', 'mime_type'],
    user_parameters: ['aspect_ratio'],
    policy: ['decision', 'policy_ref'],
    execution: ['task_id', 'attempt', 'model_used', 'fallback_taken', 'submitted_at', 'finished_at'],
    output: ['artifact_id', 'result_mime_type', 'result_byte_length', 'result_fingerprint', 'committed_asset_id', 'vault_relative_path'],
    result_meta: facet_result_meta_keys,
  },
};

const byCodeUnit = (left: string, right: string) => (left < right ? -1 : left > right ? 1 : 0);

function ordered(value: unknown, order: readonly string[] = []): unknown {
  if (Array.isArray(value)) return value.map((item) => ordered(item));
  if (!isFields(value)) return value;
  const known = order.filter((key) => key in value && value[key] !== undefined);
  const rest = Object.keys(value)
    .filter((key) => !order.includes(key) && value[key] !== undefined)
    .sort(byCodeUnit);
  const out: Fields = {};
  for (const key of [...known, ...rest]) out[key] = ordered(value[key], KEY_ORDER.nested[key]);
  return out;
}

/** The record's one canonical text: front matter alone, keys in table order, an empty body. */
export function writeFacetRecord(record: FacetRecord | Fields): string {
  const schema = (record as Fields).schema;
  const order = typeof schema === 'string' ? KEY_ORDER.records[schema as FacetRecordSchema] : undefined;
  if (!order) return fail('WRONG_SCHEMA', 'schema', 'is not a media-engine record schema');
  const yaml = stringify(ordered(record, order), { lineWidth: 0, minContentWidth: 0 });
  return `---\n${yaml}---\n`;
}
