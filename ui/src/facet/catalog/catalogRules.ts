// The catalog client's fixed rules: limits, which paths are media, the entry check, how
// operations are grouped for the core, and the codes the UI reads from failures.

import type {
  FacetCatalogCheckpointOperation,
  FacetCatalogDeltaOperation,
  FacetCatalogIndexEntry,
  FacetCatalogPerformance,
  FacetFileObservation,
  FacetWatchChange,
} from './catalogTypes';

export const FACET_CATALOG_MAX_CHECKPOINT_OPERATIONS = 256;
export const FACET_CATALOG_MAX_CHECKPOINT_BYTES = 1048576;
export const FACET_CATALOG_MAX_DELTA_OPERATIONS = 256;
export const FACET_CATALOG_MAX_DELTA_BYTES = 1048576;
export const PERSISTED_RECORD_ENVELOPE_BYTES = 192;
export const CATALOG_BATCH_SIZE = 16;
export const SNAPSHOT_BATCH_SIZE = 120;
export const FACET_CATALOG_INDEX_SCHEMA_VERSION = 1;
export const FACET_CATALOG_INDEX_HASH_VERSION = 'sha256-v1';

export const OPAQUE_TOKEN = /^[A-Za-z0-9_-]{16,160}$/;

/** An error whose message and `code` are the same stable catalog code. */
export class FacetCatalogIndexError extends Error {
  constructor(readonly code: string) {
    super(code);
    this.name = 'FacetCatalogIndexError';
  }
}

/** A catalog command's refusal, as a catalog code. */
export class FacetCatalogNativeError extends Error {
  constructor(readonly code: string) {
    super(code);
    this.name = 'FacetCatalogNativeError';
  }
}

const image_extensions = new Set(['png', 'jpg', 'jpeg', 'webp', 'gif', 'avif', 'bmp', 'tif', 'tiff']);
const video_extensions = new Set(['mp4', 'mov', 'm4v']);

const mime_by_extension: Readonly<Record<string, string>> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  avif: 'image/avif',
  bmp: 'image/bmp',
  tif: 'image/tiff',
  tiff: 'image/tiff',
  mp4: 'video/mp4',
  mov: 'video/quicktime',
  m4v: 'video/mp4',
};

function mediaExtension(path: string): string | null {
  const name = path.replace(/\\/g, '/').split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toLowerCase();
}

/** "image", "video", or null for a path whose last component is not a media file name. */
export function mediaTypeForPath(path: string): 'image' | 'video' | null {
  const ext = mediaExtension(path);
  if (ext === null) return null;
  if (image_extensions.has(ext)) return 'image';
  if (video_extensions.has(ext)) return 'video';
  return null;
}

export function isFacetMediaPath(path: string): boolean {
  return mediaTypeForPath(path) !== null;
}

export function mimeTypeForMediaPath(path: string): string | null {
  const ext = mediaExtension(path);
  return ext === null ? null : (mime_by_extension[ext] ?? null);
}

/** Hidden components keep the engine's own records and other tools' state out of the library. */
export function isExcludedFromDiscovery(path: string): boolean {
  return path
    .replace(/\\/g, '/')
    .split('/')
    .some((component) => component.startsWith('.'));
}

function invalidEntry(): never {
  throw new FacetCatalogIndexError('FACET_CATALOG_INVALID_ENTRY');
}

const fingerprint_rule = /^sha256:[0-9a-f]{64}$/;
const asset_id_rule = /^fac_asset_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

function optionalText(value: unknown, max: number): boolean {
  return value === null || (typeof value === 'string' && value.length > 0 && value.length <= max);
}

function checkObservation(value: unknown): FacetFileObservation {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) invalidEntry();
  const record = value as Record<string, unknown>;
  if (!isCount(record.byteLength)) invalidEntry();
  if (!optionalText(record.modifiedNs, 64) || !optionalText(record.fileIdentity, 512) || !optionalText(record.changeToken, 512)) invalidEntry();
  return record as unknown as FacetFileObservation;
}

