// The media engine's durable facts: one asset record per media file, one run record per
// generation and one transaction journal per run, each a Markdown file of YAML front matter under
// the vault's hidden `.quorvantis/facet` folder, so that they travel with the vault they describe.
// This file holds the shapes and closed value sets; facetRecords.ts reads and writes them.

export const FACET_SYSTEM_ROOT = '.quorvantis/facet';
export const FACET_GENERATED_FOLDER = 'QUORVANTIS/Varaz/Generated';
export const FACET_IMPORTED_FOLDER = 'QUORVANTIS/Varaz/Imported';
export const FACET_STAGING_FOLDER = `${FACET_SYSTEM_ROOT}/cache/staging`;
export const FACET_RESULTS_FOLDER = `${FACET_SYSTEM_ROOT}/cache/results`;

export const FACET_ASSET_SCHEMA = 'quorvantis.facet.asset';
export const FACET_RUN_SCHEMA = 'quorvantis.facet.run';
export const FACET_TRANSACTION_SCHEMA = 'quorvantis.facet.transaction';
export const FACET_SCHEMA_VERSION = '0.1';

export type FacetRecordSchema = typeof FACET_ASSET_SCHEMA | typeof FACET_RUN_SCHEMA | typeof FACET_TRANSACTION_SCHEMA;
export type FacetRecordKind = 'asset' | 'run' | 'transaction';

export const facet_media_types = ['image', 'video'] as const;
export const facet_origins = ['discovered', 'imported', 'generated'] as const;
export const facet_location_statuses = ['available', 'missing', 'offline', 'permission_denied'] as const;
export const facet_run_statuses = [
  'draft',
  'submitting',
  'queued',
  'running',
  'cancel_requested',
  'cancelled',
  'result_ready',
  'persisting',
  'recovery_required',
  'committed',
  'failed',
] as const;
export const facet_policy_decisions = ['pending', 'allow', 'deny', 'confirm'] as const;
export const facet_transaction_phases = [
  'allocating',
  'run_created',
  'task_accepted',
  'result_staged',
  'media_committed',
  'asset_committed',
  'run_committed',
  'committed',
  'failed',
  'recovery_required',
  'abandoned',
  'quarantined',
] as const;
export const facet_result_mime_types = ['image/png', 'image/jpeg', 'image/webp'] as const;

export type FacetMediaType = (typeof facet_media_types)[number];
export type FacetOrigin = (typeof facet_origins)[number];
export type FacetLocationStatus = (typeof facet_location_statuses)[number];
export type FacetRunStatus = (typeof facet_run_statuses)[number];
export type FacetPolicyDecision = (typeof facet_policy_decisions)[number];
export type FacetTransactionPhase = (typeof facet_transaction_phases)[number];
export type FacetResultMimeType = (typeof facet_result_mime_types)[number];

/** What the engine stores and shows of a failure, verbatim. */
export interface FacetErrorEnvelope {
  code: string;
  message: string;
  stage: string;
  retryable: boolean;
}

export interface FacetAssetRecord {
  schema: typeof FACET_ASSET_SCHEMA;
  schema_version: string;
  asset_id: string;
  media_type: FacetMediaType;
  origin: FacetOrigin;
  content: { fingerprint: string; byte_length: number; mime_type: string };
  location: { kind: 'vault_file'; vault_relative_path: string; status: FacetLocationStatus; observed_at: string };
  technical: { width: number | null; height: number | null; duration_seconds?: number };
  lineage: { produced_by_run_id: string | null };
  created_at: string;
  updated_at: string;
}

export interface FacetReferenceSnapshot {
  role: 'reference';
  asset_id: string;
  content_fingerprint: string;
  mime_type: string;
}

export interface FacetRunRecord {
  schema: typeof FACET_RUN_SCHEMA;
  schema_version: string;
  run_id: string;
  action: 'image.generate';
  status: FacetRunStatus;
  capability: { id: 'image.generate'; version: string | null; manifest_digest: string | null };
  input_snapshot: {
    prompt: string;
    retry_nonce?: string | null;
    reference: FacetReferenceSnapshot | null;
    context_refs: unknown[];
    user_parameters: { aspect_ratio: 'auto' };
  };
  policy: { decision: FacetPolicyDecision; policy_ref: string | null };
  execution: {
    task_id: string | null;
    attempt: number;
    model_used: string | null;
    fallback_taken: boolean | null;
    submitted_at: string | null;
    finished_at: string | null;
  };
  output: {
    artifact_id: string | null;
    result_mime_type: string | null;
    result_byte_length: number | null;
    result_fingerprint: string | null;
    committed_asset_id: string | null;
    vault_relative_path: string | null;
  };
  error: FacetErrorEnvelope | null;
  created_at: string;
  updated_at: string;
}

/** The task's "meta.json": what the result bytes must be before they are trusted. */
export interface FacetResultMeta {
  contract_version: '0.1';
  mime_type: FacetResultMimeType;
  byte_length: number;
  sha256: string;
  model_used: string;
  fallback_taken: boolean;
  capability_version: string;
  policy_decision: 'allow';
  policy_ref: string;
}

/** An envelope; a quarantine also names the step where it was noticed and the task. */
export type FacetJournalError = FacetErrorEnvelope & { boundary?: string; task_id?: string | null };

export interface FacetTransactionRecord {
  schema: typeof FACET_TRANSACTION_SCHEMA;
  schema_version: string;
  phase: FacetTransactionPhase;
  last_safe_phase: FacetTransactionPhase;
  run_id: string;
  task_id: string | null;
  staging_media_path: string | null;
  final_media_path: string | null;
  asset_id: string | null;
  result_meta?: FacetResultMeta | null;
  error: FacetJournalError | null;
  created_at: string;
  updated_at: string;
}

export type FacetRecord = FacetAssetRecord | FacetRunRecord | FacetTransactionRecord;

export const facet_contract_codes = [
  'INVALID_RECORD',
  'INVALID_STRING',
  'INVALID_NUMBER',
  'INVALID_BOOLEAN',
  'INVALID_TIMESTAMP',
  'INVALID_ENUM',
  'INVALID_SCHEMA_VERSION',
  'UNSUPPORTED_SCHEMA_MAJOR',
  'INVALID_ASSET_ID',
  'INVALID_RUN_ID',
  'INVALID_FINGERPRINT',
  'INVALID_SHA256',
  'ABSOLUTE_OR_TRAVERSAL_PATH',
  'WRONG_SCHEMA',
  'INVALID_BYTE_LENGTH',
  'MISSING_GENERATED_LINEAGE',
  'INVALID_GENERATED_LINEAGE',
  'INVALID_CONTEXT_REFS',
  'PATH_IN_RUN_SNAPSHOT',
] as const;
export type FacetContractCode = (typeof facet_contract_codes)[number];

export class FacetContractError extends Error {
  readonly code: FacetContractCode;
  constructor(code: FacetContractCode, message: string) {
    super(`${code}: ${message}`);
    this.name = 'FacetContractError';
    this.code = code;
  }
}
