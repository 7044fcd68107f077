// What a tab id names. A tab is a document path unless it is one of the fixed engine ids or a
// well-formed media id; anything that only looks like a media id (wrong kind word, bad asset
// id, extra parts) is a document path, because a vault may hold files with such names.

export const audio_engine_tab = '__audio_engine__';
export const knowledge_topology_tab = '__knowledge_topology__';
export const minutes_recording_tab = '__minutes_recording__';
export const facet_preview_prefix = 'facet:v1:preview:';
export const facet_asset_prefix = 'facet:v1:asset:';

export type WorkspaceSurface =
  | { readonly kind: 'document'; readonly path: string }
  | { readonly kind: 'engine'; readonly engine: 'audio' | 'topology' | 'minutes_recording' }
  /** Unpinned: at most one preview tab exists, and the next preview replaces it. */
  | { readonly kind: 'facet_preview'; readonly assetId: string }
  | { readonly kind: 'facet_asset'; readonly assetId: string };

// "fac_asset_" and a version-4 UUID, letters in either case.
const asset_id_pattern = /^fac_asset_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

export function isFacetAssetId(value: string): boolean {
  return asset_id_pattern.test(value);
}

export function resolveWorkspaceSurface(id: string): WorkspaceSurface {
  if (id === audio_engine_tab) return { kind: 'engine', engine: 'audio' };
  if (id === knowledge_topology_tab) return { kind: 'engine', engine: 'topology' };
  if (id === minutes_recording_tab) return { kind: 'engine', engine: 'minutes_recording' };
  const parts = id.split(':');
  if (parts.length === 4 && parts[0] === 'facet' && parts[1] === 'v1' && isFacetAssetId(parts[3] ?? '')) {
    const assetId = parts[3] as string;
    if (parts[2] === 'preview') return { kind: 'facet_preview', assetId };
    if (parts[2] === 'asset') return { kind: 'facet_asset', assetId };
  }
  return { kind: 'document', path: id };
}

/**
 * Engine tabs keep their place when a document opens: the document gets a tab of its own
 * after them instead of replacing them. The meeting recorder is deliberately not one.
 */
export function isEngineTab(id: string): boolean {
  const surface = resolveWorkspaceSurface(id);
  switch (surface.kind) {
    case 'engine':
      return surface.engine !== 'minutes_recording';
    case 'facet_preview':
    case 'facet_asset':
      return true;
    case 'document':
      return false;
  }
}

export function isDocumentTab(id: string): boolean {
  return resolveWorkspaceSurface(id).kind === 'document';
}
