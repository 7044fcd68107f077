// Zevur Ovid as plain data: the request a capture sends, where its answer may write, and how a
// capture note reads in the gallery (entry, preview line, statistics, captured asset).

import { parse } from 'yaml';

export type CaptureMode = 'auto' | 'vision' | 'doc' | 'web' | 'text' | 'screenshot';
export const capture_modes: readonly CaptureMode[] = ['auto', 'vision', 'doc', 'web', 'text', 'screenshot'];
export const capture_folder = 'Zevur Ovid';
/** The carriers the catalog names; any other is shown as the note wrote it. */
export const labelled_carriers: ReadonlySet<string> = new Set([
  'vision',
  'screenshot',
  'image',
  'doc',
  'pdf',
  'video',
  'voice',
  'meeting',
  'audio',
  'web',
  'text',
  'manual',
]);
export const capture_assets_folder = 'Zevur Ovid/Assets';

export interface CaptureFile {
  readonly name: string;
  readonly ext: string;
  readonly bytes: Uint8Array;
}

const audio_extensions = new Set(['mp3', 'm4a', 'wav', 'aac', 'ogg', 'flac', 'opus', 'aiff']);

export function extensionOfName(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export const isAudioFile = (name: string) => audio_extensions.has(extensionOfName(name));

/** "linux" here; the service also knows "windows" and "macos". */
export function devicePlatform(userAgent: string): string {
  if (/Windows/i.test(userAgent)) return 'windows';
  if (/Macintosh|Mac OS X/i.test(userAgent)) return 'macos';
  return 'linux';
}

export interface CaptureInput {
  readonly mode: CaptureMode;
  readonly file: CaptureFile | null;
  readonly text: string;
  readonly note: string;
}

/** The name a text capture is sent under. */
export const textCaptureName = (text: string) => (text.startsWith('http') ? 'captured-url.txt' : 'captured-text.txt');

/** The `params` of a `black_hole.ingest` task; `content` is the Base64 of the bytes sent. */
export function captureParams(
  input: CaptureInput,
  context: { content: string; fileHash: string; outputLanguage: string; sessionId: string; platform: string },
): Record<string, unknown> {
  const text = input.file === null;
  const params: Record<string, unknown> = {
    content: context.content,
    ext: text ? (input.text.startsWith('http') ? '' : 'txt') : input.file!.ext,
    output_language: context.outputLanguage,
    filename: text ? textCaptureName(input.text) : input.file!.name,
    file_hash: context.fileHash,
    session_id: context.sessionId,
    device_platform: context.platform,
  };
  if (input.mode !== 'auto') params.mode = input.mode;
  if (input.note.trim() !== '') params.note = input.note.trim();
  return params;
}

// ---- Where an answer may write ------------------------------------------------------------------

const internal_prefixes = [
  '.quorvantis',
  '.quorvantis_sys',
  'QUORVANTIS/crystals',
  'QUORVANTIS/history',
  'QUORVANTIS/system-prompts',
  'QUORVANTIS/chat-history',
];

/**
 * A service-given vault-relative path in its normal form, or null when it is absolute, climbs
 * out of the vault, holds a backslash or a control character, or lies in one of the vault's
 * internal folders. Private folders are the caller's check, since they change while it runs.
 */
export function normaliseCapturePath(path: unknown): string | null {
  // eslint-disable-next-line no-control-regex -- control characters are what this refuses
  if (typeof path !== 'string' || path === '' || path.startsWith('/') || path.includes('\\') || /[\u0000-\u001f\u007f]/.test(path)) return null;
  if (/^[A-Za-z]:/.test(path)) return null;
  const parts: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (parts.length === 0) return null;
      parts.pop();
      continue;
    }
    parts.push(part);
  }
  if (parts.length === 0) return null;
  const normal = parts.join('/');
  if (internal_prefixes.some((prefix) => normal === prefix || normal.startsWith(`${prefix}/`))) return null;
  return normal;
}

