// An image, audio, video or PDF file shown through an object URL. A pending locator from a
// recall hit moves a video to its time or a PDF to its page.

import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { useAppStore } from '../shell';
import { getMediaType, resolveMediaUrl, type MediaType } from '../vault';

const icons: Readonly<Record<MediaType, string>> = { image: '🖼', audio: '♪', video: '▶', pdf: '📄' };

function displayName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1).replace(/\.md$/, '');
}

interface MediaLocator {
  readonly kind?: string;
  readonly ms_range?: readonly number[];
  readonly page_range?: readonly number[];
}

export function MediaViewer({ filePath }: { filePath: string }) {
  const t = useT();
  const kind = getMediaType(filePath) ?? 'image';
  const name = displayName(filePath);
  const [url, setUrl] = useState('');
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [page, setPage] = useState<number | null>(null);
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const pdfRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    let current = true;
    setUrl('');
    setError(null);
    setPage(null);
    setLoading(true);
    resolveMediaUrl(filePath).then(
      (resolved) => {
        if (!current) return;
        setLoading(false);
        if (resolved === '') setError(t('editor.media_failed'));
        else setUrl(resolved);
      },
      (err: unknown) => {
        if (!current) return;
        console.error('[MediaViewer] resolve error:', err);
        setLoading(false);
        setError(err instanceof Error && err.message ? err.message : t('editor.media_failed'));
      },
    );
    return () => {
      current = false;
    };
  }, [filePath, t]);

  useEffect(() => {
    if (url === '' || error) return;
    const locator = useAppStore.getState().consumePendingLocator(filePath) as MediaLocator | null;
    if (!locator) return;
    if (locator.kind === 'video' && typeof locator.ms_range?.[0] === 'number' && videoRef.current) {
      videoRef.current.currentTime = locator.ms_range[0] / 1000;
    } else if (locator.kind === 'pdf' && typeof locator.page_range?.[0] === 'number') {
      setPage(locator.page_range[0]);
    }
  }, [url, error, filePath]);

  useEffect(() => {
    const host = pdfRef.current;
    if (kind !== 'pdf' || url === '' || !host) return;
    host.dataset.src = page === null ? url : `${url}#page=${page}`;
    void import('./pdfView')
      .then(({ renderPdfPages }) => renderPdfPages(host, filePath, page === null ? {} : { targetPage: page }))
      .catch((err: unknown) => {
        console.error('[MediaViewer] PDF render failed:', err);
        setError(t('editor.media_failed'));
      });
  }, [kind, url, page, t, filePath]);

  if (loading) {
    return (
      <div className="media-viewer media-viewer--loading">
        <span aria-hidden="true">{icons[kind]}</span> {t('editor.media_loading', { filename: name })}
      </div>
    );
  }
  if (error !== null || url === '') {
    return (
      <div className="media-viewer media-viewer--error" role="alert">
        <span aria-hidden="true">⚠</span>
        <p>{error ?? t('editor.media_could_not_load')}</p>
        <p className="media-viewer__name">{name}</p>
      </div>
    );
  }
  return (
    <div className="media-viewer" data-testid="media-viewer" data-kind={kind}>
      <header className="media-viewer__header">
        <span aria-hidden="true">{icons[kind]}</span> {name}
      </header>
      {kind === 'image' && <img src={url} alt={name} draggable={false} />}
      {kind === 'audio' && (
        <div className="media-viewer__audio">
          <span className="media-viewer__music" aria-hidden="true">
            ♫
          </span>
          <audio src={url} controls />
        </div>
      )}
      {kind === 'video' && <video ref={videoRef} src={url} controls />}
      {kind === 'pdf' && <div className="media-viewer__pdf" ref={pdfRef} data-testid="pdf-view" />}
    </div>
  );
}
