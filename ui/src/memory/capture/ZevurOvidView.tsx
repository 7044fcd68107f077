// The Zevur Ovid view of the sidebar: the capture panel (a drop zone, text, mode and note, and
// the run's status) above the gallery of capture notes with its counts and filters.

import { useEffect, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useT, type MessageKey } from '../../i18n';
import { extensionOf, getMediaType, resolveMediaUrl, useAppStore } from '../../shell';
import { DROP_PRIORITY, useDropZone } from '../../windows';
import { capture_modes, filterCaptures, hasThumbnail, labelled_carriers, optionsOf, type CaptureEntry, type CaptureMode } from './captureRules';
import { chooseDroppedFile, choosePickedFile, loadGallery, runCapture } from './captureService';
import { isCapturing, useCaptureStore } from './captureStore';
import './zevurOvid.css';

/** Reads the gallery whenever the vault changes or a capture ends. */
function useGallery(vaultPath: string | null): void {
  const phase = useCaptureStore((s) => s.phase);
  useEffect(() => {
    if (phase === 'submitting' || phase === 'processing') return;
    void loadGallery(vaultPath);
  }, [vaultPath, phase]);
}

function useLabels() {
  const t = useT();
  return {
    carrier: (carrier: string) => (labelled_carriers.has(carrier) ? t(`shell.blackhole_carrier_${carrier}` as MessageKey) : carrier),
    status: (status: string) => (status === 'raw' ? t('shell.blackhole_status_raw') : status),
    platform: (platform: string) => {
      const key = { ios: 'ios', macos: 'mac', mac: 'mac', linux: 'linux', unknown: 'unknown', '': 'unknown' }[platform.toLowerCase()];
      return key ? t(`shell.blackhole_platform_${key}` as MessageKey) : platform;
    },
  };
}

function CapturePanel() {
  const t = useT();
  const state = useCaptureStore(
    useShallow((s) => ({
      mode: s.mode,
      file: s.selectedFile,
      text: s.captureText,
      note: s.note,
      phase: s.phase,
      name: s.displayName,
      error: s.errorMessage,
      result: s.result,
    })),
  );
  const store = useCaptureStore.getState();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const zone = useRef<HTMLDivElement>(null);
  const running = isCapturing(state.phase);
  useDropZone({ ref: zone, priority: DROP_PRIORITY.blackHole, onDrop: (paths) => paths[0] && void chooseDroppedFile(paths[0]) });

  const openNote = () => {
    if (!vaultPath || !state.result) return;
    const path = `${vaultPath.replace(/\/+$/, '')}/${state.result.crystalPath}`;
    useAppStore.getState().openTab(path);
    useAppStore.getState().setActiveFile(path);
  };

  return (
    <section className="zevur__panel" aria-label={t('shell.blackhole_title')}>
      <div ref={zone} className={`zevur__drop${state.file ? ' has-file' : ''}`} data-testid="zevur-drop">
        {state.file ? (
          <>
            <span className="zevur__file">{state.file.name}</span>
            <button type="button" disabled={running} onClick={() => store.chooseFile(null)}>
              {t('shell.blackhole_clear_file')}
            </button>
          </>
        ) : (
          <>
            <span>{t('shell.blackhole_drop_hint')}</span>
            <label className="zevur__pick">
              {t('shell.blackhole_choose_file')}
              <input
                type="file"
                hidden
                disabled={running}
                onChange={(e) => {
                  const picked = e.target.files?.[0];
                  e.target.value = '';
                  if (picked) void choosePickedFile(picked);
                }}
              />
            </label>
          </>
        )}
      </div>
      <label className="zevur__field">
        <span>{t('shell.blackhole_text_label')}</span>
        <textarea
          value={state.text}
          disabled={running}
          placeholder={t('shell.blackhole_text_placeholder')}
          rows={2}
          onChange={(e) => store.typeText(e.target.value)}
        />
      </label>
      <div className="zevur__row">
        <label className="zevur__field">
          <span>{t('shell.blackhole_mode_label')}</span>
          <select value={state.mode} disabled={running} onChange={(e) => store.setMode(e.target.value as CaptureMode)}>
            {capture_modes.map((mode) => (
              <option key={mode} value={mode}>
                {t(`shell.blackhole_mode_${mode}`)}
              </option>
            ))}
          </select>
        </label>
        <label className="zevur__field zevur__field--grow">
          <span>{t('shell.blackhole_note_label')}</span>
          <input value={state.note} disabled={running} onChange={(e) => store.setNote(e.target.value)} />
        </label>
      </div>
      <button type="button" className="zevur__capture" disabled={running} onClick={() => void runCapture()}>
        {state.phase === 'error' ? t('shell.blackhole_try_again') : t('shell.blackhole_capture')}
      </button>
      <div role="status" className={`zevur__status zevur__status--${state.phase}`}>
        {running && <span>{state.name}</span>}
        {state.phase === 'complete' && (
          <>
            <strong>{t('shell.blackhole_complete')}</strong>
            {state.result?.preview && <span>{state.result.preview}</span>}
            <button type="button" onClick={openNote}>
              {t('shell.blackhole_open_note')}
            </button>
          </>
        )}
        {state.phase === 'error' && (
          <>
            <strong>{t('shell.blackhole_failed')}</strong>
            <span>{state.error}</span>
          </>
        )}
      </div>
    </section>
  );
}

