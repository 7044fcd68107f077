// Which files are media, their MIME types, and object URLs for showing them. The web view
// cannot load vault files by path, so a media file is read once through the shell and served
// from an object URL; URLs are cached for the page's life and never revoked, because any open
// view may still show one.

import { fsService } from './shellServices';

export type MediaType = 'image' | 'audio' | 'video' | 'pdf';

const media_types: Readonly<Record<string, MediaType>> = {
  jpg: 'image',
  jpeg: 'image',
  png: 'image',
  gif: 'image',
  webp: 'image',
  svg: 'image',
  heic: 'image',
  mp3: 'audio',
  m4a: 'audio',
  wav: 'audio',
  ogg: 'audio',
  aac: 'audio',
  flac: 'audio',
  mp4: 'video',
  mov: 'video',
  webm: 'video',
  pdf: 'pdf',
};

const mime_types: Readonly<Record<string, string>> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  heic: 'image/heic',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  wav: 'audio/wav',
  ogg: 'audio/ogg',
  aac: 'audio/aac',
  flac: 'audio/flac',
  mp4: 'video/mp4',
  mov: 'video/quicktime',
  webm: 'video/webm',
  pdf: 'application/pdf',
};

/** Lower-cased text after the last "." of the last component; "" without one. */
export function extensionOf(path: string): string {
  const name = path.replace(/\\/g, '/').split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function getMediaType(path: string): MediaType | null {
  return media_types[extensionOf(path)] ?? null;
}

export function isMediaFile(path: string): boolean {
  return getMediaType(path) !== null;
}

/** `extension` with or without its dot, in any case. */
export function getMimeType(extension: string): string {
  return mime_types[extension.replace(/^\./, '').toLowerCase()] ?? 'application/octet-stream';
}

const url_cache = new Map<string, string>();
// Concurrent requests for one path share one read, so no second URL is made and leaked.
const in_flight = new Map<string, Promise<string>>();

export function getCachedMediaUrl(path: string): string | null {
  return url_cache.get(path) ?? null;
}

/** A URL the page can load for `path`; "" when none can be made. */
export function resolveMediaUrl(path: string): Promise<string> {
  if (path === '') return Promise.resolve('');
  if (path.startsWith('blob:') || path.startsWith('http') || path.startsWith('data:')) return Promise.resolve(path);
  const cached = url_cache.get(path);
  if (cached !== undefined) return Promise.resolve(cached);
  const running = in_flight.get(path);
  if (running) return running;

  const resolving = (async () => {
    try {
      const bytes = await fsService.readFile(path);
      const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: getMimeType(extensionOf(path)) }));
      url_cache.set(path, url);
      return url;
    } catch (err) {
      console.error('[MediaResolver] Failed to resolve:', path, err);
      return '';
    } finally {
      in_flight.delete(path);
    }
  })();
  in_flight.set(path, resolving);
  return resolving;
}
