// Public links of HTML artifacts on the remote service. No upload happens unless the ledger was
// just written, and a first link whose record cannot be saved is revoked again, so the page
// never shows a state that differs from what is live.

import { default_server_url } from '../shell';
import {
  clearHtmlArtifactShareMetadata,
  isShareSlug,
  readHtmlArtifactMetadata,
  upsertHtmlArtifactMetadata,
  type HtmlArtifactMetadata,
  type LedgerFiles,
} from './artifactLedger';

export type ShareErrorCode =
  'HTML_SHARE_API_KEY_REQUIRED' | 'HTML_SHARE_METADATA_BLOCKED' | 'HTML_SHARE_LOCAL_ROLLBACK' | 'HTML_SHARE_LOCAL_UNSAVED' | 'HTML_REVOKE_LOCAL_UNSAVED';

export class HtmlArtifactShareMutationError extends Error {
  override readonly name = 'HtmlArtifactShareMutationError';
  constructor(
    readonly code: ShareErrorCode,
    readonly metadata?: HtmlArtifactMetadata,
    override readonly cause?: unknown,
  ) {
    super(code);
  }
}

export interface ShareOptions {
  readonly serverUrl?: string;
  readonly apiKey?: string;
  readonly existingSlug?: string;
  readonly fetcher?: typeof fetch;
}

function endpoint(serverUrl: string | undefined, path: string): string {
  return `${(serverUrl && serverUrl.trim() !== '' ? serverUrl : default_server_url).replace(/\/+$/, '')}${path}`;
}

function headers(apiKey: string | undefined): Record<string, string> {
  return { 'Content-Type': 'application/json', ...(apiKey ? { Authorization: `Bearer ${apiKey}` } : {}) };
}

