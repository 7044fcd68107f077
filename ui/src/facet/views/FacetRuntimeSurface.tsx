// Mounts the open vault's runtime and a bridge for one media surface (the workstation or a
// workspace tab) and shows safe placeholders while it cannot: no vault, still initializing,
// or stopped. Leaving the surface disposes the bridge and releases its media lease.

import './facet.css';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useT } from '../../i18n';
import { FacetRuntimeBridge, validateDesktopSnapshot, type FacetSnapshot } from '../bridge';
import { pageFacetGenerationPreflight } from '../create';
import { acquireFacetShellRuntimeMediaSurface, FacetRuntimeManager, type FacetMediaSurfaceLease, type FacetRuntime } from '../runtime';
import type { FacetRuntimeSettings } from '../runtime';
import { FacetCreate } from './FacetCreate';
import { FacetLibrary } from './FacetLibrary';
import { FacetRun } from './FacetRun';
import { FacetErrorFact, FacetStatusBox } from './facetShared';
import { FacetViewer } from './FacetViewer';
import { disposeFacetLibraryThumbnailSchedulerForSession } from './thumbnailHooks';

export const FACET_UNSUPPORTED_EVENT = 'facet:unsupported-state';

export interface FacetRuntimeSurfaceProps {
  readonly vaultPath: string | null;
  readonly settings: FacetRuntimeSettings;
  readonly shell: 'desktop';
  readonly initialAssetId?: string;
  readonly presentation: 'quick' | 'full';
  readonly onClose: () => void;
  readonly onPinPreview?: (assetId: string) => void;
}

function useCurrentRuntime(vaultPath: string | null): FacetRuntime | null {
  const runtime = useSyncExternalStore(
    (listener) => FacetRuntimeManager.subscribe(listener),
    () => FacetRuntimeManager.current,
  );
  return runtime && vaultPath !== null && runtime.vaultRoot === vaultPath.replace(/\\/g, '/').replace(/\/+$/, '') ? runtime : null;
}

function useBridgeSnapshot(bridge: FacetRuntimeBridge | null): FacetSnapshot | null {
  return useSyncExternalStore(
    (listener) => (bridge ? bridge.subscribe(listener) : () => {}),
    () => (bridge ? bridge.getSnapshot() : null),
  );
}

