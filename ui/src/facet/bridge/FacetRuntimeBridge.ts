// Turns one runtime's events into the immutable snapshot the media views render, and the
// views' commands into runtime operations and navigation. The views never hold the runtime.

import type { FacetCatalogAsset } from '../catalog';
import type { FacetDiscoveryLease, FacetErrorEnvelope, FacetRuntime, FacetRuntimeEvent } from '../runtime';
import {
  FACET_RUNTIME_CONTRACT_REVISION,
  type FacetAssetViewModel,
  type FacetBack,
  type FacetLibraryState,
  type FacetLibraryView,
  type FacetRoute,
  type FacetSnapshot,
  type FacetView,
} from './snapshotContract';

export interface FacetShellPort {
  close(): void;
  pinPreview?(assetId: string): void;
}

export type FacetNavigationIntent =
  | { readonly intent: 'open_library'; readonly anchor?: string }
  | { readonly intent: 'open_asset'; readonly assetId: string; readonly presentation: 'quick' | 'full'; readonly back?: FacetBack }
  | { readonly intent: 'back' }
  | { readonly intent: 'close' }
  | { readonly intent: 'pin_preview'; readonly assetId: string };

export type FacetCommand =
  { readonly command: 'discover'; readonly refresh: boolean } | { readonly command: 'navigate'; readonly intent: FacetNavigationIntent };

export function assetViewModel(asset: FacetCatalogAsset, runtime: FacetRuntime | null, withVideoPort: boolean): FacetAssetViewModel {
  const path = asset.location.vault_relative_path;
  const available = asset.location.status === 'available';
  const duration = asset.technical.duration_seconds;
  return {
    assetId: asset.asset_id,
    title: path.split('/').pop() || asset.asset_id,
    mediaType: asset.media_type,
    origin: asset.origin,
    mimeType: asset.content.mime_type,
    byteLength: asset.content.byte_length,
    width: asset.technical.width,
    height: asset.technical.height,
    durationSeconds: typeof duration === 'number' && Number.isFinite(duration) ? duration : null,
    location: asset.location.status,
    vaultRelativePath: available ? path : null,
    sourceUrl: null,
    thumbnailPort: runtime && available ? runtime.libraryThumbnailPort() : null,
    viewerVideoPort: runtime && available && withVideoPort && asset.media_type === 'video' ? runtime.viewerVideoPort() : null,
    producedByRunId: asset.lineage.produced_by_run_id,
  };
}

function catalogError(code: string | null): FacetErrorEnvelope {
  const actual = code ?? 'FACET_CATALOG_NATIVE_FAILURE';
  const message = actual.includes('ROOT_READ_FAILED')
    ? 'The Vault root could not be read. Existing Library facts remain available.'
    : /PERMISSION|DENIED/.test(actual)
      ? 'Some Vault locations require permission. Existing Library facts remain available.'
      : 'The catalog operation did not complete. Existing Library facts remain available.';
  return { code: actual, message, stage: 'catalog', retryable: !/AUTHORITY_REVOKED|CORRUPT|INVALID/.test(actual) };
}

export class FacetRuntimeBridge {
  private snapshot: FacetSnapshot;
  private readonly listeners = new Set<() => void>();
  private active = false;
  private unsubscribe: (() => void) | null = null;
  private lease: FacetDiscoveryLease | null = null;
  private history: FacetRoute[] = [];

  constructor(
    private readonly runtime: FacetRuntime,
    private readonly shell: FacetShellPort,
  ) {
    this.snapshot = {
      contractRevision: FACET_RUNTIME_CONTRACT_REVISION,
      vaultEpoch: runtime.epoch,
      shell: 'desktop',
      route: { route: 'library' },
      view: this.libraryFromProjection(null),
      lifecycleError: null,
    };
  }

