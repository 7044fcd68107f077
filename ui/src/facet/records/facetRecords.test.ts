import { describe, expect, it } from 'vitest';
import {
  FacetContractError,
  parseFacetAsset,
  parseFacetRun,
  parseFacetTransaction,
  sampleFacetAsset,
  sampleFacetRun,
  sampleFacetTransaction,
  writeFacetRecord,
  type FacetContractCode,
} from '.';

type Fields = Record<string, unknown>;

/** A deep copy of the record with the value at a dotted path set (undefined deletes it). */
function mutate(record: object, path: string, value: unknown): Fields {
  const copy = structuredClone(record) as Fields;
  const keys = path.split('.');
  let target = copy;
  for (const key of keys.slice(0, -1)) target = target[key] as Fields;
  const last = keys[keys.length - 1] as string;
  if (value === undefined) delete target[last];
  else target[last] = value;
  return copy;
}

function codeOf(run: () => unknown): string | null {
  try {
    run();
    return null;
  } catch (error) {
    return error instanceof FacetContractError ? error.code : `not a contract error: ${String(error)}`;
  }
}

const sha = 'b'.repeat(64);
const meta = {
  contract_version: '0.1',
  mime_type: 'image/png',
  byte_length: 10,
  sha256: sha,
  model_used: 'fake-image-1',
  fallback_taken: false,
  capability_version: '1.0.0',
  policy_decision: 'allow',
  policy_ref: 'policy:fake',
};

describe('facet records round trip', () => {
  it.each([
    ['asset', sampleFacetAsset(), parseFacetAsset],
    ['run', sampleFacetRun(), parseFacetRun],
    ['transaction', sampleFacetTransaction({ result_meta: meta as never }), parseFacetTransaction],
  ] as const)('writes and reads back the same %s', (_kind, record, parse) => {
    const text = writeFacetRecord(record);
    expect(text.startsWith('---\n')).toBe(true);
    expect(text.endsWith('\n---\n')).toBe(true);
    expect(parse(text)).toEqual(record);
    expect(writeFacetRecord(parse(text))).toBe(text);
  });

  it('keeps unknown keys, written after the known ones in code-unit order', () => {
    const record = { ...sampleFacetAsset(), zeta: 1, Alpha: 'x', content: { ...sampleFacetAsset().content, extra: true } };
    const text = writeFacetRecord(record);
    const topKeys = text
      .split('\n')
      .filter((line) => /^[A-Za-z_]+:/.test(line))
      .map((line) => line.split(':')[0]);
    expect(topKeys.slice(-4)).toEqual(['created_at', 'updated_at', 'Alpha', 'zeta']);
    expect(text).toMatch(/mime_type: image\/png\n {2}extra: true\n/);
    expect(parseFacetAsset(text)).toEqual(record);
  });

  it('writes the schema version as text and reads a number or a three-part version', () => {
    expect(writeFacetRecord(sampleFacetAsset())).toContain('schema_version: "0.1"');
    const text = writeFacetRecord(sampleFacetAsset()).replace('schema_version: "0.1"', 'schema_version: 0.1');
    expect(parseFacetAsset(text).schema_version).toBe('0.1');
    expect(parseFacetAsset(writeFacetRecord(mutate(sampleFacetAsset(), 'schema_version', '0.2.7'))).schema_version).toBe('0.2.7');
  });

  it('turns backslashes in record paths into "/"', () => {
    const record = mutate(sampleFacetAsset(), 'location.vault_relative_path', 'pics\\cats\\a.png');
    expect(parseFacetAsset(writeFacetRecord(record)).location.vault_relative_path).toBe('pics/cats/a.png');
  });

  it('refuses to write a record of another schema', () => {
    expect(codeOf(() => writeFacetRecord({ schema: 'quorvantis.other' }))).toBe('WRONG_SCHEMA');
  });
});

const runReference = {
  role: 'reference',
  asset_id: sampleFacetAsset().asset_id,
  content_fingerprint: `sha256:${sha}`,
  mime_type: 'image/png',
};

