// Share links: the standalone HTML uploaded to the service, which answers the public link. The
// slug is kept in the deck, so sharing again updates the same link.

import { default_server_url } from '../../shell';
import type { Presentation } from '../deck';
import { buildDeckHtml } from './deckHtml';

export interface ShareOptions {
  serverUrl?: string;
  apiKey?: string;
  onProgress?(message: string): void;
  existingSlug?: string;
  /** The public deck address used when the answer carries no link. */
  publicBase?: string;
}

export interface ShareResult {
  url: string;
  slug: string;
}

export function shareSlug(title: string, now = Date.now()): string {
  const base =
    title
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '')
      .slice(0, 40) || 'prism';
  return `${base}-${now.toString(36).slice(-6)}`;
}

export async function shareDeck(presentation: Presentation, themeId: string, options: ShareOptions = {}): Promise<ShareResult> {
  options.onProgress?.('Generating HTML...');
  const html = await buildDeckHtml(presentation, themeId);
  options.onProgress?.('Uploading...');
  const front = presentation.frontmatter;
  const title = typeof front.title === 'string' && front.title !== '' ? front.title : 'Untitled Presentation';
  const slug = options.existingSlug || shareSlug(title);
  const server = (options.serverUrl || default_server_url).replace(/\/+$/, '');
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (options.apiKey) headers.Authorization = `Bearer ${options.apiKey}`;
  const response = await fetch(`${server}/api/prism/share/upload`, {
    method: 'POST',
    headers,
    body: JSON.stringify({ title, slug, html, slide_count: presentation.slides.length, theme: themeId }),
  });
  if (!response.ok) {
    const text = await response.text().catch(() => '');
    throw new Error(`Share failed (${response.status}): ${text || 'Unknown error'}`);
  }
  const answer = (await response.json().catch(() => ({}))) as { url?: unknown; slug?: unknown };
  options.onProgress?.('Done!');
  const sentSlug = typeof answer.slug === 'string' && answer.slug !== '' ? answer.slug : slug;
  const url = typeof answer.url === 'string' && answer.url !== '' ? answer.url : `${(options.publicBase || server).replace(/\/+$/, '')}/s/${sentSlug}`;
  return { url, slug: sentSlug };
}
