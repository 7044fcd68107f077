// The stock-photo service, reached through the remote AI service (which holds its credentials):
// a search of 12 photos a page, and the download report a chosen photo owes its source.

import { baseUrlFor, remoteHeaders, type RemoteSettings } from '../../remote';

export interface StockPhoto {
  id: string;
  urls: { thumb: string; regular: string };
  alt_description?: string | null;
  user?: { name?: string };
  links?: { download_location?: string };
}

export interface StockSearch {
  results: StockPhoto[];
  total: number;
  total_pages: number;
}

export const STOCK_PAGE_SIZE = 12;

function readPhoto(raw: unknown): StockPhoto | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const photo = raw as Partial<StockPhoto>;
  if (typeof photo.id !== 'string' || typeof photo.urls?.thumb !== 'string' || typeof photo.urls.regular !== 'string') return null;
  return photo as StockPhoto;
}

/** Rejects with "Search failed (<status>)" on an unsuccessful answer. */
export async function searchStockPhotos(
  settings: RemoteSettings,
  query: string,
  page: number,
  perPage = STOCK_PAGE_SIZE,
  fetcher: typeof fetch = fetch,
): Promise<StockSearch> {
  const params = new URLSearchParams({ query, page: String(page), per_page: String(perPage) });
  const response = await fetcher(`${baseUrlFor(settings, 'strip_all')}/api/prism/unsplash/search?${params.toString()}`, { headers: remoteHeaders(settings) });
  if (!response.ok) throw new Error(`Search failed (${response.status})`);
  const body = (await response.json()) as { results?: unknown; total?: unknown; total_pages?: unknown };
  const results = Array.isArray(body.results) ? body.results.map(readPhoto).filter((photo): photo is StockPhoto => photo !== null) : [];
  return {
    results,
    total: typeof body.total === 'number' ? body.total : results.length,
    total_pages: typeof body.total_pages === 'number' ? body.total_pages : 1,
  };
}

/** Fire and forget: a failure is only logged. */
export function trackStockPhotoDownload(settings: RemoteSettings, location: string, fetcher: typeof fetch = fetch): void {
  const params = new URLSearchParams({ download_location: location });
  fetcher(`${baseUrlFor(settings, 'strip_all')}/api/prism/unsplash/download?${params.toString()}`, { headers: remoteHeaders(settings) }).catch((err: unknown) =>
    console.error('[Vovov] reporting the stock-photo download failed:', err),
  );
}
