// The embedding client's fixed rules, kept apart from the requests so that they can be read and
// tested as tables: which files are embedded at all, their media and MIME types, the size limits
// the server's caps set, how a chunked answer becomes the core's chunk rows, and which failures
// are refusals (the file itself is at fault) rather than outages (the next pass should try again).

import { default_embedding_caps, default_embedding_caps2, default_extension_whitelist, type EmbeddingCaps, type EmbeddingCaps2 } from '../shell';

export const FALLBACK_WHITELIST: readonly string[] = default_extension_whitelist;
export const FALLBACK_CAPS: EmbeddingCaps = default_embedding_caps;
export const FALLBACK_CAPS2: EmbeddingCaps2 = default_embedding_caps2;

/** One file's whole pipeline in a background pass. */
export const FILE_PIPELINE_TIMEOUT_MS = 300_000;
/** How long a pass waits for one stat write. */
export const STAT_WRITE_TIMEOUT_MS = 10_000;
/** The stat row's hash for a file the service refused: the next plan skips it until it changes. */
export const ATTEMPTED_UNINDEXED = '__attempted_unindexed__';

/** History notes and the hidden system folder are never embedded. */
export const EMBED_EXCLUDED_PATH_SEGMENTS: readonly string[] = ['/QUORVANTIS/history/', '/.quorvantis/'];

export function isEmbeddablePath(path: string): boolean {
  const slashed = path.replace(/\\/g, '/');
  return !EMBED_EXCLUDED_PATH_SEGMENTS.some((segment) => slashed.includes(segment));
}

export type EmbedMediaType = 'text' | 'image' | 'pdf' | 'audio' | 'video';

const media_by_extension: Readonly<Record<string, readonly [EmbedMediaType, string]>> = {
  png: ['image', 'image/png'],
  jpg: ['image', 'image/jpeg'],
  jpeg: ['image', 'image/jpeg'],
  webp: ['image', 'image/webp'],
  heic: ['image', 'image/heic'],
  heif: ['image', 'image/heif'],
  pdf: ['pdf', 'application/pdf'],
  mp3: ['audio', 'audio/mpeg'],
  m4a: ['audio', 'audio/mp4'],
  wav: ['audio', 'audio/wav'],
  aac: ['audio', 'audio/aac'],
  flac: ['audio', 'audio/flac'],
  ogg: ['audio', 'audio/ogg'],
  mp4: ['video', 'video/mp4'],
  mov: ['video', 'video/quicktime'],
  webm: ['video', 'video/webm'],
  avi: ['video', 'video/x-msvideo'],
};

/** The text after the last "." of the whole path, lower-cased and trimmed ("" without a dot). */
export function extensionOfPath(path: string): string {
  const dot = path.lastIndexOf('.');
  return dot < 0
    ? ''
    : path
        .slice(dot + 1)
        .trim()
        .toLowerCase();
}

export function inferMediaTypeAndMime(path: string): { media_type: EmbedMediaType; mime_type: string | null } {
  const known = Object.hasOwn(media_by_extension, extensionOfPath(path)) ? media_by_extension[extensionOfPath(path)] : undefined;
  return known ? { media_type: known[0], mime_type: known[1] } : { media_type: 'text', mime_type: null };
}

export type RejectReason = 'size_cap_exceeded' | 'unsupported_media_type';

/** Null when the file may be sent; a file exactly at its limit passes. Text has no limit here. */
export function precheckFileSize(mediaType: EmbedMediaType, size: number, caps: EmbeddingCaps, caps2: EmbeddingCaps2): RejectReason | null {
  const limit = { text: Infinity, image: caps.image_max_bytes, pdf: caps2.pdf_paged_max_bytes, audio: caps2.audio_max_bytes, video: caps2.video_max_bytes }[
    mediaType
  ];
  return size > limit ? 'size_cap_exceeded' : null;
}

/** One chunk of a chunked answer as the service sends it. */
export interface RemoteChunk {
  readonly vector: readonly number[];
  readonly start_ms?: number | null;
  readonly end_ms?: number | null;
  readonly page?: number | null;
  readonly kind?: string | null;
  readonly ts_ms?: number | null;
}

export interface CoreChunk {
  readonly vector: readonly number[];
  readonly chunk_start_ms: number | null;
  readonly chunk_end_ms: number | null;
  readonly chunk_page: number | null;
  readonly chunk_frame: number | null;
}

export function mapChunksForCore(chunks: readonly RemoteChunk[]): CoreChunk[] {
  return chunks.map((chunk) => ({
    vector: chunk.vector,
    chunk_start_ms: chunk.start_ms ?? null,
    chunk_end_ms: chunk.end_ms ?? null,
    chunk_page: chunk.page ?? null,
    chunk_frame: chunk.kind === 'frame' ? (chunk.ts_ms ?? null) : null,
  }));
}

/** What a refusal error carries; `EmbedRejectError` has these fields. */
export interface RefusalFields {
  readonly status: number;
  readonly reject_reason: string | null;
}

function hasRefusalFields(error: unknown): error is RefusalFields {
  return typeof error === 'object' && error !== null && typeof (error as { status?: unknown }).status === 'number' && 'reject_reason' in error;
}

/**
 * True when the service refused the file itself (a bad request, too large, content it cannot
 * read): sending it again unchanged would be refused again. A server error, a time-out or a
 * network failure says nothing about the file, and the next pass must try it again, or an outage
 * would keep the vault out of vector recall until every file changed.
 */
export function isRefusal(error: unknown): boolean {
  if (!hasRefusalFields(error)) return false;
  return error.reject_reason === 'content_invalid' || error.status === 400 || error.status === 413;
}

/** The bar's percentage: never 100 before the last file is done. */
export function progressPercent(current: number, total: number): number {
  if (total <= 0) return 0;
  if (current >= total) return 100;
  return Math.min(99, Math.floor((current / total) * 100));
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function nonEmptyStrings(value: unknown): string[] | null {
  if (!Array.isArray(value) || value.length === 0) return null;
  const words = value.filter((item): item is string => typeof item === 'string' && item.trim() !== '').map((item) => item.trim().toLowerCase());
  return words.length > 0 ? words : null;
}

/** `extensions_v2` when it is a non-empty list, else `extensions`, else the built-in list. */
export function whitelistOfAnswer(body: unknown): readonly string[] {
  if (!isRecord(body)) return FALLBACK_WHITELIST;
  return nonEmptyStrings(body.extensions_v2) ?? nonEmptyStrings(body.extensions) ?? FALLBACK_WHITELIST;
}

/**
 * A cap set of the answer over the built-in one: keys the client does not use are kept as sent;
 * a limit it does use that is not a positive number keeps its built-in value, so that a
 * malformed answer can never make every file "too large" (or none).
 */
export function capsOfAnswer<T extends object>(value: unknown, fallback: T): T {
  if (!isRecord(value)) return fallback;
  const merged: Record<string, unknown> = { ...fallback, ...value };
  for (const [key, builtIn] of Object.entries(fallback)) {
    const given = merged[key];
    if (typeof given !== 'number' || !Number.isFinite(given) || given <= 0) merged[key] = builtIn;
  }
  return merged as T;
}