/** Throws "FACET_CATALOG_INVALID_ENTRY" unless `value` is an entry the catalog may hold. */
export function assertFacetCatalogIndexEntry(value: unknown): asserts value is FacetCatalogIndexEntry {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) invalidEntry();
  const entry = value as Record<string, unknown>;
  if (typeof entry.key !== 'string' || entry.key.length < 1 || entry.key.length > 512) invalidEntry();
  const location = entry.location;
  if (typeof location !== 'string' || location === '' || location.length > 16384) invalidEntry();
  if (location.startsWith('/') || location.includes('\\') || location.split('/').includes('..')) invalidEntry();
  const observation = checkObservation(entry.observation);
  if (typeof entry.verifiedFingerprint !== 'string' || !fingerprint_rule.test(entry.verifiedFingerprint)) invalidEntry();
  if (typeof entry.assetId !== 'string' || !asset_id_rule.test(entry.assetId)) invalidEntry();
  if (!isCount(entry.verifiedByteLength) || entry.verifiedByteLength !== observation.byteLength) invalidEntry();
  if (typeof entry.verifiedAt !== 'string' || entry.verifiedAt.length < 1 || entry.verifiedAt.length > 128) invalidEntry();
  if (entry.hashVersion !== FACET_CATALOG_INDEX_HASH_VERSION) invalidEntry();
}

function validKey(key: unknown): key is string {
  return typeof key === 'string' && key.length >= 1 && key.length <= 512;
}

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** Groups of at most 256 operations and 1 MiB (each operation counted with its record envelope). */
export function splitFacetCatalogCheckpointOperations(operations: readonly FacetCatalogCheckpointOperation[]): FacetCatalogCheckpointOperation[][] {
  const groups: FacetCatalogCheckpointOperation[][] = [];
  let group: FacetCatalogCheckpointOperation[] = [];
  let groupBytes = 0;
  for (const operation of operations) {
    if (operation.kind === 'upsert') assertFacetCatalogIndexEntry(operation.entry);
    else if (operation.kind !== 'observe' || !validKey(operation.key)) invalidEntry();
    const size = utf8Length(JSON.stringify(operation)) + PERSISTED_RECORD_ENVELOPE_BYTES;
    if (size > FACET_CATALOG_MAX_CHECKPOINT_BYTES) throw new FacetCatalogIndexError('FACET_CATALOG_OPERATION_TOO_LARGE');
    if (group.length >= FACET_CATALOG_MAX_CHECKPOINT_OPERATIONS || (group.length > 0 && groupBytes + size > FACET_CATALOG_MAX_CHECKPOINT_BYTES)) {
      groups.push(group);
      group = [];
      groupBytes = 0;
    }
    group.push(operation);
    groupBytes += size;
  }
  if (group.length > 0) groups.push(group);
  return groups;
}

/** The watcher's delta groups: each at most 256 operations and 1 MiB of JSON, in order. */
export function splitWatcherDeltaOperations(operations: readonly FacetCatalogDeltaOperation[]): FacetCatalogDeltaOperation[][] {
  const groups: FacetCatalogDeltaOperation[][] = [];
  let group: FacetCatalogDeltaOperation[] = [];
  for (const operation of operations) {
    const withIt = [...group, operation];
    if (utf8Length(JSON.stringify(withIt)) <= FACET_CATALOG_MAX_DELTA_BYTES && group.length < FACET_CATALOG_MAX_DELTA_OPERATIONS) {
      group = withIt;
      continue;
    }
    if (group.length === 0 || utf8Length(JSON.stringify([operation])) > FACET_CATALOG_MAX_DELTA_BYTES) {
      throw new FacetCatalogIndexError('FACET_CATALOG_OPERATION_TOO_LARGE');
    }
    groups.push(group);
    group = [operation];
  }
  if (group.length > 0) groups.push(group);
  return groups;
}

/** Checks a delta's operations before it is sent; answers the counts the core must report back. */
export function checkDeltaOperations(operations: readonly FacetCatalogDeltaOperation[]): { upserts: number; tombstones: number } {
  if (operations.length < 1 || operations.length > FACET_CATALOG_MAX_DELTA_OPERATIONS) throw new FacetCatalogIndexError('FACET_CATALOG_OPERATION_TOO_LARGE');
  const keys = new Set<string>();
  let upserts = 0;
  let tombstones = 0;
  for (const operation of operations) {
    let key: string;
    if (operation.kind === 'upsert') {
      assertFacetCatalogIndexEntry(operation.entry);
      key = operation.entry.key;
      upserts += 1;
    } else if (operation.kind === 'tombstone' && validKey(operation.key)) {
      key = operation.key;
      tombstones += 1;
    } else invalidEntry();
    if (keys.has(key)) invalidEntry();
    keys.add(key);
  }
  if (utf8Length(JSON.stringify(operations)) > FACET_CATALOG_MAX_DELTA_BYTES) throw new FacetCatalogIndexError('FACET_CATALOG_OPERATION_TOO_LARGE');
  return { upserts, tombstones };
}

