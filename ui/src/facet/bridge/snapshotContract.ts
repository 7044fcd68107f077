// The snapshot the media views render, and the check they run before rendering any of it: a
// snapshot that breaks the contract stops the engine's view safely instead of showing a
// half-valid state.

import type { FacetCatalogAsset, FacetLocationStatus } from '../catalog';
import type { FacetErrorEnvelope } from '../runtime';
import type { FacetViewerVideoPort } from '../runtime';
import type { FacetThumbnailPort } from '../thumbnails';

export const FACET_RUNTIME_CONTRACT_REVISION = 5;

export interface FacetAssetViewModel {
  readonly assetId: string;
  readonly title: string;
  readonly mediaType: 'image' | 'video';
  readonly origin: FacetCatalogAsset['origin'];
  readonly mimeType: string;
  readonly byteLength: number;
  readonly width: number | null;
  readonly height: number | null;
  readonly durationSeconds: number | null;
  readonly location: FacetLocationStatus;
  readonly vaultRelativePath: string | null;
  readonly sourceUrl: null;
  readonly thumbnailPort: FacetThumbnailPort | null;
  readonly viewerVideoPort: FacetViewerVideoPort | null;
  readonly producedByRunId: string | null;
}

export type FacetLibraryState =
  | { readonly kind: 'discovering'; readonly discoveredCount: number; readonly bufferedCount: number }
  | { readonly kind: 'ready' }
  | { readonly kind: 'empty' }
  | { readonly kind: 'degraded'; readonly error: FacetErrorEnvelope };

export type FacetCfpState = 'absent' | 'disabled' | 'healthy' | 'broken';

export type FacetBack = { readonly surface: 'library'; readonly anchor?: string };

export type FacetRoute =
  | { readonly route: 'library'; readonly anchor?: string }
  | { readonly route: 'viewer'; readonly assetId: string; readonly presentation: 'quick' | 'full'; readonly back: FacetBack };

export interface FacetLibraryView {
  readonly route: 'library';
  readonly state: FacetLibraryState;
  readonly assets: readonly FacetAssetViewModel[];
  readonly selectedAssetId: string | null;
  readonly cfp: { readonly state: FacetCfpState };
  readonly recall: null | { readonly query: string; readonly assetIds: readonly string[]; readonly stale: boolean };
}

export interface FacetViewerView {
  readonly route: 'viewer';
  readonly asset: FacetAssetViewModel;
  readonly state:
    { readonly kind: 'ready'; readonly mode: 'fit'; readonly zoom: 1 } | { readonly kind: FacetLocationStatus | 'loading' | 'unsupported' | 'corrupt' };
  readonly video: null | { readonly state: 'idle'; readonly currentTime: 0; readonly duration: number | null; readonly seekTarget: null };
  readonly locator: { readonly kind: 'available'; readonly label: 'Reveal' } | { readonly kind: 'unavailable' };
  readonly presentation: 'quick' | 'full';
  readonly preview: 'transient' | 'pinned';
  readonly back: FacetBack;
}

export type FacetView = FacetLibraryView | FacetViewerView;

export interface FacetSnapshot {
  readonly contractRevision: number;
  readonly vaultEpoch: number;
  readonly shell: string;
  readonly route: FacetRoute;
  readonly view: FacetView;
  readonly lifecycleError: null | { readonly source: string; readonly error: FacetErrorEnvelope; readonly occurredAt: string };
}

export interface FacetContractIssue {
  readonly code: string;
  readonly message: string;
}

const desktop_routes = new Set(['library', 'viewer', 'create', 'running', 'result']);
const library_states = new Set(['discovering', 'ready', 'empty', 'degraded']);
const cfp_states = new Set(['absent', 'disabled', 'healthy', 'broken']);
const viewer_states = new Set(['loading', 'ready', 'unsupported', 'missing', 'offline', 'permission_denied', 'corrupt']);

export function validateDesktopSnapshot(snapshot: FacetSnapshot): FacetContractIssue | null {
  const issue = (code: string, message: string) => ({ code: `FACET_UNSUPPORTED_STATE:${code}`, message });
  if (snapshot.contractRevision !== FACET_RUNTIME_CONTRACT_REVISION)
    return issue('contract_revision', `Desktop UI supports Contract revision 5; received ${String(snapshot.contractRevision)}.`);
  if (snapshot.shell !== 'desktop') return issue('shell', `Desktop UI cannot render the ${snapshot.shell} shell.`);
  if (snapshot.route.route !== snapshot.view.route)
    return issue('route_view_mismatch', `Route ${snapshot.route.route} does not match view ${snapshot.view.route}.`);
  if (!desktop_routes.has(snapshot.route.route)) return issue('desktop_route', `Desktop UI received unknown route ${snapshot.route.route}.`);
  const source = snapshot.lifecycleError?.source;
  if (source !== undefined && source !== 'boot' && source !== 'foreground')
    return issue('lifecycle_error_source', `Desktop UI received unknown lifecycle source ${source}.`);
  const view = snapshot.view;
  if (view.route === 'library') {
    if (!library_states.has(view.state.kind)) return issue('library_state', `Library received unknown state ${view.state.kind}.`);
    if (!cfp_states.has(view.cfp.state)) return issue('cfp_state', `Library received unknown CFP state ${view.cfp.state}.`);
  }
  if (view.route === 'viewer') {
    if (!viewer_states.has(view.state.kind)) return issue('viewer_state', `Viewer received unknown state ${view.state.kind}.`);
    const asset = view.asset;
    const port = asset.mediaType === 'video' ? asset.viewerVideoPort : asset.thumbnailPort;
    if (view.state.kind === 'ready' && asset.location === 'available' && asset.sourceUrl === null && !port) {
      return { code: 'FACET_MEDIA_SOURCE_MISSING', message: 'Runtime marked this media available but supplied no opaque native media port.' };
    }
  }
  return null;
}
