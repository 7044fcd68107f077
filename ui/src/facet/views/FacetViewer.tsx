// The viewer: one asset in the quick or the full presentation, images with fit, 1:1 and zoom,
// videos through a leased source with seeking. Keys work unless a form field has focus.

import { useEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { facetLeaseUrl } from '../../shell';
import type { FacetCommand, FacetViewerView } from '../bridge';
import { facetErrorCode } from '../thumbnails';
import { FacetAssetFacts, FacetRefusal, FacetUnavailable } from './facetShared';
import {
  actualSizeRefusal,
  boundedFacetViewerSeek,
  facetViewerVideoSource,
  formatMediaTime,
  nextViewerZoom,
  supportsFacetViewerActualSize,
  viewerImageBucket,
  viewerImageDisplaySize,
  viewerImageFitZoom,
  viewerVideoFailureCode,
  viewerZoomReadout,
  type ViewerMode,
} from './mosaicRules';
import { useFacetLibraryThumbnail } from './thumbnailHooks';
import { useElementSize } from './useElementSize';

type Dispatch = (command: FacetCommand) => Promise<void>;

const protocol_load_failed = 'FACET_MEDIA_PROTOCOL_LOAD_FAILED';

function useDebouncedBucket(bucket: number, delay = 120): number {
  const [adopted, setAdopted] = useState(bucket);
  useEffect(() => {
    if (bucket === adopted) return;
    const timer = setTimeout(() => setAdopted(bucket), delay);
    return () => clearTimeout(timer);
  }, [bucket, adopted, delay]);
  return adopted;
}

function ViewerImage(props: { view: FacetViewerView; mode: ViewerMode; zoom: number; onFitZoom: (zoom: number) => void }) {
  const t = useT();
  const { asset } = props.view;
  const { ref, size } = useElementSize<HTMLDivElement>({ width: 0, height: 0 });
  const dpr = window.devicePixelRatio || 1;
  const bucket = viewerImageBucket(props.mode, props.zoom, asset, size, dpr);
  const adopted = useDebouncedBucket(bucket);
  const enabled = size.width > 0 && size.height > 0 && adopted === bucket;
  const thumb = useFacetLibraryThumbnail({
    port: asset.thumbnailPort,
    assetId: asset.assetId,
    targetPhysicalPixels: adopted,
    componentRequestToken: `facet-viewer-image-${asset.assetId.replace(/[^A-Za-z0-9]/g, '').slice(-20)}-${adopted}`,
    enabled,
  });
  const [loadFailed, setLoadFailed] = useState(false);
  // A leased image can take a while to arrive and decode; until it has, the stage says so.
  const [loadedUrl, setLoadedUrl] = useState<string | null>(null);
  useEffect(() => setLoadFailed(false), [asset.assetId, adopted]);
  const source =
    thumb.kind === 'ready' && thumb.lease.sourcePixelWidth && thumb.lease.sourcePixelHeight
      ? { width: thumb.lease.sourcePixelWidth, height: thumb.lease.sourcePixelHeight }
      : asset.width !== null && asset.height !== null
        ? { width: asset.width, height: asset.height }
        : null;
  const { onFitZoom } = props;
  useEffect(() => {
    if (source && size.width > 0) onFitZoom(viewerImageFitZoom(size, source, dpr));
  }, [source?.width, source?.height, size.width, size.height, dpr, onFitZoom]);
  const display = viewerImageDisplaySize(props.mode, props.zoom, size, source, dpr);
  return (
    <div className="facet-viewer__stage" ref={ref}>
      {thumb.kind === 'ready' && !loadFailed && display && (
        <img
          className="facet-viewer__image"
          src={thumb.sourceUrl}
          alt={asset.title}
          style={{ width: display.width, height: display.height }}
          data-loaded={loadedUrl === thumb.sourceUrl ? 'true' : undefined}
          onLoad={() => setLoadedUrl(thumb.sourceUrl)}
          onError={() => {
            thumb.release();
            setLoadFailed(true);
          }}
        />
      )}
      {(thumb.kind !== 'ready' || loadFailed || loadedUrl !== thumb.sourceUrl) && (
        <span className="facet-media__status" role="status">
          {thumb.kind === 'failed' ? <code>{thumb.code}</code> : loadFailed ? <code>{protocol_load_failed}</code> : t('facet.thumbnail_loading')}
        </span>
      )}
    </div>
  );
}

function ViewerVideo({ view, playRef }: { view: FacetViewerView; playRef: { current: (() => void) | null } }) {
  const t = useT();
  const { asset } = view;
  const [url, setUrl] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(asset.viewerVideoPort ? null : 'FACET_MEDIA_NATIVE_UNAVAILABLE');
  const [playable, setPlayable] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState<number | null>(view.video?.duration ?? asset.durationSeconds);
  const [preview, setPreview] = useState<number | null>(null);
  const video = useRef<HTMLVideoElement | null>(null);
  const release = useRef<(() => void) | null>(null);

  useEffect(() => {
    const port = asset.viewerVideoPort;
    if (!port) return;
    const handle = port.acquire({
      assetId: asset.assetId,
      componentRequestToken: `facet-viewer-video-${asset.assetId.replace(/[^A-Za-z0-9]/g, '').slice(-24)}`,
    });
    let leaseId: string | null = null;
    let left = false;
    handle.promise.then(
      (lease) => {
        if (left) {
          handle.release(lease.leaseId);
          return;
        }
        leaseId = lease.leaseId;
        release.current = () => handle.release(lease.leaseId);
        setUrl(facetViewerVideoSource(facetLeaseUrl(lease.sourceUrl)));
      },
      (error: unknown) => {
        if (!left) setFailure(facetErrorCode(error, 'FACET_MEDIA_VIEWER_REQUEST_FAILED'));
      },
    );
    return () => {
      left = true;
      if (leaseId !== null) handle.release(leaseId);
      else handle.cancel();
    };
  }, [asset.assetId, asset.viewerVideoPort]);

  useEffect(() => {
    video.current?.load();
  }, [url]);

  playRef.current = () => {
    const element = video.current;
    if (!element || !playable) return;
    if (element.paused) void element.play().catch(() => setFailure('FACET_MEDIA_VIDEO_PLAY_REFUSED'));
    else element.pause();
  };

  const apply = () => {
    if (preview === null || !video.current) return;
    video.current.currentTime = boundedFacetViewerSeek(preview, duration);
  };

  return (
    <div className="facet-viewer__stage">
      {url && failure === null && (
        <video
          ref={video}
          className="facet-viewer__video"
          src={url}
          preload="auto"
          playsInline
          data-testid="facet-viewer-video"
          onLoadedMetadata={(event) => {
            const element = event.currentTarget;
            if (element.currentTime < 0.001) element.currentTime = 0.001;
            setDuration(Number.isFinite(element.duration) && element.duration > 0 ? element.duration : null);
            setPlayable(true);
          }}
          onCanPlay={() => setPlayable(true)}
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
          onTimeUpdate={(event) => {
            const now = event.currentTarget.currentTime;
            setTime(now);
            if (preview !== null && Math.abs(now - preview) <= 0.075) setPreview(null);
          }}
          onSeeked={() => setPreview(null)}
          onError={(event) => {
            setPlayable(false);
            release.current?.();
            setFailure(viewerVideoFailureCode(event.currentTarget.error?.code));
          }}
        />
      )}
      {failure !== null && (
        <span className="facet-media__status" role="alert">
          <code>{failure}</code>
        </span>
      )}
      {failure === null && !url && (
        <span className="facet-media__status" role="status">
          {t('facet.thumbnail_loading')}
        </span>
      )}
      {playable && (
        <div className="facet-viewer__video-controls">
          <button type="button" className="facet-button" onClick={() => playRef.current?.()}>
            {playing ? t('facet.pause') : t('facet.play')}
          </button>
          <input
            type="range"
            aria-label={t('facet.seek')}
            min={0}
            max={duration ?? 0}
            step="any"
            disabled={duration === null}
            value={preview ?? time}
            onChange={(event) => setPreview(Number(event.currentTarget.value))}
            onPointerUp={apply}
            onPointerCancel={() => setPreview(null)}
            onKeyUp={(event) => {
              if (['ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown'].includes(event.key)) apply();
            }}
            onBlur={apply}
          />
          <span className="facet-viewer__time">
            {formatMediaTime(preview ?? time)} / {duration === null ? '–' : formatMediaTime(duration)}
          </span>
        </div>
      )}
    </div>
  );
}

/** The image viewer's zoom controls: out, the readout, in, Fit and 1:1 (with the reason it is refused). */
export function FacetViewerZoomBar(props: {
  mode: ViewerMode;
  zoom: number;
  actualOffered: boolean;
  refusal: ReturnType<typeof actualSizeRefusal>;
  onZoom: (direction: 1 | -1) => void;
  onFit: () => void;
  onActualSize: () => void;
}) {
  const t = useT();
  const { refusal } = props;
  const refusalText = refusal === 'exceeds' ? t('facet.actual_size_exceeds') : refusal === 'unknown' ? t('facet.actual_size_unknown') : null;
  return (
    <div className="facet-viewer__zoom" role="group">
      <button type="button" className="facet-button" onClick={() => props.onZoom(-1)} aria-label={t('facet.zoom_out')}>
        −
      </button>
      <span className="facet-viewer__readout" data-testid="facet-zoom-readout">
        {viewerZoomReadout(props.mode, props.zoom) ?? t('facet.zoom_fit')}
      </span>
      <button type="button" className="facet-button" onClick={() => props.onZoom(1)} aria-label={t('facet.zoom_in')}>
        +
      </button>
      <button type="button" className="facet-button" onClick={props.onFit}>
        {t('facet.fit')}
      </button>
      <button
        type="button"
        className="facet-button"
        disabled={!props.actualOffered}
        aria-label={refusalText ?? t('facet.actual_size')}
        title={refusalText ?? undefined}
        onClick={props.onActualSize}
      >
        {t('facet.actual_size')}
      </button>
    </div>
  );
}

export function FacetViewer({ view, dispatch }: { view: FacetViewerView; dispatch: Dispatch }) {
  const t = useT();
  const { asset } = view;
  const [mode, setMode] = useState<ViewerMode>('fit');
  const [zoom, setZoom] = useState(1);
  const [fitZoom, setFitZoom] = useState(1);
  const [tab, setTab] = useState<'details' | 'memory' | 'lineage'>('details');
  const [inspectorOpen, setInspectorOpen] = useState(true);
  const [refused, setRefused] = useState(false);
  const playRef = useRef<(() => void) | null>(null);
  const actualOffered = supportsFacetViewerActualSize(asset);
  const refusal = actualSizeRefusal(asset);
  useEffect(() => {
    setMode('fit');
    setZoom(1);
    setTab('details');
  }, [asset.assetId]);

  const send = (command: FacetCommand) => void dispatch(command).catch(() => setRefused(true));
  const zoomBy = (direction: 1 | -1) => {
    setZoom(nextViewerZoom(mode, zoom, fitZoom, direction));
    setMode('zoomed');
  };

  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (target && ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName)) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        if (view.presentation === 'full' && inspectorOpen) setInspectorOpen(false);
        else send({ command: 'navigate', intent: { intent: 'back' } });
      } else if (asset.mediaType === 'image' && (event.key === 'f' || event.key === 'F')) setMode('fit');
      else if (asset.mediaType === 'image' && event.key === '0' && actualOffered) {
        setMode('actual_size');
        setZoom(1);
      } else if (asset.mediaType === 'image' && (event.key === '+' || event.key === '=')) zoomBy(1);
      else if (asset.mediaType === 'image' && event.key === '-') zoomBy(-1);
      else if (asset.mediaType === 'video' && event.key === ' ') {
        event.preventDefault();
        playRef.current?.();
      } else return;
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const available = view.state.kind === 'ready';
  return (
    <div className={`facet-viewer facet-viewer--${view.presentation}`} data-testid="facet-viewer">
      <header className="facet-viewer__header">
        <button type="button" className="facet-button" onClick={() => send({ command: 'navigate', intent: { intent: 'back' } })}>
          ← {t('facet.back')}
        </button>
        <h2 className="facet-viewer__title">{asset.title}</h2>
        {asset.mediaType === 'image' && available && (
          <FacetViewerZoomBar
            mode={mode}
            zoom={zoom}
            actualOffered={actualOffered}
            refusal={refusal}
            onZoom={zoomBy}
            onFit={() => setMode('fit')}
            onActualSize={() => {
              setMode('actual_size');
              setZoom(1);
            }}
          />
        )}
        {view.locator.kind === 'available' && (
          <div className="facet-viewer__actions">
            <button type="button" className="facet-button" onClick={() => send({ command: 'reveal', assetId: asset.assetId })}>
              {t('facet.reveal')}
            </button>
            <button type="button" className="facet-button" onClick={() => send({ command: 'export', assetId: asset.assetId })}>
              {t('facet.export_copy')}
            </button>
            {asset.mediaType === 'image' && ['image/png', 'image/jpeg', 'image/webp'].includes(asset.mimeType) && (
              <button
                type="button"
                className="facet-button"
                onClick={() => send({ command: 'navigate', intent: { intent: 'open_create_from_asset', assetId: asset.assetId } })}
              >
                {t('facet.create_from_asset')}
              </button>
            )}
          </div>
        )}
        {view.presentation === 'quick' && (
          <div className="facet-viewer__actions">
            {view.preview === 'transient' && (
              <button
                type="button"
                className="facet-button"
                onClick={() => send({ command: 'navigate', intent: { intent: 'pin_preview', assetId: asset.assetId } })}
              >
                {t('facet.pin_preview')}
              </button>
            )}
            <button
              type="button"
              className="facet-button"
              onClick={() => send({ command: 'navigate', intent: { intent: 'open_asset', assetId: asset.assetId, presentation: 'full', back: view.back } })}
            >
              {t('facet.full_viewer')}
            </button>
          </div>
        )}
      </header>
      <FacetRefusal shown={refused} text={t('facet.viewer_action_failed')} />
      <div className="facet-viewer__body">
        {!available && <FacetUnavailable kind={view.state.kind} />}
        {available && asset.mediaType === 'image' && <ViewerImage view={view} mode={mode} zoom={zoom} onFitZoom={setFitZoom} />}
        {available && asset.mediaType === 'video' && <ViewerVideo view={view} playRef={playRef} />}
        {view.presentation === 'full' && inspectorOpen && (
          <aside className="facet-inspector">
            <div role="tablist" className="facet-tabs">
              {(['details', 'memory', 'lineage'] as const).map((name) => (
                <button key={name} type="button" role="tab" aria-selected={tab === name} className="facet-tab" onClick={() => setTab(name)}>
                  {t(`facet.tab_${name}`)}
                </button>
              ))}
            </div>
            {tab === 'details' && <FacetAssetFacts asset={asset} />}
            {tab === 'memory' && <p>{t('facet.coming_soon')}</p>}
            {tab === 'lineage' && <p>{asset.producedByRunId ?? t('facet.lineage_none')}</p>}
          </aside>
        )}
      </div>
    </div>
  );
}