/** An unchanged file: all four observation values known on both sides and equal. */
export function observationReusable(previous: FacetFileObservation | null | undefined, next: FacetFileObservation | null | undefined): boolean {
  if (!previous || !next) return false;
  if (previous.modifiedNs === null || previous.fileIdentity === null || previous.changeToken === null) return false;
  return (
    previous.byteLength === next.byteLength &&
    previous.modifiedNs === next.modifiedNs &&
    previous.fileIdentity === next.fileIdentity &&
    previous.changeToken === next.changeToken
  );
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

const permission_words = /permission|denied|eacces|eperm/i;

export function watcherFailureCode(error: unknown): string {
  const text = messageOf(error);
  if (permission_words.test(text)) return 'FACET_CATALOG_PERMISSION_DENIED';
  if (text.includes('FACET_MEDIA_SOURCE_CHANGED')) return 'FACET_MEDIA_SOURCE_CHANGED';
  return 'FACET_CATALOG_RECONCILE_FAILED';
}

/** A walk failure's code: permission-like texts are told apart from the default. */
export function walkFailureCode(error: unknown, fallback: string): string {
  return /permission|denied|forbidden|not allowed|scope|eacces|eperm/i.test(messageOf(error)) ? 'FACET_CATALOG_PERMISSION_DENIED' : fallback;
}

/**
 * The first code in a message that begins with FACET_ or CATALOG_, continues with capitals and
 * "_", and stands alone between ":" separators (or the ends); else "CATALOG_DISCOVERY_FAILED".
 */
export function stableCatalogCode(error: unknown): string {
  const code = (error as { code?: unknown } | null)?.code;
  const text = typeof code === 'string' && code !== '' ? code : messageOf(error);
  for (const part of text.split(':')) {
    if (/^(FACET_|CATALOG_)[A-Z_]*$/.test(part)) return part;
  }
  return 'CATALOG_DISCOVERY_FAILED';
}

export function isCancellation(error: unknown, signal?: AbortSignal): boolean {
  return signal?.aborted === true || stableCatalogCode(error) === 'FACET_MEDIA_CANCELLED' || stableCatalogCode(error) === 'FACET_CATALOG_CANCELLED';
}

export function emptyCatalogPerformance(): FacetCatalogPerformance {
  return {
    snapshotEntries: 0,
    walkedDirectories: 0,
    observedFiles: 0,
    hashedFiles: 0,
    hashBytes: 0,
    thumbnailHits: null,
    thumbnailMisses: null,
    mountedMediaNodes: null,
    activeWorkers: null,
    cancelAckMs: null,
    stageDurationMs: {},
    terminalCode: null,
  };
}

export type ShellWatchKind = 'create' | 'modify' | 'remove' | 'rename' | 'rescan' | 'any' | 'other';

/**
 * The changes one shell watch event means for the given vault-relative paths. A rename with
 * two or more paths names the old path first; a rename with one path could be either side, so
 * the file is looked at again. A "rescan" means the shell lost events: it answers no changes
 * and the caller reports an overflow instead.
 */
export function changesForWatchKind(kind: string, paths: readonly string[]): FacetWatchChange[] {
  const as = (path: string, change: FacetWatchChange['kind']): FacetWatchChange => ({ vaultRelativePath: path, kind: change });
  switch (kind) {
    case 'create':
    case 'modify':
      return paths.map((path) => as(path, 'upsert_candidate'));
    case 'remove':
      return paths.map((path) => as(path, 'remove'));
    case 'rename':
      if (paths.length >= 2) return paths.map((path, index) => as(path, index === 0 ? 'remove' : 'upsert_candidate'));
      return paths.map((path) => as(path, 'revalidate'));
    case 'rescan':
      return [];
    default:
      return paths.map((path) => as(path, 'revalidate'));
  }
}
