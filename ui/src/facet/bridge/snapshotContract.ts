// The snapshot the media views render, and the check they run before rendering any of it: a
// snapshot that breaks the contract stops the engine's view safely instead of showing a
// half-valid state.

import type { FacetCatalogAsset, FacetLocationStatus } from '../catalog';
import type { FacetGenerationCapability } from '../create';
import type { FacetRecallAvailability } from '../intake';
import { facet_run_statuses, type FacetRunStatus, type FacetTransactionPhase } from '../records';
import type { FacetCreateBack, FacetCreateEntry, FacetCreateReference, FacetErrorEnvelope } from '../runtime';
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

export type FacetBack = FacetCreateBack;

export type FacetRoute =
  | { readonly route: 'library'; readonly anchor?: string }
  | { readonly route: 'viewer'; readonly assetId: string; readonly presentation: 'quick' | 'full'; readonly back: FacetBack }
  | { readonly route: 'create'; readonly entry: FacetCreateEntry }
  | { readonly route: 'running' | 'result'; readonly runId: string; readonly entry: FacetCreateEntry };

export const facet_create_phases = [
  'editing',
  'reference_importing',
  'reference_hashing',
  'reference_deduplicated',
  'reference_ready',
  'reference_picker_cancelled',
  'reference_invalid',
  'reference_import_failed',
  'capability_checking',
  'external_confirmation',
  'submitting',
] as const;
export type FacetCreatePhase = (typeof facet_create_phases)[number];

export interface FacetCreateView {
  readonly route: 'create';
  readonly entry: FacetCreateEntry;
  readonly phase: FacetCreatePhase;
  readonly prompt: string;
  readonly reference: FacetCreateReference | null;
  readonly capability: FacetGenerationCapability;
  readonly validationError: FacetErrorEnvelope | null;
  readonly canSubmit: boolean;
}

export type FacetRunPresentation =
  | { readonly kind: 'draft' | 'submitting' | 'queued' | 'running' | 'cancel_requested' | 'cancelled' }
  | { readonly kind: 'result_ready' | 'persisting'; readonly previewAssetId: string | null }
  | { readonly kind: 'recovery_required' | 'failed'; readonly error: FacetErrorEnvelope }
  | { readonly kind: 'committed'; readonly assetId: string };

export interface FacetOrphanDisposition {
  readonly kind: 'quarantined';
  readonly code: string;
  readonly boundary: string;
  readonly taskId: string | null;
}

export interface FacetRunView {
  readonly route: 'running' | 'result';
  readonly runId: string;
  readonly taskStatus: 'pending' | 'running' | 'cancelled' | 'failed' | 'done' | null;
  readonly runStatus: FacetRunStatus;
  readonly transactionPhase: FacetTransactionPhase;
  readonly presentation: FacetRunPresentation;
  readonly previewAsset: FacetAssetViewModel | null;
  readonly orphanDisposition: FacetOrphanDisposition | null;
  readonly entry: FacetCreateEntry;
}

export interface FacetLibraryView {
  readonly route: 'library';
  readonly state: FacetLibraryState;
  readonly assets: readonly FacetAssetViewModel[];
  readonly selectedAssetId: string | null;
  readonly cfp: FacetRecallAvailability;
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

export type FacetView = FacetLibraryView | FacetViewerView | FacetCreateView | FacetRunView;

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
const create_phases = new Set<string>(facet_create_phases);
const run_presentations = new Set<string>(facet_run_statuses);

export function validateDesktopSnapshot(snapshot: FacetSnapshot): FacetContractIssue | null {
  const issue = (code: string, message: string) => ({ code: `FACET_UNSUPPORTED_STATE:${code}`, message });
  if (snapshot.contractRevision !== FACET_RUNTIME_CONTRACT_REVISION)
    return issue('contract_revision', `Desktop UI supports Contract revision 5; received ${String(snapshot.contractRevision)}.`);
  if (snapshot.shell !== 'desktop') return issue('shell', `Desktop UI cannot render the ${snapshot.shell} shell.`);
  const routeName: string = snapshot.route.route;
  const viewName: string = snapshot.view.route;
  if (routeName !== viewName) return issue('route_view_mismatch', `Route ${snapshot.route.route} does not match view ${snapshot.view.route}.`);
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
  if (view.route === 'create' && !create_phases.has(view.phase)) return issue('create_phase', `Create received unknown phase ${view.phase}.`);
  if (view.route === 'running' || view.route === 'result') {
    const kind: string = view.presentation.kind;
    if (!run_presentations.has(kind)) return issue('run_presentation', `Run received unknown presentation ${kind}.`);
    if (kind === 'committed' && view.previewAsset === null)
      return issue('committed_preview_missing', 'Committed Result has no Runtime-resolved Asset preview.');
    const orphan = view.orphanDisposition;
    if (orphan) {
      const orphanKind: string = orphan.kind;
      if (orphanKind !== 'quarantined') return issue('orphan_disposition', `Desktop UI received unknown orphan disposition ${orphanKind}.`);
      if (kind !== 'cancelled' || view.runStatus !== 'cancelled')
        return issue('quarantine_without_cancelled_run', 'A quarantined late result must preserve an authoritative cancelled Run.');
      if (view.previewAsset !== null) return issue('quarantine_with_preview', 'A quarantined late result cannot expose result media or success presentation.');
    }
  }
  return null;
}
