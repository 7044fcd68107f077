// The media drawer over the stage's right side: the current slide's media from the image
// library, a local file, a video link, the stock-photo service or the director. One section is
// open at a time; closing slides the drawer out for 280 ms before it goes.

import { useCallback, useEffect, useState } from 'react';
import { IconButton } from '../common/IconButton';
import { useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { listAssetImages, type AssetImage } from '../assets/assetLibrary';
import { useDebouncedCallback } from '../common/useDebouncedCallback';
import { usePrismStore } from '../prismStore';
import { extractVideoId, videoThumbnailMaxUrl, videoThumbnailUrl } from '../surface/video';
import { insertLocalFile, insertStockPhoto, insertVideo, removeVideo, requestAiImage, setSlideImage } from './drawerActions';
import { loadMediaHistory, type HistoryEntry } from './mediaHistory';
import { searchStockPhotos, type StockPhoto } from './stockPhotos';
import './drawer.css';

type Section = 'library' | 'video' | 'stock' | 'ai' | null;

function useClosing(): [boolean, () => void] {
  const [closing, setClosing] = useState(false);
  const { call } = useDebouncedCallback<null>(() => usePrismStore.getState().setShowMediaPanel(false), 280);
  const close = useCallback(() => {
    setClosing(true);
    call(null);
  }, [call]);
  return [closing, close];
}

function LibrarySection({ onChosen }: { onChosen: () => void }) {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const [images, setImages] = useState<AssetImage[] | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    setImages(null);
    if (!vaultPath) {
      setImages([]);
      return;
    }
    void listAssetImages(vaultPath, 6, (found) => live && setImages(found)).then((found) => live && found === null && setImages([]));
    return () => {
      live = false;
    };
  }, [vaultPath, round]);
  return (
    <div className="prism-drawer__area">
      <button type="button" className="prism-button prism-button--quiet" onClick={() => setRound(round + 1)}>
        {t('prism.media_drawer_refresh')}
      </button>
      {images === null ? (
        <p className="prism-muted">{t('prism.media_drawer_library_loading')}</p>
      ) : images.length === 0 ? (
        <p className="prism-muted">{t('prism.media_drawer_library_empty')}</p>
      ) : (
        <div className="prism-drawer__grid">
          {images.map((image) => (
            <button
              key={image.path}
              type="button"
              className="prism-drawer__tile"
              title={image.name}
              onClick={() => {
                setSlideImage(image.path);
                onChosen();
              }}
            >
              {image.url ? <img src={image.url} alt={image.name} /> : <span className="prism-drawer__tile-name">{image.name.slice(0, 18)}</span>}
              <span className="prism-drawer__caption">{image.name}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function Poster({ id }: { id: string }) {
  const [fallback, setFallback] = useState(false);
  return <img src={fallback ? videoThumbnailUrl(id) : videoThumbnailMaxUrl(id)} alt={id} onError={() => setFallback(true)} />;
}

function VideoSection({ onChosen }: { onChosen: () => void }) {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const frontmatter = usePrismStore((s) => s.presentation?.frontmatter);
  const active = usePrismStore((s) => extractVideoId(s.presentation?.slides[s.currentSlideIndex]?.video));
  const [link, setLink] = useState('');
  const [checked, setChecked] = useState<{ link: string; id: string | null }>({ link: '', id: null });
  const [history, setHistory] = useState<HistoryEntry[]>([]);
  const validate = useDebouncedCallback<string>((value) => setChecked({ link: value, id: extractVideoId(value) }), 300);
  useEffect(() => {
    let live = true;
    void loadMediaHistory(vaultPath, frontmatter).then((found) => live && setHistory(found));
    return () => {
      live = false;
    };
  }, [vaultPath, frontmatter]);
  const insert = async (value: string) => {
    if (!(await insertVideo(value))) return;
    setLink('');
    onChosen();
  };
  const valid = checked.link === link ? checked.id : null;
  return (
    <div className="prism-drawer__area">
      {active && (
        <div className="prism-drawer__active">
          <img src={videoThumbnailUrl(active)} alt={active} />
          <div>
            <strong>{t('prism.media_drawer_video_active')}</strong>
            <code>{active}</code>
            <button type="button" className="prism-button prism-button--quiet" onClick={removeVideo}>
              {t('prism.media_drawer_video_remove')}
            </button>
          </div>
        </div>
      )}
      <input
        className="prism-input"
        aria-label={t('prism.media_drawer_youtube_label')}
        placeholder={t('prism.media_drawer_youtube_placeholder')}
        value={link}
        onChange={(event) => {
          setLink(event.target.value);
          validate.call(event.target.value);
        }}
        onKeyDown={(event) => {
          if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
          event.preventDefault();
          if (extractVideoId(link)) void insert(link);
        }}
      />
      {valid && (
        <div className="prism-drawer__video-preview">
          <Poster id={valid} />
          <button type="button" className="prism-button prism-button--primary" onClick={() => void insert(link)}>
            {t('prism.media_drawer_youtube_insert_button')}
          </button>
        </div>
      )}
      {!valid && checked.link === link && link.trim() !== '' && <p className="prism-warning">{t('prism.media_drawer_video_invalid')}</p>}
      {history.length > 0 && (
        <div className="prism-drawer__grid">
          {history.slice(0, 9).map((entry) => (
            <button
              key={entry.id}
              type="button"
              className={`prism-drawer__tile${entry.id === active ? ' is-current' : ''}`}
              title={entry.id}
              onClick={() => void insert(`https://youtu.be/${entry.id}`)}
            >
              <img src={videoThumbnailUrl(entry.id)} alt={entry.id} />
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

interface StockState {
  query: string;
  photos: StockPhoto[];
  total: number;
  pages: number;
  page: number;
}

function StockSection({ onChosen }: { onChosen: () => void }) {
  const t = useT();
  const [query, setQuery] = useState('');
  const [found, setFound] = useState<StockState | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState<string | null>(null);
  const search = useCallback(async (text: string, page: number, before: StockPhoto[] = []) => {
    const trimmed = text.trim();
    if (trimmed === '') {
      setFound(null);
      return;
    }
    try {
      setError('');
      const answer = await searchStockPhotos(useAppStore.getState().settings, trimmed, page);
      setFound({ query: trimmed, photos: [...before, ...answer.results], total: answer.total, pages: answer.total_pages, page });
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    }
  }, []);
  const typed = useDebouncedCallback<string>((text) => void search(text, 1), 400);
  const choose = async (photo: StockPhoto) => {
    if (busy) return;
    setBusy(photo.id);
    try {
      await insertStockPhoto(photo);
      onChosen();
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : t('prism.media_drawer_unsplash_insert_failed'));
    } finally {
      setBusy(null);
    }
  };
  return (
    <div className="prism-drawer__area">
      <input
        className="prism-input"
        type="search"
        aria-label={t('prism.media_drawer_unsplash_label')}
        placeholder={t('prism.media_drawer_unsplash_placeholder')}
        value={query}
        onChange={(event) => {
          setQuery(event.target.value);
          if (event.target.value.trim() === '') setFound(null);
          typed.call(event.target.value);
        }}
        onKeyDown={(event) => {
          if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
          event.preventDefault();
          typed.flush();
        }}
      />
      {error && <p className="prism-warning">{error}</p>}
      {found && (
        <>
          <p className="prism-muted" data-testid="prism-stock-count">
            {found.photos.length} / {found.total}
          </p>
          {found.photos.length === 0 && <p className="prism-muted">{t('prism.media_drawer_unsplash_no_results', { query: found.query })}</p>}
          <div className="prism-drawer__grid">
            {found.photos.map((photo) => (
              <button key={photo.id} type="button" className="prism-drawer__tile" disabled={busy !== null} onClick={() => void choose(photo)}>
                <img src={photo.urls.thumb} alt={photo.alt_description ?? ''} />
                <span className="prism-drawer__caption">{photo.user?.name}</span>
              </button>
            ))}
          </div>
          {found.page < found.pages && (
            <button type="button" className="prism-button prism-button--block" onClick={() => void search(found.query, found.page + 1, found.photos)}>
              {t('prism.media_drawer_unsplash_load_more')}
            </button>
          )}
          <p className="prism-muted">
            {t('prism.media_drawer_unsplash_photos_by')}{' '}
            <a href="https://unsplash.com/?utm_source=prism&utm_medium=referral" target="_blank" rel="noreferrer">
              {t('prism.media_drawer_unsplash_name')}
            </a>
          </p>
        </>
      )}
    </div>
  );
}

function AiSection({ onChosen }: { onChosen: () => void }) {
  const t = useT();
  const slide = usePrismStore((s) => s.currentSlideIndex);
  const [text, setText] = useState('');
  const send = () => {
    if (text.trim() === '') return;
    requestAiImage(text.trim());
    setText('');
    onChosen();
  };
  return (
    <div className="prism-drawer__area">
      <p className="prism-muted">{t('prism.media_drawer_ai_description_hint', { n: slide + 1 })}</p>
      <textarea
        className="prism-textarea"
        rows={3}
        aria-label={t('prism.media_drawer_ai_label')}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
          event.preventDefault();
          send();
        }}
      />
      <button type="button" className="prism-button prism-button--primary" disabled={text.trim() === ''} onClick={send}>
        {t('prism.media_drawer_ai_send')}
      </button>
    </div>
  );
}

export function MediaDrawer() {
  const t = useT();
  const slide = usePrismStore((s) => s.currentSlideIndex);
  const [section, setSection] = useState<Section>(null);
  const [closing, close] = useClosing();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close]);
  const row = (id: Exclude<Section, null>, label: string) => (
    <button
      type="button"
      className={`prism-drawer__row${section === id ? ' is-open' : ''}`}
      aria-expanded={section === id}
      onClick={() => setSection(section === id ? null : id)}
    >
      {label}
    </button>
  );
  return (
    <aside className={`prism-drawer${closing ? ' is-closing' : ''}`} aria-label={t('prism.media_drawer_title')} data-testid="prism-drawer">
      <header className="prism-drawer__header">
        <strong>{t('prism.media_drawer_title')}</strong>
        <span className="prism-muted">{t('prism.media_drawer_slide', { n: slide + 1 })}</span>
        <span className="prism-topbar__spacer" />
        <IconButton label={t('prism.media_drawer_close')} onClick={close}>
          ✕
        </IconButton>
      </header>
      <div className="prism-drawer__body">
        {row('library', t('prism.media_drawer_library_label'))}
        {section === 'library' && <LibrarySection onChosen={close} />}
        <button
          type="button"
          className="prism-drawer__row"
          onClick={() =>
            void insertLocalFile()
              .then((done) => done && close())
              .catch((err: unknown) => console.error('[Vovov] inserting the local image failed:', err))
          }
        >
          {t('prism.media_drawer_local_label')}
        </button>
        {row('video', t('prism.media_drawer_youtube_label'))}
        {section === 'video' && <VideoSection onChosen={close} />}
        {row('stock', t('prism.media_drawer_unsplash_label'))}
        {section === 'stock' && <StockSection onChosen={close} />}
        {row('ai', t('prism.media_drawer_ai_label'))}
        {section === 'ai' && <AiSection onChosen={close} />}
      </div>
    </aside>
  );
}
