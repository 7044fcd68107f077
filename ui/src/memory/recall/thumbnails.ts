// Thumbnails of recalled media for the gallery: an image is shown as it is, a PDF by its first
// page, a video by a frame near its start cropped to a square. Each is made once for the page's
// run and then served from memory, since the same hits come back as the user narrows a question.
// A thumbnail that cannot be made is the empty text, and the view shows the kind's mark instead.
//
// The web view cannot load vault files by path, so every source is read through the shell; the
// PDF library is loaded only when a PDF is first shown, with its worker bundled beside the page.

import { fsService, getMediaType, resolveMediaUrl } from '../../shell';

export const video_frame_limit_ms = 8000;
export const video_jpeg_quality = 0.82;
export const max_pixel_ratio = 2;

/** The device pixel ratio the thumbnails are drawn at: the screen's, at most 2. */
export function thumbnailPixelRatio(devicePixelRatio: number): number {
  return Math.min(max_pixel_ratio, Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1);
}

/** Where a video's frame is taken: 0.1 s in, or half-way through a shorter video. */
export function videoSeekTime(duration: number): number {
  return Number.isFinite(duration) && duration > 0 ? Math.min(0.1, duration / 2) : 0;
}

/** The centred square of a frame: its offset and side in source pixels. */
export function squareCrop(width: number, height: number): { readonly x: number; readonly y: number; readonly side: number } {
  const side = Math.min(width, height);
  return { x: (width - side) / 2, y: (height - side) / 2, side };
}

type PdfLibrary = typeof import('pdfjs-dist');

let pdf_library: Promise<PdfLibrary> | undefined;

function pdfLibrary(): Promise<PdfLibrary> {
  pdf_library ??= (async () => {
    const [pdfjs, worker] = await Promise.all([import('pdfjs-dist'), import('pdfjs-dist/build/pdf.worker.min.mjs?url')]);
    if (!pdfjs.GlobalWorkerOptions.workerSrc) pdfjs.GlobalWorkerOptions.workerSrc = worker.default;
    return pdfjs;
  })().catch((error: unknown) => {
    pdf_library = undefined;
    throw error;
  });
  return pdf_library;
}

async function pdfThumbnail(path: string, width: number): Promise<string> {
  const [pdfjs, bytes] = await Promise.all([pdfLibrary(), fsService.readFile(path)]);
  const task = pdfjs.getDocument({ data: bytes, isEvalSupported: false });
  try {
    const document = await task.promise;
    const page = await document.getPage(1);
    const scale = (width * thumbnailPixelRatio(window.devicePixelRatio)) / page.getViewport({ scale: 1 }).width;
    const viewport = page.getViewport({ scale });
    const canvas = window.document.createElement('canvas');
    canvas.width = Math.max(1, Math.floor(viewport.width));
    canvas.height = Math.max(1, Math.floor(viewport.height));
    const context = canvas.getContext('2d');
    if (context === null) return '';
    await page.render({ canvas, canvasContext: context, viewport }).promise;
    return canvas.toDataURL('image/png');
  } finally {
    await task.destroy();
  }
}

function videoThumbnail(url: string, width: number): Promise<string> {
  return new Promise((resolve, reject) => {
    const video = document.createElement('video');
    let settled = false;
    const finish = (result: string | Error) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      video.removeAttribute('src');
      video.load();
      if (result instanceof Error) reject(result);
      else resolve(result);
    };
    const timer = setTimeout(() => finish(new Error('video frame timed out')), video_frame_limit_ms);
    video.muted = true;
    video.preload = 'auto';
    video.playsInline = true;
    video.addEventListener('error', () => finish(new Error('video could not be read')), { once: true });
    video.addEventListener('loadedmetadata', () => (video.currentTime = videoSeekTime(video.duration)), { once: true });
    video.addEventListener(
      'seeked',
      () => {
        const crop = squareCrop(video.videoWidth, video.videoHeight);
        const side = Math.max(1, Math.round(width * thumbnailPixelRatio(window.devicePixelRatio)));
        const canvas = document.createElement('canvas');
        canvas.width = side;
        canvas.height = side;
        const context = canvas.getContext('2d');
        if (context === null || crop.side <= 0) return finish(new Error('video has no frame'));
        context.drawImage(video, crop.x, crop.y, crop.side, crop.side, 0, 0, side, side);
        finish(canvas.toDataURL('image/jpeg', video_jpeg_quality));
      },
      { once: true },
    );
    video.src = url;
  });
}

async function makeThumbnail(path: string, width: number): Promise<string> {
  const kind = getMediaType(path);
  if (kind === 'image') return resolveMediaUrl(path);
  if (kind === 'pdf') return pdfThumbnail(path, width);
  if (kind === 'video') {
    const url = await resolveMediaUrl(path);
    return url === '' ? '' : videoThumbnail(url, width);
  }
  return '';
}

const kept = new Map<string, Promise<string>>();

/** A URL of the file's thumbnail at `width` CSS pixels; "" when none can be made. */
export function thumbnailFor(path: string, width: number): Promise<string> {
  const key = `${width}:${path}`;
  const known = kept.get(key);
  if (known) return known;
  const made = makeThumbnail(path, width).catch((error: unknown) => {
    console.warn('[RecallThumbnail] no thumbnail:', path, error instanceof Error ? error.message : error);
    return '';
  });
  kept.set(key, made);
  return made;
}

export function forgetThumbnails(): void {
  kept.clear();
}