/** The n-th free name beside `path`: "a.png" → "a (1).png"; a leading dot starts no extension. */
export function numberedPath(path: string, n: number): string {
  const slash = path.lastIndexOf('/');
  const folder = path.slice(0, slash + 1);
  const name = path.slice(slash + 1);
  const dot = name.lastIndexOf('.');
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  return `${folder}${stem} (${n})${ext}`;
}

// ---- Reading capture notes ------------------------------------------------------------------

export interface CaptureEntry {
  readonly filePath: string;
  readonly fileName: string;
  readonly title: string;
  readonly preview: string;
  readonly createdAt: string;
  readonly updatedAt: string;
  readonly status: string;
  readonly confidence: number;
  readonly carrier: string;
  readonly platform: string;
  readonly source: string;
  readonly domains: readonly string[];
  readonly tags: readonly string[];
  readonly note: string | null;
  readonly originalPath: string | null;
  readonly originalName: string;
}

const front_matter = /^---[ \t]*\r?\n([\s\S]*?)\r?\n---[ \t]*(?:\r?\n|$)/;
const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const str = (value: unknown): string => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');
const list = (value: unknown): string[] =>
  Array.isArray(value) ? value.map(str).filter((entry) => entry !== '') : typeof value === 'string' && value.trim() !== '' ? [value] : [];

/** The absolute path of a capture's asset, or null for none, a web address or a climb out of the vault. */
export function resolveOriginalFile(value: unknown, vaultPath: string): string | null {
  if (typeof value !== 'string') return null;
  let path = value.trim();
  if (path === '' || /^https?:\/\//i.test(path)) return null;
  path = path.replace(/^!?\[\[/, '').replace(/\]\]$/, '');
  const bar = path.indexOf('|');
  if (bar >= 0) path = path.slice(0, bar);
  path = path.trim();
  if (path === '') return null;
  if (path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path)) return path;
  if (path.split(/[\\/]/).includes('..')) return null;
  return `${vaultPath.replace(/\/+$/, '')}/${path}`;
}

/** Whether the gallery draws the captured asset: a web page or a text has none worth showing. */
export function hasThumbnail(entry: Pick<CaptureEntry, 'originalPath' | 'carrier'>): boolean {
  return entry.originalPath !== null && entry.carrier !== 'web' && entry.carrier !== 'text';
}

