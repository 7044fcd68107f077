// The library: a virtualized justified mosaic of the vault's images and videos, kept current
// by the runtime, with an inspector for the selected asset. Pixels arrive only as leases.

import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useT, type MessageKey } from '../../i18n';
import type { FacetAssetViewModel, FacetCommand, FacetLibraryView } from '../bridge';
import { thumbnailBucketForBounds, virtualRowThumbnailAdmission, type FacetTileAdmission } from '../thumbnails';
import { FacetAssetFacts, FacetErrorFact, FacetRefusal } from './facetShared';
import {
  buildMosaicRows,
  MAX_MOUNTED_LIBRARY_MEDIA,
  MOSAIC_GAP,
  mosaicRowNavigationTarget,
  mosaicTargetPerRow,
  mosaicTileWidth,
  type MosaicRow,
} from './mosaicRules';
import { FacetLibraryThumbnailSchedulerProvider, useScheduledFacetLibraryThumbnail } from './thumbnailHooks';
import { useElementSize } from './useElementSize';

type Dispatch = (command: FacetCommand) => Promise<void>;

interface FacetLibraryProps {
  readonly view: FacetLibraryView;
  readonly anchor?: string;
  readonly dispatch: Dispatch;
}

export function FacetLibrary(props: FacetLibraryProps) {
  const sessionKey = props.view.assets.find((asset) => asset.thumbnailPort)?.thumbnailPort ?? null;
  return (
    <FacetLibraryThumbnailSchedulerProvider sessionKey={sessionKey}>
      <FacetLibraryContents {...props} />
    </FacetLibraryThumbnailSchedulerProvider>
  );
}

function tileStatusKey(availability: string): MessageKey {
  switch (availability) {
    case 'missing':
      return 'facet.thumbnail_missing';
    case 'offline':
      return 'facet.thumbnail_offline';
    case 'permission_denied':
      return 'facet.thumbnail_permission_denied';
    default:
      return 'facet.media_source_unavailable';
  }
}

export function FacetLibraryMedia(props: {
  asset: FacetAssetViewModel;
  label: string;
  priority?: 'tile' | 'inspector';
  admission: FacetTileAdmission | null;
  width: number;
  height: number;
  onIntrinsicSize?: (assetId: string, width: number, height: number) => void;
}) {
  const t = useT();
  const { asset, width, height } = props;
  const [revision, setRevision] = useState(0);
  // The URL whose image has loaded: a new URL is not shown before its own load.
  const [loadedUrl, setLoadedUrl] = useState<string | null>(null);
  const availability = asset.location !== 'available' ? asset.location : asset.thumbnailPort ? 'loadable' : 'unavailable';
  const bucket = thumbnailBucketForBounds(width, height, window.devicePixelRatio);
  const thumb = useScheduledFacetLibraryThumbnail({
    port: availability === 'loadable' ? asset.thumbnailPort : null,
    assetId: asset.assetId,
    bucket,
    admission: props.admission,
    revision,
  });
  const state = thumb.state;
  const { onIntrinsicSize } = props;
  useEffect(() => {
    if (state.kind !== 'ready' || (asset.width !== null && asset.height !== null)) return;
    const w = state.sourcePixelWidth ?? state.pixelWidth;
    const h = state.sourcePixelHeight ?? state.pixelHeight;
    if (w > 0 && h > 0) onIntrinsicSize?.(asset.assetId, w, h);
  }, [state, asset.assetId, asset.width, asset.height, onIntrinsicSize]);
  const shown = state.kind === 'ready' && loadedUrl === state.sourceUrl;
  let status: string | null = null;
  let code: string | null = null;
  if (availability !== 'loadable') status = t(tileStatusKey(availability));
  else if (state.kind === 'failed') {
    code = state.code;
    status =
      state.code === 'FACET_MEDIA_PROTOCOL_LOAD_FAILED'
        ? t('facet.thumbnail_protocol_failed')
        : state.code === 'FACET_MEDIA_DECODE_FAILED'
          ? t('facet.thumbnail_decode_failed')
          : t('facet.thumbnail_request_failed');
    if (state.code === 'FACET_MEDIA_DECODE_FAILED') code = 'FACET_MEDIA_BROWSER_DECODE_FAILED';
  } else if (state.kind !== 'ready' || !shown) status = t('facet.thumbnail_loading');
  return (
    <div className="facet-media" data-facet-tile-state={state.kind} style={{ width, height }}>
      {state.kind === 'ready' && (
        <img
          className="facet-media__image"
          src={state.sourceUrl}
          alt={props.label}
          decoding="async"
          draggable={false}
          style={{ opacity: shown ? 1 : 0 }}
          onLoad={(event) => {
            setLoadedUrl(event.currentTarget.getAttribute('src'));
            thumb.settle();
          }}
          onError={() => {
            thumb.settle();
            thumb.protocolFailure();
            setLoadedUrl(null);
          }}
        />
      )}
      {state.kind === 'ready' && shown && asset.mediaType === 'video' && (
        <span className="facet-media__badge" data-testid="facet-video-badge">
          ▶ {t('facet.video_badge')}
        </span>
      )}
      {status !== null && (
        <span className="facet-media__status" role="status">
          <span aria-hidden="true">{state.kind === 'failed' ? '⚠' : '◌'}</span> {status}
          {code !== null && <code className="facet-media__code">{code}</code>}
          {code !== null && (
            <button
              type="button"
              className="facet-button facet-button--small"
              onClick={(event) => {
                event.stopPropagation();
                setRevision((n) => n + 1);
                thumb.retry();
              }}
            >
              {t('facet.retry_thumbnail')}
            </button>
          )}
        </span>
      )}
    </div>
  );
}

