// The runtime's import operation: one answer per request id for the runtime's life (a second
// click while the picker is open joins the first), the copy checked again for a reference, then
// the imported file resolved into an asset. It never throws: every failure is a "failed" result.

import type { FacetErrorEnvelope } from '../records';
import { REFERENCE_IMPORT_LIMIT } from '../repository';
import type { FacetAssetResolver } from './FacetAssetResolver';
import { FACET_REFERENCE_MIME_TYPES } from './facetIntakePaths';
import type { FacetImportCopy, FacetImportPhase, FacetImportRequest, FacetImportTarget } from './NativeFacetImportPort';

export type FacetImportResult =
  | { kind: 'imported'; requestId: string; assetId: string; deduplicated: boolean }
  | { kind: 'cancelled'; requestId: string }
  | { kind: 'failed'; requestId: string; error: FacetErrorEnvelope };

export interface FacetImportPortFace {
  importIntoVault(request: FacetImportRequest): Promise<FacetImportCopy>;
}

const import_code = /(?:^|:\s?)(FACET_IMPORT_[A-Z_]+|REFERENCE_TOO_LARGE)(?=:|$)/;
const permission_words = /permission|denied|eacces|eperm/i;

export function facetImportFailure(error: unknown): FacetErrorEnvelope {
  const message = error instanceof Error ? error.message : String(error);
  const found = import_code.exec(message)?.[1];
  const code = found ?? (permission_words.test(message) ? 'FACET_IMPORT_PERMISSION_DENIED' : 'FACET_IMPORT_FAILED');
  return { code, message, stage: 'import', retryable: code === 'FACET_IMPORT_FAILED' };
}

export class FacetImportService {
  private readonly results = new Map<string, Promise<FacetImportResult>>();

  constructor(
    private readonly vaultRoot: string,
    private readonly port: FacetImportPortFace,
    private readonly resolver: FacetAssetResolver,
  ) {}

  importAsset(source: string, requestId: string, target: FacetImportTarget, onPhase?: (phase: FacetImportPhase) => void): Promise<FacetImportResult> {
    const id = requestId.trim();
    if (id === '' || id.length > 256)
      return Promise.resolve({
        kind: 'failed',
        requestId,
        error: { code: 'FACET_IMPORT_REQUEST_ID_INVALID', message: 'Import requestId must be opaque and non-empty', stage: 'import', retryable: false },
      });
    const known = this.results.get(id);
    if (known) return known;
    const result = this.run(source, id, target, onPhase);
    this.results.set(id, result);
    return result;
  }

  private async run(source: string, requestId: string, target: FacetImportTarget, onPhase?: (phase: FacetImportPhase) => void): Promise<FacetImportResult> {
    try {
      const reference = target === 'create_reference';
      const copy = await this.port.importIntoVault({
        vaultRoot: this.vaultRoot,
        source,
        requestId,
        target,
        maxBytes: reference ? REFERENCE_IMPORT_LIMIT : null,
        ...(onPhase ? { onPhase } : {}),
      });
      if (copy.kind === 'cancelled') return { kind: 'cancelled', requestId };
      if (reference && !FACET_REFERENCE_MIME_TYPES.includes(copy.mimeType)) throw new Error('FACET_IMPORT_INVALID_REFERENCE');
      if (reference && copy.byteLength > REFERENCE_IMPORT_LIMIT) throw new Error('REFERENCE_TOO_LARGE');
      onPhase?.('hashing');
      const resolved = await this.resolver.resolvePathWithDisposition(copy.vaultRelativePath, 'imported');
      const deduplicated = copy.reused || resolved.deduplicated;
      if (deduplicated) onPhase?.('deduplicating');
      return { kind: 'imported', requestId, assetId: resolved.asset.asset_id, deduplicated };
    } catch (error) {
      return { kind: 'failed', requestId, error: facetImportFailure(error) };
    }
  }
}
