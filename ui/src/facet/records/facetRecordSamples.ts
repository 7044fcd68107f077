// Well-formed records with fixed ids and times, for the tests of every layer that reads or
// writes them; each test overrides only the fields its fault is about.

import {
  FACET_ASSET_SCHEMA,
  FACET_RUN_SCHEMA,
  FACET_TRANSACTION_SCHEMA,
  type FacetAssetRecord,
  type FacetRunRecord,
  type FacetTransactionRecord,
} from './facetRecordTypes';
import { emptyFacetRunExecution, emptyFacetRunOutput } from './facetRecords';

const at = '2026-01-02T03:04:05.000Z';

export function sampleFacetAsset(overrides: Partial<FacetAssetRecord> = {}): FacetAssetRecord {
  return {
    schema: FACET_ASSET_SCHEMA,
    schema_version: '0.1',
    asset_id: 'fac_asset_0b6c4c1e-2f0e-4c53-9a1d-4f1f4d2c1a10',
    media_type: 'image',
    origin: 'discovered',
    content: { fingerprint: `sha256:${'a'.repeat(64)}`, byte_length: 1234, mime_type: 'image/png' },
    location: { kind: 'vault_file', vault_relative_path: 'pics/cat.png', status: 'available', observed_at: at },
    technical: { width: 64, height: 48 },
    lineage: { produced_by_run_id: null },
    created_at: at,
    updated_at: at,
    ...overrides,
  };
}

export function sampleFacetRun(overrides: Partial<FacetRunRecord> = {}): FacetRunRecord {
  return {
    schema: FACET_RUN_SCHEMA,
    schema_version: '0.1',
    run_id: 'fac_run_5d7e2b0a-81c4-4f7d-b0a2-6e9f3c2d1b00',
    action: 'image.generate',
    status: 'draft',
    capability: { id: 'image.generate', version: null, manifest_digest: null },
    input_snapshot: {
      prompt: 'a red fox',
      retry_nonce: null,
      reference: null,
      context_refs: [],
      user_parameters: { aspect_ratio: 'auto' },
    },
    policy: { decision: 'pending', policy_ref: null },
    execution: emptyFacetRunExecution(),
    output: emptyFacetRunOutput(),
    error: null,
    created_at: at,
    updated_at: at,
    ...overrides,
  };
}

export function sampleFacetTransaction(overrides: Partial<FacetTransactionRecord> = {}): FacetTransactionRecord {
  return {
    schema: FACET_TRANSACTION_SCHEMA,
    schema_version: '0.1',
    phase: 'run_created',
    last_safe_phase: 'run_created',
    run_id: 'fac_run_5d7e2b0a-81c4-4f7d-b0a2-6e9f3c2d1b00',
    task_id: null,
    staging_media_path: null,
    final_media_path: null,
    asset_id: 'fac_asset_0b6c4c1e-2f0e-4c53-9a1d-4f1f4d2c1a10',
    result_meta: null,
    error: null,
    created_at: at,
    updated_at: at,
    ...overrides,
  };
}