export async function shareHtmlArtifact(title: string, html: string, options: ShareOptions): Promise<{ url: string; slug: string }> {
  const fetcher = options.fetcher ?? fetch;
  const body = { title, html, ...(options.existingSlug ? { slug: options.existingSlug } : {}) };
  const response = await fetcher(endpoint(options.serverUrl, '/api/prism/share/upload'), {
    method: 'POST',
    headers: headers(options.apiKey),
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`Share failed (${response.status}): ${(await response.text().catch(() => '')) || 'Unknown error'}`);
  const answer = (await response.json().catch(() => null)) as { url?: unknown; slug?: unknown } | null;
  if (typeof answer !== 'object' || answer === null) throw new Error('Share failed: malformed server response');
  if (typeof answer.url !== 'string' || !answer.url.startsWith('https://')) throw new Error('Share failed: server did not return a public URL');
  if (!isShareSlug(answer.slug)) throw new Error('Share failed: server did not return a valid slug');
  return { url: answer.url, slug: answer.slug };
}

export async function revokeHtmlArtifactShare(slug: string, options: ShareOptions): Promise<void> {
  if (!isShareSlug(slug)) throw new Error('Revoke failed: invalid slug');
  const fetcher = options.fetcher ?? fetch;
  const response = await fetcher(endpoint(options.serverUrl, '/api/prism/share/revoke'), {
    method: 'POST',
    headers: headers(options.apiKey),
    body: JSON.stringify({ slug }),
  });
  if (response.ok || response.status === 404) return;
  if (response.status === 409) throw new Error('LEGACY_SHARE_REVOKE_UNSUPPORTED');
  throw new Error(`Revoke failed (${response.status}): ${await response.text().catch(() => '')}`);
}

export interface PublishRequest {
  readonly vaultPath: string;
  readonly filePath: string;
  readonly title: string;
  readonly html: string;
  readonly domains: readonly string[];
  readonly metadata: HtmlArtifactMetadata | null;
  readonly metadataWritable: boolean;
  readonly serverUrl?: string;
  readonly apiKey?: string;
  readonly fetcher?: typeof fetch;
  /** True when the file lies in a private folder: nothing of it may leave the device. */
  readonly isPrivate: boolean;
  readonly files?: LedgerFiles;
}

function shareFields(entry: HtmlArtifactMetadata | null): Partial<HtmlArtifactMetadata> {
  if (!entry) return {};
  return {
    ...(entry.share_url ? { share_url: entry.share_url } : {}),
    ...(entry.share_slug ? { share_slug: entry.share_slug } : {}),
    ...(entry.shared_at ? { shared_at: entry.shared_at } : {}),
  };
}

export async function publishHtmlArtifactWithLedger(request: PublishRequest): Promise<HtmlArtifactMetadata> {
  if (request.isPrivate) throw new Error('HTML_SHARE_PRIVATE_FOLDER');
  if (!request.apiKey) throw new HtmlArtifactShareMutationError('HTML_SHARE_API_KEY_REQUIRED');
  if (!request.metadataWritable) throw new HtmlArtifactShareMutationError('HTML_SHARE_METADATA_BLOCKED');
  try {
    await upsertHtmlArtifactMetadata(
      request.vaultPath,
      request.filePath,
      { external_domains: request.domains, ...shareFields(request.metadata) },
      request.files,
    );
  } catch (cause) {
    throw new HtmlArtifactShareMutationError('HTML_SHARE_METADATA_BLOCKED', undefined, cause);
  }
  const previousSlug = request.metadata?.share_slug;
  const options = { serverUrl: request.serverUrl, apiKey: request.apiKey, existingSlug: previousSlug, fetcher: request.fetcher };
  const link = await shareHtmlArtifact(request.title, request.html, options);
  const now = new Date().toISOString();
  const fresh: HtmlArtifactMetadata = {
    ...(request.metadata ?? {}),
    path: request.filePath,
    external_domains: request.domains,
    share_url: link.url,
    share_slug: link.slug,
    shared_at: now,
    updated_at: now,
  };
  try {
    return await upsertHtmlArtifactMetadata(request.vaultPath, request.filePath, fresh, request.files);
  } catch (cause) {
    if (!previousSlug) {
      try {
        await revokeHtmlArtifactShare(link.slug, options);
        throw new HtmlArtifactShareMutationError('HTML_SHARE_LOCAL_ROLLBACK', undefined, cause);
      } catch (err) {
        if (err instanceof HtmlArtifactShareMutationError) throw err;
      }
    }
    throw new HtmlArtifactShareMutationError('HTML_SHARE_LOCAL_UNSAVED', fresh, cause);
  }
}

export interface RevokeRequest {
  readonly vaultPath: string;
  readonly filePath: string;
  readonly metadata: HtmlArtifactMetadata | null;
  readonly metadataWritable: boolean;
  readonly serverUrl?: string;
  readonly apiKey?: string;
  readonly fetcher?: typeof fetch;
  readonly files?: LedgerFiles;
}

export async function revokeHtmlArtifactWithLedger(request: RevokeRequest): Promise<HtmlArtifactMetadata> {
  const slug = request.metadata?.share_slug;
  if (!slug || !request.metadata) throw new Error('HTML_SHARE_SLUG_MISSING');
  if (request.metadataWritable) {
    try {
      await upsertHtmlArtifactMetadata(request.vaultPath, request.filePath, shareFields(request.metadata), request.files);
    } catch (cause) {
      throw new HtmlArtifactShareMutationError('HTML_SHARE_METADATA_BLOCKED', undefined, cause);
    }
  }
  await revokeHtmlArtifactShare(slug, { serverUrl: request.serverUrl, apiKey: request.apiKey, fetcher: request.fetcher });
  try {
    return await clearHtmlArtifactShareMetadata(request.vaultPath, request.filePath, request.files);
  } catch (cause) {
    const { share_url: _u, share_slug: _s, shared_at: _a, ...rest } = request.metadata;
    throw new HtmlArtifactShareMutationError('HTML_REVOKE_LOCAL_UNSAVED', rest, cause);
  }
}

export { readHtmlArtifactMetadata };