function FacetLibraryContents({ view, anchor, dispatch }: FacetLibraryProps) {
  const t = useT();
  const [selected, setSelected] = useState<string | null>(view.selectedAssetId);
  const [intrinsic, setIntrinsic] = useState<ReadonlyMap<string, { width: number; height: number }>>(new Map());
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [query, setQuery] = useState('');
  const { ref: scrollRef, size: measured } = useElementSize<HTMLDivElement>({ width: 920, height: 720 });
  const size = { width: Math.max(1, measured.width), height: Math.max(1, measured.height), measured: measured.measured };
  const [scrollTop, setScrollTop] = useState(0);
  const tileRefs = useRef(new Map<string, HTMLElement>());
  const honouredAnchor = useRef<string | null>(null);

  const recalledIds = view.recall && query.trim() === view.recall.query ? view.recall.assetIds : null;
  const listed = useMemo(
    () =>
      recalledIds === null ? view.assets : recalledIds.map((id) => view.assets.find((asset) => asset.assetId === id)).filter((asset) => asset !== undefined),
    [view.assets, recalledIds],
  );
  const items = useMemo(
    () =>
      listed.map((asset) => {
        const known = asset.width !== null && asset.height !== null;
        const learnt = known ? null : intrinsic.get(asset.assetId);
        return { assetId: asset.assetId, width: known ? asset.width : (learnt?.width ?? null), height: known ? asset.height : (learnt?.height ?? null), asset };
      }),
    [listed, intrinsic],
  );
  const contentWidth = Math.max(1, size.width - 16);
  const rows: MosaicRow<(typeof items)[number]>[] = useMemo(
    () => buildMosaicRows(items, mosaicTargetPerRow(contentWidth), contentWidth),
    [items, contentWidth],
  );
  const perRow = rows[0]?.assets.length ?? 1;
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (index) => (rows[index]?.height ?? 0) + MOSAIC_GAP,
    // The overscan band, in rows, is capped so the mounted tiles never pass the bound.
    overscan: Math.max(1, Math.min(Math.ceil(Math.max(1800, 3.25 * size.height) / 240), Math.floor(MAX_MOUNTED_LIBRARY_MEDIA / Math.max(1, perRow) / 2))),
  });
  useEffect(() => virtualizer.measure(), [rows, virtualizer]);

  const onIntrinsicSize = useCallback((assetId: string, width: number, height: number) => {
    setIntrinsic((previous) => {
      if (previous.has(assetId)) return previous;
      const next = new Map(previous);
      next.set(assetId, { width, height });
      return next;
    });
  }, []);

  const indexOf = (assetId: string) => items.findIndex((item) => item.assetId === assetId);
  const focusAsset = useCallback(
    (assetId: string) => {
      let rowIndex = -1;
      let counted = 0;
      for (let r = 0; r < rows.length; r += 1) {
        if (rows[r]!.assets.some((item) => item.assetId === assetId)) {
          rowIndex = r;
          break;
        }
        counted += rows[r]!.assets.length;
      }
      void counted;
      if (rowIndex < 0) return;
      virtualizer.scrollToIndex(rowIndex, { align: 'center' });
      requestAnimationFrame(() => tileRefs.current.get(assetId)?.focus());
    },
    [rows, virtualizer],
  );

  useEffect(() => {
    const wanted = anchor?.replace(/^asset:/, '');
    if (!wanted || honouredAnchor.current === wanted || !size.measured) return;
    if (!items.some((item) => item.assetId === wanted)) return;
    honouredAnchor.current = wanted;
    focusAsset(wanted);
  }, [anchor, items, size.measured, focusAsset]);

  const openAsset = (assetId: string) => {
    void dispatch({
      command: 'navigate',
      intent: { intent: 'open_asset', assetId, presentation: 'quick', back: { surface: 'library', anchor: `asset:${assetId}` } },
    }).catch(() => setFailed(true));
  };

  const onTileKey = (event: KeyboardEvent, assetId: string) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      openAsset(assetId);
    } else if (event.key === ' ') {
      event.preventDefault();
      setSelected(assetId);
    } else if (event.key.startsWith('Arrow')) {
      event.preventDefault();
      const target = items[mosaicRowNavigationTarget(rows, indexOf(assetId), event.key)];
      if (target) focusAsset(target.assetId);
    }
  };

  const onScreenKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape' && selected !== null) {
      event.stopPropagation();
      const was = selected;
      setSelected(null);
      tileRefs.current.get(was)?.focus();
    }
  };

  // One action at a time; a refused one says so and changes nothing.
  const act = (command: FacetCommand) => {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    void dispatch(command)
      .catch(() => setFailed(true))
      .finally(() => setBusy(false));
  };

  const state = view.state;
  const selectedAsset = view.assets.find((asset) => asset.assetId === selected) ?? null;
  const recall = view.recall;
  const showingRecall = recall !== null && query.trim() === recall.query;
  return (
    <div className="facet-library" onKeyDown={onScreenKey}>
      <header className="facet-library__header">
        <h2 className="facet-library__title">{t('facet.library')}</h2>
        <span className="facet-library__count" data-testid="facet-asset-count">
          {showingRecall
            ? t('facet.recalled_count', { recalled: listed.length, total: view.assets.length })
            : t('facet.asset_count', { count: view.assets.length })}
        </span>
        <div className="facet-library__actions">
          <button
            type="button"
            className="facet-button"
            disabled={busy}
            onClick={() => act({ command: 'import', source: 'desktop_picker', requestId: crypto.randomUUID(), target: { kind: 'library' } })}
          >
            {t('facet.import')}
          </button>
          <button
            type="button"
            className="facet-button"
            disabled={busy}
            onClick={() =>
              act({
                command: 'navigate',
                intent: {
                  intent: 'open_create',
                  entry: { kind: 'global', back: anchor === undefined ? { surface: 'library' } : { surface: 'library', anchor }, reference: null },
                },
              })
            }
          >
            {t('facet.create')}
          </button>
          <button type="button" className="facet-button" disabled={busy} onClick={() => act({ command: 'navigate', intent: { intent: 'close' } })}>
            {t('facet.close')}
          </button>
        </div>
      </header>
      <form
        className="facet-library__recall"
        onSubmit={(event) => {
          event.preventDefault();
          if (view.cfp.state === 'healthy' && query.trim() !== '') act({ command: 'recall', query: query.trim() });
        }}
      >
        <input
          type="search"
          className="facet-library__recall-input"
          aria-label={t('facet.recall_query')}
          value={query}
          disabled={view.cfp.state !== 'healthy'}
          onChange={(event) => setQuery(event.currentTarget.value)}
        />
        <button type="submit" className="facet-button" disabled={busy || view.cfp.state !== 'healthy' || query.trim() === ''}>
          {t('facet.recall')}
        </button>
        <span className="facet-library__recall-state" data-testid="facet-recall-state" data-cfp-state={view.cfp.state}>
          <strong>{t(`facet.recall_${view.cfp.state}_title`)}</strong> · {t(`facet.recall_${view.cfp.state}_detail`)}
        </span>
      </form>
      {showingRecall && recall.stale && (
        <p className="facet-library__line" role="status">
          {t('facet.recall_stale')}
        </p>
      )}
      {showingRecall && listed.length === 0 && (
        <p className="facet-library__line" role="status">
          {t('facet.no_recalled')}{' '}
          <button type="button" className="facet-button facet-button--small" onClick={() => setQuery('')}>
            {t('facet.browse_all')}
          </button>
        </p>
      )}
      <FacetRefusal shown={failed} text={t('facet.action_failed')} />
      {state.kind === 'discovering' && (
        <p className="facet-library__line" role="status">
          {t('facet.discovering')} · {t('facet.discovering_detail', { indexed: state.discoveredCount, buffered: state.bufferedCount })}
        </p>
      )}
      {state.kind === 'degraded' && (
        <section className="facet-degraded" role="alert">
          <h3>{t('facet.degraded_title')}</h3>
          {/PERMISSION|DENIED|FORBIDDEN/i.test(state.error.code) && <p>{t('facet.degraded_permission')}</p>}
          <FacetErrorFact error={state.error} />
          {state.error.retryable && (
            <button type="button" className="facet-button" onClick={() => void dispatch({ command: 'discover', refresh: true }).catch(() => setFailed(true))}>
              {t('facet.retry_discovery')}
            </button>
          )}
        </section>
      )}
      <div className="facet-library__body">
        <div className="facet-library__scroll" ref={scrollRef} onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}>
          {state.kind === 'empty' && (
            <div className="facet-library__empty">
              <h3>{t('facet.empty_title')}</h3>
              <p>{t('facet.empty_detail')}</p>
            </div>
          )}
          <div className="facet-mosaic" style={{ height: virtualizer.getTotalSize() + 24 }}>
            {virtualizer.getVirtualItems().map((virtualRow) => {
              const row = rows[virtualRow.index]!;
              const admission = virtualRowThumbnailAdmission({ offsetTop: virtualRow.start, height: row.height }, scrollTop, size.height);
              return (
                <div
                  key={virtualRow.key}
                  className="facet-mosaic__row"
                  style={{
                    top: virtualRow.start,
                    height: row.height,
                    gridTemplateColumns: row.fractions.map((fraction) => `${fraction}fr`).join(' '),
                    width: row.contentWidth,
                  }}
                >
                  {row.assets.map((item, index) => (
                    <div
                      key={item.assetId}
                      role="button"
                      tabIndex={0}
                      aria-label={item.asset.title}
                      aria-pressed={selected === item.assetId}
                      className={`facet-tile${selected === item.assetId ? ' facet-tile--selected' : ''}`}
                      data-testid="facet-tile"
                      data-asset-id={item.assetId}
                      ref={(element) => {
                        if (element) tileRefs.current.set(item.assetId, element);
                        else tileRefs.current.delete(item.assetId);
                      }}
                      onClick={() => setSelected(item.assetId)}
                      onDoubleClick={() => openAsset(item.assetId)}
                      onKeyDown={(event) => onTileKey(event, item.assetId)}
                    >
                      <FacetLibraryMedia
                        asset={item.asset}
                        label={item.asset.title}
                        admission={admission}
                        width={mosaicTileWidth(row, index)}
                        height={row.contentHeight}
                        onIntrinsicSize={onIntrinsicSize}
                      />
                    </div>
                  ))}
                </div>
              );
            })}
          </div>
        </div>
        <aside className="facet-inspector" aria-label={t('facet.inspector')}>
          {selectedAsset ? (
            <>
              <FacetLibraryMedia asset={selectedAsset} label={selectedAsset.title} priority="inspector" admission="inspector" width={240} height={180} />
              <FacetAssetFacts asset={selectedAsset} />
              <button type="button" className="facet-button" onClick={() => openAsset(selectedAsset.assetId)}>
                {t('facet.open_viewer')}
              </button>
            </>
          ) : (
            <p className="facet-inspector__empty">{t('facet.inspector_empty')}</p>
          )}
        </aside>
      </div>
    </div>
  );
}