function stripInline(text: string): string {
  return text
    .replace(/!?\[\[([^\]|]*)(?:\|([^\]]*))?\]\]/g, (_m, target: string, alias?: string) => alias ?? target)
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/`([^`]*)`/g, '$1')
    .replace(/\*\*([^*]+)\*\*|__([^_]+)__/g, (_m, a?: string, b?: string) => a ?? b ?? '')
    .replace(/\*([^*]+)\*|_([^_]+)_/g, (_m, a?: string, b?: string) => a ?? b ?? '')
    .trim();
}

const cut = (text: string) => (text.length > 140 ? text.slice(0, 140) : text);

/** The gallery's one-line preview of a capture note's body. */
export function capturePreview(body: string, fallback: string): string {
  const lines = body.split(/\r?\n/).map((line) => line.trim());
  for (const line of lines) {
    if (line === '') continue;
    const tags = line.match(/(?:^|\s)#[^\s#]+/g)?.map((tag) => tag.trim()) ?? [];
    if (tags.length < 2) continue;
    const rest = stripInline(line.replace(/(?:^|\s)#[^\s#]+/g, ' ')).replace(/^[\s·|,;:—-]+|[\s·|,;:—-]+$/g, '');
    if (rest.length <= 4) return cut(tags.slice(0, 6).join(' · '));
  }
  for (const line of lines) {
    if (line === '' || /^(#{1,6}\s|[-*+]\s|\d+\.\s|\||!?\[\[|>|(?:-{3,}|\*{3,}|_{3,})$)/.test(line)) continue;
    if (/^(\*[^*].*\*|_[^_].*_)$/.test(line)) continue;
    const text = stripInline(line.replace(/^\*\*[^*]+\*\*\s*[:：]\s*|^\*\*[^*]+[:：]\*\*\s*/, ''));
    if (text === '') continue;
    // A dot inside a word ("Board.png") ends no sentence.
    const sentences = text.match(/.*?(?:[。！？]|[.!?](?=\s|$))|.+$/g) ?? [text];
    return cut(sentences.slice(0, 2).join('').trim());
  }
  return cut(fallback);
}

/** A capture note read for the gallery, or null when the file is not a capture. */
export function parseCaptureNote(filePath: string, text: string, vaultPath: string): CaptureEntry | null {
  const match = front_matter.exec(text);
  if (!match) return null;
  let data: unknown;
  try {
    data = parse(match[1] ?? '', { maxAliasCount: 0 });
  } catch {
    return null;
  }
  if (!isRecord(data) || str(data.type).trim().toLowerCase() !== 'capture') return null;
  const baseName = filePath.slice(filePath.lastIndexOf('/') + 1);
  const fileName = baseName.replace(/\.md$/i, '') || 'Untitled Capture';
  const title = str(data.title).trim() || fileName;
  const confidence = typeof data.confidence === 'number' && Number.isFinite(data.confidence) ? data.confidence : 0;
  const originalPath = resolveOriginalFile(data['quor:original_file'], vaultPath);
  const note = str(data['user:note']).trim();
  return {
    filePath,
    fileName,
    title,
    preview: capturePreview(text.slice(match[0].length), title),
    createdAt: str(data.created_at),
    updatedAt: str(data.updated_at),
    status: str(data.status).trim() || 'raw',
    confidence,
    carrier: (str(data['quor:carrier_type']) || str(data['quor:black_hole_mode']) || 'unknown').toLowerCase(),
    platform: str(data['quor:capture_platform']) || 'unknown',
    source: isRecord(data.lineage) ? str(data.lineage.source) : '',
    domains: list(data.domain),
    tags: list(data['user:tags']),
    note: note === '' ? null : note,
    originalPath,
    originalName: originalPath === null ? '' : originalPath.slice(originalPath.replace(/\\/g, '/').lastIndexOf('/') + 1),
  };
}

export interface CaptureStats {
  readonly today: number;
  readonly pending: number;
  readonly total: number;
  readonly byCarrier: Readonly<Record<string, number>>;
}

const timeOf = (text: string) => {
  const time = Date.parse(text);
  return Number.isFinite(time) ? time : 0;
};

export const newestFirst = (entries: readonly CaptureEntry[]) => [...entries].sort((a, b) => timeOf(b.createdAt) - timeOf(a.createdAt));

export function captureStats(entries: readonly CaptureEntry[], now: Date): CaptureStats {
  const sameDay = (time: number) => {
    if (time === 0) return false;
    const day = new Date(time);
    return day.getFullYear() === now.getFullYear() && day.getMonth() === now.getMonth() && day.getDate() === now.getDate();
  };
  const byCarrier: Record<string, number> = {};
  for (const entry of entries) byCarrier[entry.carrier] = (byCarrier[entry.carrier] ?? 0) + 1;
  return {
    today: entries.filter((entry) => sameDay(timeOf(entry.createdAt))).length,
    pending: entries.filter((entry) => entry.status === 'raw').length,
    total: entries.length,
    byCarrier,
  };
}

export interface CaptureFilters {
  readonly carrier: string;
  readonly status: string;
}

export const filterCaptures = (entries: readonly CaptureEntry[], filters: CaptureFilters) =>
  entries.filter((entry) => (filters.carrier === 'all' || entry.carrier === filters.carrier) && (filters.status === 'all' || entry.status === filters.status));

export const optionsOf = (entries: readonly CaptureEntry[], key: 'carrier' | 'status') => [...new Set(entries.map((entry) => entry[key]))].sort();