export function FacetRuntimeSurface(props: FacetRuntimeSurfaceProps) {
  const t = useT();
  const runtime = useCurrentRuntime(props.vaultPath);
  const [bridge, setBridge] = useState<FacetRuntimeBridge | null>(null);
  const [stopped, setStopped] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const leaseRef = useRef<FacetMediaSurfaceLease | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const snapshot = useBridgeSnapshot(bridge);

  useEffect(() => {
    if (!runtime) return;
    const lease =
      leaseRef.current ??
      acquireFacetShellRuntimeMediaSurface(
        runtime,
        props.initialAssetId ? (props.presentation === 'full' ? 'editor_full_viewer' : 'editor_quick_viewer') : 'workstation',
      );
    leaseRef.current = lease;
    let left = false;
    let made: FacetRuntimeBridge | null = null;
    setStopped(false);
    const start = attempt === 0 ? lease.ready : Promise.resolve();
    start
      .then(async () => {
        if (left) return;
        made = new FacetRuntimeBridge(runtime, {
          close: () => propsRef.current.onClose(),
          pinPreview: (assetId) => propsRef.current.onPinPreview?.(assetId),
          preflight: () => pageFacetGenerationPreflight(runtime.settings.apiKey),
        });
        made.initialize();
        setBridge(made);
        await runtime.boot();
        const initial = propsRef.current.initialAssetId;
        if (initial && !left)
          await made.dispatch({ command: 'navigate', intent: { intent: 'open_asset', assetId: initial, presentation: propsRef.current.presentation } });
      })
      .catch(() => {
        if (left) return;
        made?.dispose();
        setBridge(null);
        setStopped(true);
      });
    return () => {
      left = true;
      made?.dispose();
      setBridge(null);
    };
  }, [runtime, attempt]);

  // The lease lives as long as the surface, across retries; a failed release is ignored.
  useEffect(
    () => () => {
      void leaseRef.current?.release().catch(() => undefined);
      leaseRef.current = null;
    },
    [runtime],
  );

  useEffect(() => {
    if (!snapshot || !leaseRef.current) return;
    const view = snapshot.view;
    const shown =
      view.route === 'library'
        ? view.assets
        : view.route === 'viewer'
          ? [view.asset]
          : view.route === 'running' || view.route === 'result'
            ? [view.previewAsset]
            : [];
    const ports = new Set(shown.map((asset) => asset?.thumbnailPort ?? null));
    for (const port of ports) if (port) leaseRef.current.registerDrain(port, () => disposeFacetLibraryThumbnailSchedulerForSession(port));
  }, [snapshot]);

  useEffect(() => {
    if (!runtime) return;
    const onVisible = () => {
      if (document.visibilityState === 'visible' && !runtime.isDisposed) void runtime.foreground().catch(() => undefined);
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => document.removeEventListener('visibilitychange', onVisible);
  }, [runtime]);

  const back = (
    <button type="button" className="facet-button" onClick={props.onClose}>
      {t('facet.return_workspace')}
    </button>
  );
  if (stopped) {
    return (
      <FacetStatusBox title={t('facet.stopped_safely')} detail={t('facet.stopped_safely_detail')} alert>
        {leaseRef.current && (
          <button
            type="button"
            className="facet-button"
            disabled={retrying}
            onClick={() => {
              setRetrying(true);
              void leaseRef.current
                ?.retrySuspension()
                .then(() => setAttempt((n) => n + 1))
                .catch(() => undefined)
                .finally(() => setRetrying(false));
            }}
          >
            {t('facet.retry_media_session')}
          </button>
        )}
        {back}
      </FacetStatusBox>
    );
  }
  if (props.vaultPath === null)
    return (
      <FacetStatusBox title={t('facet.requires_vault')} detail="">
        {back}
      </FacetStatusBox>
    );
  if (!runtime || !bridge || !snapshot) {
    return (
      <FacetStatusBox title={t('facet.initializing_facet')} detail={t('facet.initializing_facet_detail')}>
        {back}
      </FacetStatusBox>
    );
  }
  return <FacetDesktopRoot key={snapshot.vaultEpoch} snapshot={snapshot} bridge={bridge} />;
}

function FacetDesktopRoot({ snapshot, bridge }: { snapshot: FacetSnapshot; bridge: FacetRuntimeBridge }) {
  const t = useT();
  const issue = validateDesktopSnapshot(snapshot);
  const reported = useRef<string | null>(null);
  useEffect(() => {
    if (issue && reported.current !== issue.code) {
      reported.current = issue.code;
      window.dispatchEvent(new CustomEvent(FACET_UNSUPPORTED_EVENT, { detail: issue }));
    }
  }, [issue]);
  const dispatch = (command: Parameters<FacetRuntimeBridge['dispatch']>[0]) => bridge.dispatch(command);
  return (
    <div className="facet-root">
      {snapshot.lifecycleError && (
        <section className="facet-lifecycle" role="alert" aria-label={t('facet.lifecycle_failure_label')}>
          <strong>{t('facet.lifecycle_recovery_failed')}</strong> · {snapshot.lifecycleError.source} · {snapshot.lifecycleError.occurredAt}
          <p>{t('facet.lifecycle_safe_detail')}</p>
          <FacetErrorFact error={snapshot.lifecycleError.error} />
        </section>
      )}
      {issue ? (
        <FacetStatusBox title={t('facet.unsupported_state')} detail={t('facet.stopped_safely')} alert>
          <p>{issue.message}</p>
          <code>{issue.code}</code>
        </FacetStatusBox>
      ) : snapshot.view.route === 'library' ? (
        <FacetLibrary view={snapshot.view} anchor={snapshot.route.route === 'library' ? snapshot.route.anchor : undefined} dispatch={dispatch} />
      ) : snapshot.view.route === 'viewer' ? (
        <FacetViewer key={snapshot.view.asset.assetId} view={snapshot.view} dispatch={dispatch} />
      ) : snapshot.view.route === 'create' ? (
        <FacetCreate view={snapshot.view} dispatch={dispatch} />
      ) : (
        <FacetRun key={snapshot.view.runId} view={snapshot.view} dispatch={dispatch} />
      )}
    </div>
  );
}
