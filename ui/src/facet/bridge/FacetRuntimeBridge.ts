// Turns one runtime's events into the immutable snapshot the media views render, and the
// views' commands into runtime operations and navigation. The views never hold the runtime.

import type { FacetCatalogAsset } from '../catalog';
import { FacetOperationError, facet_preflight_pending, type FacetGenerationPreflight } from '../create';
import { facet_recall_pending, type FacetImportPhase } from '../intake';
import { FACET_STAGING_FOLDER, isFacetErrorEnvelope, type FacetRunRecord, type FacetTransactionRecord } from '../records';
import type { FacetCreateEntry, FacetDiscoveryLease, FacetErrorEnvelope, FacetRuntime, FacetRuntimeEvent } from '../runtime';
import {
  FACET_RUNTIME_CONTRACT_REVISION,
  type FacetAssetViewModel,
  type FacetBack,
  type FacetCreateView,
  type FacetLibraryState,
  type FacetLibraryView,
  type FacetOrphanDisposition,
  type FacetRoute,
  type FacetRunPresentation,
  type FacetRunView,
  type FacetSnapshot,
  type FacetView,
} from './snapshotContract';

export interface FacetShellPort {
  close(): void;
  pinPreview?(assetId: string): void;
  /** Whether generation can start now; the page's foundry manifest by default (see the surface). */
  preflight?(): Promise<FacetGenerationPreflight>;
}

export type FacetNavigationIntent =
  | { readonly intent: 'open_library'; readonly anchor?: string }
  | { readonly intent: 'open_asset'; readonly assetId: string; readonly presentation: 'quick' | 'full'; readonly back?: FacetBack }
  | { readonly intent: 'open_create'; readonly entry: FacetCreateEntry }
  | { readonly intent: 'open_create_from_asset'; readonly assetId: string; readonly anchor?: string }
  | { readonly intent: 'open_running' | 'open_result'; readonly runId: string }
  | { readonly intent: 'back' }
  | { readonly intent: 'close' }
  | { readonly intent: 'pin_preview'; readonly assetId: string };

export type FacetImportCommandTarget =
  { readonly kind: 'library' } | { readonly kind: 'create_reference'; readonly draft: { readonly prompt: string; readonly entry: FacetCreateEntry } };

export type FacetCommand =
  | { readonly command: 'discover'; readonly refresh: boolean }
  | { readonly command: 'navigate'; readonly intent: FacetNavigationIntent }
  | { readonly command: 'import'; readonly source: string; readonly requestId: string; readonly target: FacetImportCommandTarget }
  | { readonly command: 'recall'; readonly query: string }
  | { readonly command: 'submit'; readonly entry: FacetCreateEntry; readonly prompt: string; readonly locale: string }
  | { readonly command: 'cancel' | 'resume'; readonly runId: string }
  | { readonly command: 'retry'; readonly runId: string; readonly nonce: string }
  | { readonly command: 'reveal' | 'export'; readonly assetId: string };

const global_entry: FacetCreateEntry = { kind: 'global', back: { surface: 'library' }, reference: null };

/** Thrown for a state no branch knows; the context names where it was met. */
export function assertNever(context: string, value: unknown): never {
  throw new Error(`FACET_UNSUPPORTED_STATE:${context}:${JSON.stringify(value)}`);
}

export function runPresentationFromRecord(run: FacetRunRecord): FacetRunPresentation {
  const status = run.status;
  switch (status) {
    case 'draft':
    case 'submitting':
    case 'queued':
    case 'running':
    case 'cancel_requested':
    case 'cancelled':
      return { kind: status };
    case 'result_ready':
    case 'persisting':
      return { kind: status, previewAssetId: run.output.committed_asset_id };
    case 'recovery_required':
    case 'failed':
      if (!isFacetErrorEnvelope(run.error)) throw new Error('FACET_INVALID_ERROR_ENVELOPE');
      return { kind: status, error: run.error };
    case 'committed':
      if (run.output.committed_asset_id === null) throw new Error('FACET_UNSUPPORTED_STATE:committed_run_without_asset');
      return { kind: status, assetId: run.output.committed_asset_id };
    default:
      return assertNever('run_status', status);
  }
}

const task_status_by_run: Readonly<Record<string, FacetRunView['taskStatus']>> = {
  queued: 'pending',
  running: 'running',
  cancel_requested: 'running',
  cancelled: 'cancelled',
  failed: 'failed',
  result_ready: 'done',
  persisting: 'done',
  committed: 'done',
};