describe('facet record contract codes', () => {
  const asset: [string, unknown, FacetContractCode][] = [
    ['schema', 'quorvantis.facet.run', 'WRONG_SCHEMA'],
    ['schema_version', '1.0', 'UNSUPPORTED_SCHEMA_MAJOR'],
    ['schema_version', 'v0', 'INVALID_SCHEMA_VERSION'],
    ['schema_version', '0', 'INVALID_SCHEMA_VERSION'],
    ['asset_id', 'fac_asset_not-a-uuid', 'INVALID_ASSET_ID'],
    ['asset_id', 'fac_run_5d7e2b0a-81c4-4f7d-b0a2-6e9f3c2d1b00', 'INVALID_ASSET_ID'],
    ['media_type', 'audio', 'INVALID_ENUM'],
    ['content', 'flat', 'INVALID_RECORD'],
    ['content.fingerprint', sha, 'INVALID_FINGERPRINT'],
    ['content.fingerprint', `sha256:${'A'.repeat(64)}`, 'INVALID_FINGERPRINT'],
    ['content.byte_length', -1, 'INVALID_BYTE_LENGTH'],
    ['content.byte_length', 1.5, 'INVALID_BYTE_LENGTH'],
    ['content.mime_type', '', 'INVALID_STRING'],
    ['location.vault_relative_path', '/etc/passwd', 'ABSOLUTE_OR_TRAVERSAL_PATH'],
    ['location.vault_relative_path', 'C:/x.png', 'ABSOLUTE_OR_TRAVERSAL_PATH'],
    ['location.vault_relative_path', 'a\\..\\..\\x.png', 'ABSOLUTE_OR_TRAVERSAL_PATH'],
    ['location.status', 'gone', 'INVALID_ENUM'],
    ['location.observed_at', 'yesterday', 'INVALID_TIMESTAMP'],
    ['technical.width', '64', 'INVALID_NUMBER'],
    ['technical.duration_seconds', null, 'INVALID_NUMBER'],
    ['origin', 'generated', 'MISSING_GENERATED_LINEAGE'],
    ['lineage.produced_by_run_id', 'fac_run_5d7e2b0a-81c4-4f7d-b0a2-6e9f3c2d1b00', 'INVALID_GENERATED_LINEAGE'],
    ['lineage.produced_by_run_id', 'run-1', 'INVALID_RUN_ID'],
    ['updated_at', undefined, 'INVALID_TIMESTAMP'],
  ];
  it.each(asset)('asset %s = %j fails with %s', (path, value, code) => {
    expect(codeOf(() => parseFacetAsset(writeFacetRecord(mutate(sampleFacetAsset(), path, value))))).toBe(code);
  });

  it('accepts an asset id in upper case and a generated asset with its run', () => {
    const upper = mutate(sampleFacetAsset(), 'asset_id', sampleFacetAsset().asset_id.toUpperCase().replace('FAC_ASSET_', 'fac_asset_'));
    expect(codeOf(() => parseFacetAsset(writeFacetRecord(upper)))).toBeNull();
    const generated = sampleFacetAsset({
      origin: 'generated',
      lineage: { produced_by_run_id: sampleFacetRun().run_id },
    });
    expect(codeOf(() => parseFacetAsset(writeFacetRecord(generated)))).toBeNull();
  });

  const run: [string, unknown, FacetContractCode][] = [
    ['action', 'image.edit', 'INVALID_ENUM'],
    ['status', 'done', 'INVALID_ENUM'],
    ['run_id', 'fac_run_x', 'INVALID_RUN_ID'],
    ['capability.id', 'video.generate', 'INVALID_ENUM'],
    ['input_snapshot.prompt', 7, 'INVALID_STRING'],
    ['input_snapshot.context_refs', 'none', 'INVALID_CONTEXT_REFS'],
    ['input_snapshot.context_refs', undefined, 'INVALID_CONTEXT_REFS'],
    ['input_snapshot.user_parameters.aspect_ratio', '16:9', 'INVALID_ENUM'],
    ['input_snapshot.reference', { ...runReference, source_path: '/Users/me/a.png' }, 'PATH_IN_RUN_SNAPSHOT'],
    ['input_snapshot.reference', { ...runReference, Location: 'pics/a.png' }, 'PATH_IN_RUN_SNAPSHOT'],
    ['input_snapshot.reference', { ...runReference, content_fingerprint: sha }, 'INVALID_FINGERPRINT'],
    ['policy.decision', 'maybe', 'INVALID_ENUM'],
    ['execution.attempt', 'one', 'INVALID_NUMBER'],
    ['execution.fallback_taken', 'no', 'INVALID_BOOLEAN'],
    ['execution.submitted_at', 'soon', 'INVALID_TIMESTAMP'],
    ['output.result_fingerprint', 'sha256:zz', 'INVALID_FINGERPRINT'],
    ['output.committed_asset_id', 'asset', 'INVALID_ASSET_ID'],
    ['output.vault_relative_path', '../outside.png', 'ABSOLUTE_OR_TRAVERSAL_PATH'],
    ['error', { code: 'X_Y', message: 'm', stage: 's', retryable: 'yes' }, 'INVALID_BOOLEAN'],
  ];
  it.each(run)('run %s = %j fails with %s', (path, value, code) => {
    expect(codeOf(() => parseFacetRun(writeFacetRecord(mutate(sampleFacetRun(), path, value))))).toBe(code);
  });

  it('accepts a run reference whose place-like key holds no text', () => {
    const record = mutate(sampleFacetRun(), 'input_snapshot.reference', { ...runReference, path_hint: null });
    expect(codeOf(() => parseFacetRun(writeFacetRecord(record)))).toBeNull();
  });

  const transaction: [string, unknown, FacetContractCode][] = [
    ['phase', 'done', 'INVALID_ENUM'],
    ['last_safe_phase', undefined, 'INVALID_ENUM'],
    ['staging_media_path', '/tmp/x.png', 'ABSOLUTE_OR_TRAVERSAL_PATH'],
    ['asset_id', 'x', 'INVALID_ASSET_ID'],
    ['result_meta', { ...meta, sha256: `sha256:${sha}` }, 'INVALID_SHA256'],
    ['result_meta', { ...meta, byte_length: 0 }, 'INVALID_BYTE_LENGTH'],
    ['result_meta', { ...meta, mime_type: 'image/gif' }, 'INVALID_ENUM'],
    ['error', { code: 'LATE', message: 'm', stage: 'quarantine', retryable: false, boundary: 3 }, 'INVALID_STRING'],
  ];
  it.each(transaction)('transaction %s = %j fails with %s', (path, value, code) => {
    expect(codeOf(() => parseFacetTransaction(writeFacetRecord(mutate(sampleFacetTransaction(), path, value))))).toBe(code);
  });

  it.each([
    ['no front matter', 'schema: quorvantis.facet.asset\n'],
    ['a list as front matter', '---\n- a\n---\n'],
    ['broken YAML', '---\nschema: [\n---\n'],
  ])('a file with %s is an invalid record', (_what, text) => {
    expect(codeOf(() => parseFacetAsset(text))).toBe('INVALID_RECORD');
  });
});