/** The captured image (or a video's early frame); a file that is neither, or that does not
 *  load, is shown by its extension. */
function Thumbnail(props: { path: string; name: string }) {
  const { path, name } = props;
  const kind = getMediaType(path);
  const drawn = kind === 'image' || kind === 'video';
  const [url, setUrl] = useState('');
  const [broken, setBroken] = useState(false);
  useEffect(() => {
    setUrl('');
    setBroken(false);
    if (!drawn) return;
    let live = true;
    void resolveMediaUrl(path).then((resolved) => {
      if (live) setUrl(resolved);
    });
    return () => {
      live = false;
    };
  }, [path, drawn]);
  if (drawn && url !== '' && !broken) {
    return kind === 'image' ? (
      <img className="zevur__thumb" src={url} alt={name} onError={() => setBroken(true)} />
    ) : (
      <video className="zevur__thumb" src={`${url}#t=0.1`} muted preload="metadata" aria-label={name} onError={() => setBroken(true)} />
    );
  }
  return (
    <span className="zevur__thumb zevur__thumb--file" title={name}>
      {extensionOf(path).toUpperCase() || '?'}
    </span>
  );
}

function GalleryItem(props: { entry: CaptureEntry }) {
  const labels = useLabels();
  const { entry } = props;
  return (
    <li className="zevur__item" data-testid="capture-entry">
      {hasThumbnail(entry) && <Thumbnail path={entry.originalPath!} name={entry.originalName} />}
      <span className="zevur__item-title">{entry.title}</span>
      <span className="zevur__item-preview">{entry.preview}</span>
      <span className="zevur__item-meta">
        <span className="zevur__chip">{labels.carrier(entry.carrier)}</span>
        <span className="zevur__chip zevur__chip--status">{labels.status(entry.status)}</span>
        <span>{labels.platform(entry.platform)}</span>
      </span>
    </li>
  );
}

function Gallery() {
  const t = useT();
  const labels = useLabels();
  const { gallery, filters } = useCaptureStore(useShallow((s) => ({ gallery: s.gallery, filters: s.filters })));
  const setFilters = useCaptureStore.getState().setFilters;
  const shown = filterCaptures(gallery.entries, filters);
  const filter = (key: 'carrier' | 'status', label: string, show: (value: string) => string) => (
    <label className="zevur__field">
      <span>{label}</span>
      <select value={filters[key]} onChange={(e) => setFilters({ [key]: e.target.value })}>
        <option value="all">{t('shell.blackhole_filter_all')}</option>
        {optionsOf(gallery.entries, key).map((value) => (
          <option key={value} value={value}>
            {show(value)}
          </option>
        ))}
      </select>
    </label>
  );
  return (
    <section className="zevur__gallery" aria-label={t('shell.blackhole_gallery_title')}>
      <h3>{t('shell.blackhole_gallery_title')}</h3>
      <p className="zevur__stats">{t('shell.blackhole_stats', { today: gallery.stats.today, pending: gallery.stats.pending, total: gallery.stats.total })}</p>
      {gallery.entries.length > 0 && (
        <div className="zevur__row">
          {filter('carrier', t('shell.blackhole_filter_carrier'), labels.carrier)}
          {filter('status', t('shell.blackhole_filter_status'), labels.status)}
        </div>
      )}
      {gallery.phase === 'loading' && gallery.entries.length === 0 && <p className="zevur__note">{t('shell.blackhole_loading')}</p>}
      {gallery.phase === 'error' && <p className="zevur__note">{t('shell.blackhole_unavailable')}</p>}
      {gallery.phase === 'ready' && gallery.entries.length === 0 && <p className="zevur__note">{t('shell.blackhole_empty')}</p>}
      {gallery.entries.length > 0 && shown.length === 0 && <p className="zevur__note">{t('shell.blackhole_no_match')}</p>}
      <ul className="zevur__list">
        {shown.map((entry) => (
          <GalleryItem key={entry.filePath} entry={entry} />
        ))}
      </ul>
    </section>
  );
}

export function ZevurOvidView() {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  useGallery(vaultPath);
  return (
    <div className="zevur" data-testid="zevur-view">
      <h2 className="zevur__title">{t('shell.blackhole_title')}</h2>
      <CapturePanel />
      <Gallery />
    </div>
  );
}