export function orphanDisposition(journal: FacetTransactionRecord): FacetOrphanDisposition | null {
  if (journal.phase !== 'quarantined') return null;
  return {
    kind: 'quarantined',
    code: journal.error?.code || 'LATE_RESULT_AFTER_CONFIRMED_CANCEL',
    boundary: journal.error?.boundary || 'unknown',
    taskId: journal.error?.task_id ?? journal.task_id,
  };
}

export function createModel(entry: FacetCreateEntry, prompt = ''): FacetCreateView {
  return {
    route: 'create',
    entry,
    phase: 'capability_checking',
    prompt,
    reference: entry.reference,
    capability: facet_preflight_pending.capability,
    validationError: null,
    canSubmit: false,
  };
}

function canSubmit(view: FacetCreateView): boolean {
  return view.capability.available && view.prompt.trim() !== '';
}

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
  private runSequence = 0;
  private readonly latestRunEvent = new Map<string, number>();
  private availabilityRead: Promise<void> | null = null;
  private preflightGeneration = 0;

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
    let recall = previous?.recall ?? null;
    if (recall) {
      // A recalled asset that left the library leaves the answer too, which is then stale.
      const present = new Set(assets.map((asset) => asset.assetId));
      const kept = recall.assetIds.filter((id) => present.has(id));
      if (kept.length !== recall.assetIds.length) recall = { ...recall, assetIds: kept, stale: true };
    }
    return {
      route: 'library',
      state,
      assets,
      selectedAssetId: selected !== null && assets.some((asset) => asset.assetId === selected) ? selected : null,
      cfp: previous?.cfp ?? facet_recall_pending,
      recall,
    };
  }

  initialize(): void {
    if (this.active) return;
    this.active = true;
    this.unsubscribe = this.runtime.subscribe((event) => this.onEvent(event));
    void this.discover(false);
    void this.readAvailability();
  }

  dispose(): void {
    this.active = false;
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.lease?.release('surface_disposed');
    this.lease = null;
  }

  private readAvailability(): Promise<void> {
    this.availabilityRead ??= Promise.resolve().then(() => {
      const cfp = this.runtime.cfpAvailability();
      if (this.active && this.snapshot.view.route === 'library') this.publish({ view: { ...this.snapshot.view, cfp } });
    });
    return this.availabilityRead.catch(() => undefined);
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
    } else if (event.kind === 'run') {
      const sequence = ++this.runSequence;
      this.latestRunEvent.set(event.run.run_id, sequence);
      void this.showRun(event.run, sequence).catch(() => undefined);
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
      case 'import':
        return this.importMedia(command);
      case 'recall':
        return this.recall(command.query);
      case 'submit':
        return this.submit(command.entry, command.prompt, command.locale);
      case 'cancel':
        await this.runtime.cancel(command.runId);
        return;
      case 'resume':
        await this.runtime.resume(command.runId);
        return;
      case 'retry':
        await this.runtime.retry(command.runId, command.nonce, 'en');
        return;
      case 'reveal':
        return this.runtime.reveal(command.assetId);
      case 'export':
        await this.runtime.exportCopy(command.assetId);
        return;
      default:
        return assertNever('ui_command', command);
    }
  }

  // ---- Create ----

  private showCreate(entry: FacetCreateEntry, prompt = ''): void {
    const view = createModel(entry, prompt);
    this.publish({ route: { route: 'create', entry }, view });
    const generation = ++this.preflightGeneration;
    const preflight = this.shell.preflight ? this.shell.preflight() : Promise.resolve(facet_preflight_pending);
    void preflight
      .then((answer) => {
        const current = this.snapshot.view;
        if (!this.active || generation !== this.preflightGeneration || current.route !== 'create' || current.phase !== 'capability_checking') return;
        const next: FacetCreateView = { ...current, phase: answer.phase, capability: answer.capability };
        this.publish({ view: { ...next, canSubmit: next.phase === 'editing' && canSubmit(next) } });
      })
      .catch(() => {
        const current = this.snapshot.view;
        if (!this.active || generation !== this.preflightGeneration || current.route !== 'create') return;
        this.publish({
          view: { ...current, phase: 'editing', capability: { available: false, state: 'unavailable', reason: 'preflight_failed' }, canSubmit: false },
        });
      });
  }

  private async submit(entry: FacetCreateEntry, prompt: string, locale: string): Promise<void> {
    const view = this.snapshot.view;
    if (view.route !== 'create' || !view.capability.available)
      throw new FacetOperationError({
        code: 'FACET_GENERATION_PREFLIGHT_REQUIRED',
        message: 'FACET_GENERATION_PREFLIGHT_REQUIRED',
        stage: 'submit',
        retryable: false,
      });
    const before = view;
    this.publish({ view: { ...view, prompt, phase: 'submitting', canSubmit: false } });
    try {
      await this.runtime.submit({ entry, prompt, locale, nonce: null });
    } catch (error) {
      // Nothing started: the draft comes back as it was, with the refusal to read.
      const current = this.snapshot.view;
      if (this.active && current.route === 'create' && current.phase === 'submitting') {
        const envelope = error instanceof FacetOperationError ? error.envelope : null;
        this.publish({ view: { ...before, prompt, validationError: envelope, canSubmit: canSubmit({ ...before, prompt }) } });
      }
      throw error;
    }
  }

  private async importMedia(command: Extract<FacetCommand, { command: 'import' }>): Promise<void> {
    const target = command.target;
    if (target.kind === 'create_reference') {
      const view = this.snapshot.view;
      if (this.snapshot.route.route !== 'create' || view.route !== 'create')
        throw new FacetOperationError({
          code: 'FACET_IMPORT_CREATE_CONTEXT_REQUIRED',
          message: 'FACET_IMPORT_CREATE_CONTEXT_REQUIRED',
          stage: 'import',
          retryable: false,
        });
      const draft = target.draft;
      const base: FacetCreateView = { ...view, entry: draft.entry, prompt: draft.prompt, reference: draft.entry.reference };
      const show = (patch: Partial<FacetCreateView>) => {
        const current = this.snapshot.view;
        if (!this.active || current.route !== 'create') return;
        const next = { ...base, ...patch };
        this.publish({ route: { route: 'create', entry: next.entry }, view: { ...next, canSubmit: patch.canSubmit ?? false } });
      };
      const onPhase = (phase: FacetImportPhase) =>
        show({
          phase: phase === 'hashing' ? 'reference_hashing' : phase === 'deduplicating' ? 'reference_deduplicated' : 'reference_importing',
          validationError: null,
        });
      const result = await this.runtime.importAsset(command.source, command.requestId, 'create_reference', onPhase);
      if (result.kind === 'cancelled') return show({ phase: 'reference_picker_cancelled', validationError: null, canSubmit: canSubmit(base) });
      if (result.kind === 'failed') {
        const invalid = ['REFERENCE_TOO_LARGE', 'FACET_IMPORT_INVALID_MEDIA', 'FACET_IMPORT_INVALID_REFERENCE'].includes(result.error.code);
        return show({ phase: invalid ? 'reference_invalid' : 'reference_import_failed', validationError: result.error, canSubmit: canSubmit(base) });
      }
      const asset = await this.runtime.readAsset(result.assetId);
      const reference = this.runtime.referenceFromAsset(asset);
      const next: FacetCreateView = { ...base, entry: { kind: 'asset', back: draft.entry.back, reference }, reference };
      return show({ ...next, phase: result.deduplicated ? 'reference_deduplicated' : 'reference_ready', validationError: null, canSubmit: canSubmit(next) });
    }
    const result = await this.runtime.importAsset(command.source, command.requestId, 'library');
    if (result.kind === 'imported') return this.navigate({ intent: 'open_asset', assetId: result.assetId, presentation: 'full' });
    if (result.kind === 'failed' && this.active && this.snapshot.view.route === 'library')
      this.publish({ view: { ...this.snapshot.view, state: { kind: 'degraded', error: result.error } } });
  }

  private async recall(query: string): Promise<void> {
    const trimmed = query.trim();
    const result = await this.runtime.recallAssets(trimmed);
    const view = this.snapshot.view;
    if (!this.active || view.route !== 'library') return;
    this.publish({ view: { ...view, cfp: result.availability, recall: { query: trimmed, assetIds: result.assetIds, stale: false } } });
  }

  // ---- Runs ----

  private async showRun(run: FacetRunRecord, sequence: number | null): Promise<void> {
    const journal = await this.runtime.readTransaction(run.run_id).catch(() => null);
    if (!journal || !this.active) return;
    if (sequence !== null && this.latestRunEvent.get(run.run_id) !== sequence) return;
    const presentation = runPresentationFromRecord(run);
    const route = run.status === 'committed' || run.status === 'result_ready' || run.status === 'persisting' ? 'result' : 'running';
    const current = this.snapshot.route;
    const entry =
      this.runtime.readEntry(run.run_id) ??
      (current.route === 'create' || current.route === 'running' || current.route === 'result' ? current.entry : global_entry);
    let previewAsset: FacetAssetViewModel | null = null;
    const assetId = run.output.committed_asset_id ?? journal.asset_id;
    if ((run.status === 'committed' || journal.phase === 'asset_committed' || journal.phase === 'run_committed') && assetId !== null) {
      const asset = await this.runtime.readAsset(assetId).catch(() => null);
      previewAsset = asset ? assetViewModel(asset, this.runtime, false) : null;
    } else if ((run.status === 'result_ready' || run.status === 'persisting') && journal.result_meta && journal.staging_media_path) {
      const meta = journal.result_meta;
      previewAsset = {
        assetId: assetId ?? run.run_id,
        title: `${run.run_id}.${meta.mime_type.split('/')[1] ?? 'image'}`,
        mediaType: 'image',
        origin: 'generated',
        mimeType: meta.mime_type,
        byteLength: meta.byte_length,
        width: null,
        height: null,
        durationSeconds: null,
        location: 'available',
        vaultRelativePath: journal.staging_media_path.startsWith(FACET_STAGING_FOLDER) ? journal.staging_media_path : null,
        sourceUrl: null,
        thumbnailPort: null,
        viewerVideoPort: null,
        producedByRunId: run.run_id,
      };
    }
    if (!this.active || (sequence !== null && this.latestRunEvent.get(run.run_id) !== sequence)) return;
    const view: FacetRunView = {
      route,
      runId: run.run_id,
      taskStatus: task_status_by_run[run.status] ?? null,
      runStatus: run.status,
      transactionPhase: journal.phase,
      presentation,
      previewAsset,
      orphanDisposition: orphanDisposition(journal),
      entry,
    };
    this.publish({ route: { route, runId: run.run_id, entry }, view });
  }

  // ---- Navigation ----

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

  private async restore(route: FacetRoute): Promise<void> {
    switch (route.route) {
      case 'library':
        return this.showLibrary(route.anchor);
      case 'viewer':
        return this.showAsset(route.assetId, route.presentation, route.back);
      case 'create':
        return this.showCreate(route.entry);
      case 'running':
      case 'result':
        return this.showRun(await this.runtime.readRun(route.runId), null);
      default:
        return assertNever('route_restore', route);
    }
  }

  private async navigate(intent: FacetNavigationIntent): Promise<void> {
    if (intent.intent.startsWith('open_')) this.history.push(this.snapshot.route);
    switch (intent.intent) {
      case 'open_library':
        this.showLibrary(intent.anchor);
        return;
      case 'open_asset':
        return this.showAsset(intent.assetId, intent.presentation, intent.back ?? { surface: 'library' });
      case 'open_create':
        this.showCreate(intent.entry);
        return;
      case 'open_create_from_asset': {
        const asset = await this.runtime.readAsset(intent.assetId).catch((error: unknown) => {
          this.history.pop();
          throw error;
        });
        let reference;
        try {
          reference = this.runtime.referenceFromAsset(asset);
        } catch {
          this.history.pop();
          throw new FacetOperationError({ code: 'UNSUPPORTED_REFERENCE_MIME', message: 'UNSUPPORTED_REFERENCE_MIME', stage: 'navigate', retryable: false });
        }
        this.showCreate({
          kind: 'asset',
          back: { surface: 'viewer', assetId: asset.asset_id, anchor: intent.anchor ?? `viewer:${asset.asset_id}` },
          reference,
        });
        return;
      }
      case 'open_running':
      case 'open_result':
        return this.showRun(await this.runtime.readRun(intent.runId), null);
      case 'back': {
        const route = this.snapshot.route;
        const previous = this.history.pop();
        if (!previous) return this.close();
        if (route.route === 'viewer' && route.back.surface === 'library') {
          this.showLibrary(route.back.anchor);
          return;
        }
        return this.restore(previous);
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
      default:
        return assertNever('navigation_intent', intent);
    }
  }

  private close(): void {
    this.lease?.release('close');
    this.lease = null;
    this.shell.close();
  }
}