  getSnapshot = (): FacetSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private publish(patch: Partial<FacetSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  private libraryFromProjection(previous: FacetLibraryView | null): FacetLibraryView {
    const projection = this.runtime.getCatalogProjection();
    const assets = projection.assets.map((asset) => assetViewModel(asset, this.runtime, false));
    let state: FacetLibraryState;
    if (projection.complete && (projection.failureCount > 0 || projection.failureCode !== null))
      state = { kind: 'degraded', error: catalogError(projection.failureCode) };
    else if (projection.complete) state = assets.length > 0 ? { kind: 'ready' } : { kind: 'empty' };
    else if (projection.failureCode !== null && !projection.discovering) state = { kind: 'degraded', error: catalogError(projection.failureCode) };
    else state = { kind: 'discovering', discoveredCount: projection.discoveredCount, bufferedCount: projection.bufferedCount };
    const selected = previous?.selectedAssetId ?? null;
    return {
      route: 'library',
      state,
      assets,
      selectedAssetId: selected !== null && assets.some((asset) => asset.assetId === selected) ? selected : null,
      cfp: previous?.cfp ?? { state: 'absent' },
      recall: previous?.recall ?? null,
    };
  }

  initialize(): void {
    if (this.active) return;
    this.active = true;
    this.unsubscribe = this.runtime.subscribe((event) => this.onEvent(event));
    void this.discover(false);
  }

  dispose(): void {
    this.active = false;
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.lease?.release('surface_disposed');
    this.lease = null;
  }

  private async discover(refresh: boolean): Promise<void> {
    this.lease ??= this.runtime.acquireDiscoveryLease();
    try {
      await this.lease.request(refresh ? 'refresh' : 'join');
    } catch (error) {
      if (this.active && this.snapshot.view.route === 'library') {
        const code = /FACET_[A-Z0-9_]+/.exec(String((error as Error)?.message ?? error))?.[0] ?? 'FACET_CATALOG_NATIVE_FAILURE';
        this.publish({ view: { ...this.snapshot.view, state: { kind: 'degraded', error: catalogError(code) } } });
      }
    }
    if (this.active && this.snapshot.view.route === 'library') this.publish({ view: this.libraryFromProjection(this.snapshot.view) });
  }

  private onEvent(event: FacetRuntimeEvent): void {
    if (!this.active || event.epoch !== this.runtime.epoch) return;
    if (event.kind === 'catalog') {
      if (this.snapshot.view.route === 'library') this.publish({ view: this.libraryFromProjection(this.snapshot.view) });
      else if (
        this.snapshot.view.route === 'viewer' &&
        event.delta.kind === 'assets_removed' &&
        event.delta.assetIds.includes(this.snapshot.view.asset.assetId)
      ) {
        this.publish({ view: { ...this.snapshot.view, state: { kind: 'missing' } } });
      }
    } else if (event.kind === 'lifecycle') this.publish({ lifecycleError: null });
    else if (event.kind === 'error') this.publish({ lifecycleError: { source: event.source, error: event.error, occurredAt: new Date().toISOString() } });
    else if (event.kind === 'invalidated') {
      this.publish({
        lifecycleError: {
          source: 'foreground',
          error: { code: 'FACET_RUNTIME_INVALIDATED', message: 'Runtime invalidated by Vault epoch change', stage: 'lifecycle', retryable: false },
          occurredAt: new Date().toISOString(),
        },
      });
    }
  }

  async dispatch(command: FacetCommand): Promise<void> {
    if (!this.active) throw new Error('FACET_RUNTIME_DISPOSED');
    switch (command.command) {
      case 'discover':
        return this.discover(command.refresh);
      case 'navigate':
        return this.navigate(command.intent);
    }
  }

  private showLibrary(anchor?: string): void {
    const previous = this.snapshot.view.route === 'library' ? this.snapshot.view : null;
    this.publish({ route: anchor === undefined ? { route: 'library' } : { route: 'library', anchor }, view: this.libraryFromProjection(previous) });
  }

  private async showAsset(assetId: string, presentation: 'quick' | 'full', back: FacetBack): Promise<void> {
    const asset = await this.runtime.readAsset(assetId);
    const model = assetViewModel(asset, this.runtime, true);
    const view: FacetView = {
      route: 'viewer',
      asset: model,
      state: model.location === 'available' ? { kind: 'ready', mode: 'fit', zoom: 1 } : { kind: model.location },
      video: model.mediaType === 'video' ? { state: 'idle', currentTime: 0, duration: model.durationSeconds, seekTarget: null } : null,
      locator: model.location === 'available' ? { kind: 'available', label: 'Reveal' } : { kind: 'unavailable' },
      presentation,
      preview: presentation === 'quick' ? 'transient' : 'pinned',
      back,
    };
    this.publish({ route: { route: 'viewer', assetId, presentation, back }, view });
  }

  private async navigate(intent: FacetNavigationIntent): Promise<void> {
    if (intent.intent.startsWith('open_')) this.history.push(this.snapshot.route);
    switch (intent.intent) {
      case 'open_library':
        this.showLibrary(intent.anchor);
        return;
      case 'open_asset':
        return this.showAsset(intent.assetId, intent.presentation, intent.back ?? { surface: 'library' });
      case 'back': {
        const route = this.snapshot.route;
        const previous = this.history.pop();
        if (!previous) return this.close();
        if (route.route === 'viewer' && route.back.surface === 'library') {
          this.showLibrary(route.back.anchor);
          return;
        }
        if (previous.route === 'library') this.showLibrary(previous.anchor);
        else await this.showAsset(previous.assetId, previous.presentation, previous.back);
        return;
      }
      case 'close':
        return this.close();
      case 'pin_preview': {
        this.shell.pinPreview?.(intent.assetId);
        const view = this.snapshot.view;
        if (view.route === 'viewer' && view.asset.assetId === intent.assetId) {
          const route = this.snapshot.route.route === 'viewer' ? { ...this.snapshot.route, presentation: 'full' as const } : this.snapshot.route;
          this.publish({ route, view: { ...view, presentation: 'full', preview: 'pinned' } });
        }
        return;
      }
    }
  }

  private close(): void {
    this.lease?.release('close');
    this.lease = null;
    this.shell.close();
  }
}
