// Links of the outside video service: its hosts are configuration, so a deployment can point
// the posters and the player elsewhere without touching the renderer.

export interface VideoServiceConfig {
  watchHosts: string[];
  shortHost: string;
  thumbnailHost: string;
  embedHost: string;
  watchBase: string;
}

let config: VideoServiceConfig = {
  watchHosts: ['youtube.com', 'www.youtube.com', 'm.youtube.com', 'music.youtube.com', 'www.youtube-nocookie.com', 'youtube-nocookie.com'],
  shortHost: 'youtu.be',
  thumbnailHost: 'i.ytimg.com',
  embedHost: 'www.youtube-nocookie.com',
  watchBase: 'https://www.youtube.com',
};

export function videoServiceConfig(): VideoServiceConfig {
  return config;
}

export function configureVideoService(next: Partial<VideoServiceConfig>): void {
  config = { ...config, ...next };
}

const video_id = /^[A-Za-z0-9_-]{11}$/;

export function extractVideoId(link: string | null | undefined): string | null {
  if (!link) return null;
  let url: URL;
  try {
    url = new URL(link.trim());
  } catch {
    return null;
  }
  const host = url.hostname.toLowerCase();
  let candidate: string | null = null;
  if (host === config.shortHost) candidate = url.pathname.slice(1).split('/')[0] ?? null;
  else if (config.watchHosts.includes(host)) {
    if (url.pathname === '/watch') candidate = url.searchParams.get('v');
    else {
      const match = /^\/(?:embed|shorts|v)\/([^/?#]+)/.exec(url.pathname);
      candidate = match?.[1] ?? null;
    }
  }
  return candidate && video_id.test(candidate) ? candidate : null;
}

export const isVideoUrl = (link: string | null | undefined): boolean => extractVideoId(link) !== null;
export const videoThumbnailUrl = (id: string) => `https://${config.thumbnailHost}/vi/${id}/hqdefault.jpg`;
export const videoThumbnailMaxUrl = (id: string) => `https://${config.thumbnailHost}/vi/${id}/maxresdefault.jpg`;
export const videoEmbedUrl = (id: string) => `https://${config.embedHost}/embed/${id}?rel=0&modestbranding=1&enablejsapi=1`;
export const videoWatchUrl = (id: string) => `${config.watchBase}/watch?v=${id}`;
