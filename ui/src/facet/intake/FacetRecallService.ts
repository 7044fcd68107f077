// Recall of vault media through the vault's semantic recall: the availability the library shows,
// and the assets of the hits. Recall never throws: a failure becomes a "broken" availability.

import type { RecallRequestRecord, RecallResponse, RemoteSettingsLike } from './facetRecallTypes';
import type { FacetAssetResolver } from './FacetAssetResolver';

export type FacetRecallAvailability =
  | { state: 'disabled'; reason: string; recoveryAction: string }
  | { state: 'absent'; reason: string }
  | { state: 'broken'; code: string; message: string }
  | { state: 'healthy'; indexRevision: string };

export const facet_recall_pending: FacetRecallAvailability = { state: 'absent', reason: 'availability_pending' };

export interface FacetRecallHit {
  filePath: string;
  mediaType: string | null;
  mimeType: string | null;
}

export interface FacetRecallPort {
  availability(): FacetRecallAvailability;
  recall(query: string): Promise<FacetRecallHit[]>;
}

export interface FacetRecallFacts {
  apiKey: string | null | undefined;
  vaultPath: string | null;
  searchIndexReadyVault: string | null;
  searchError: string | null | undefined;
}

export function cfpAvailability(facts: FacetRecallFacts): FacetRecallAvailability {
  if (!facts.apiKey || facts.apiKey.trim() === '')
    return { state: 'disabled', reason: 'Semantic recall requires an API key.', recoveryAction: 'Configure an API key in Settings.' };
  if (!facts.vaultPath || facts.searchIndexReadyVault !== facts.vaultPath) return { state: 'absent', reason: 'The current Vault search index is not ready.' };
  if (facts.searchError) return { state: 'broken', code: 'CFP_SEARCH_ERROR', message: facts.searchError };
  return { state: 'healthy', indexRevision: facts.vaultPath };
}

export interface FacetSearchLike {
  recall(request: RecallRequestRecord, vaultPath: string): Promise<RecallResponse>;
}

/** The recall port over the page's search service, for one vault and one set of settings. */
export class SearchServiceFacetRecallPort implements FacetRecallPort {
  constructor(
    readonly settings: RemoteSettingsLike,
    private readonly vaultPath: string,
    private readonly readAvailability: () => FacetRecallAvailability,
    private readonly search: FacetSearchLike,
  ) {}

  availability(): FacetRecallAvailability {
    return this.readAvailability();
  }

  async recall(query: string): Promise<FacetRecallHit[]> {
    const response = await this.search.recall({ protocol_version: 'cfp/0.1', query, profiles: ['default_search'], limit: 100 }, this.vaultPath);
    return response.groups.flatMap((group) =>
      group.hits.map((hit) => {
        // The recall protocol names the MIME type of media hits; the shared hit type does not list it.
        const mime = (hit as { mime_type?: unknown }).mime_type;
        return { filePath: hit.file_path, mediaType: hit.media_type ?? null, mimeType: typeof mime === 'string' ? mime : null };
      }),
    );
  }
}

function brokenCode(error: unknown): string {
  if (typeof error === 'object' && error !== null) {
    const named = error as { error_code?: unknown; name?: unknown };
    if (typeof named.error_code === 'string' && named.error_code !== '') return named.error_code;
    if (typeof named.name === 'string' && named.name !== '' && named.name !== 'Error') return named.name;
  }
  return 'CFP_RECALL_FAILED';
}

export class FacetRecallService {
  constructor(
    private readonly port: FacetRecallPort,
    private readonly resolver: FacetAssetResolver,
  ) {}

  availability(): FacetRecallAvailability {
    return this.port.availability();
  }

  async recall(query: string): Promise<{ availability: FacetRecallAvailability; assetIds: string[] }> {
    const availability = this.port.availability();
    if (availability.state !== 'healthy') return { availability, assetIds: [] };
    let hits: FacetRecallHit[];
    try {
      hits = await this.port.recall(query.trim());
    } catch (error) {
      const message = error instanceof Error ? error.message : String((error as { message?: unknown })?.message ?? error);
      return { availability: { state: 'broken', code: brokenCode(error), message }, assetIds: [] };
    }
    const assetIds: string[] = [];
    for (const hit of hits) {
      if (hit.mediaType !== 'image' && hit.mediaType !== 'video') continue;
      try {
        const asset = await this.resolver.resolvePath(hit.filePath);
        if (!assetIds.includes(asset.asset_id)) assetIds.push(asset.asset_id);
      } catch {
        // A hit outside the vault, of an unknown kind or no longer readable is not media here.
      }
    }
    return { availability, assetIds };
  }
}
