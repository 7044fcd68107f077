// The client of the remote embedding service. The core never computes vectors: this client reads
// each vault file, asks the service for a vector (or a list of chunk vectors), and hands the
// result to the core's embedding store. Recall uses only the query side (`embedQuery`); the
// background pass and the change path use the rest.
//
// Private-folder content is never sent. The callers filter private paths before anything is read;
// the two refusals below are the last line of defence and only reach the logs. A query is never
// scoped to a vault namespace: only file embeddings carry `vault_context`.

import { bytesToBase64, untilForegroundQuiet, type EmbeddingCaps, type EmbeddingCaps2, type EmbeddingMaintenanceToken } from '../shell';
import { isSanctumPath } from '../memory';
import { baseUrlFor, remoteHeaders, type RemoteSettings } from '../remote';
import { invoke_embedding_core, invoke_embedding_store, shell_embedding_files } from './embeddingCore';
import {
  FALLBACK_CAPS,
  FALLBACK_CAPS2,
  FALLBACK_WHITELIST,
  STAT_WRITE_TIMEOUT_MS,
  capsOfAnswer,
  inferMediaTypeAndMime,
  isRefusal,
  mapChunksForCore,
  precheckFileSize,
  whitelistOfAnswer,
  type EmbedMediaType,
  type RemoteChunk,
} from './embeddingRules';
import type {
  EmbeddingCore,
  EmbeddingFiles,
  EmbeddingStoreCommands,
  FileOutcome,
  IndexVaultOptions,
  PassCounters,
  PassProgress,
  UpsertOutcome,
} from './embeddingTypes';
import { runIndexPass } from './indexPass';

/** Each remote embedding request is aborted after this long. */
export const EMBED_TIMEOUT_MS = 180_000;

const embedding_base = '/api/embedding';

export type EmbedPurpose = 'document' | 'query';

/** The fields of a refusal body the callers tell apart; each null when the body lacks it. */
export interface EmbedRejectFields {
  readonly reject_reason: string | null;
  readonly code: string | null;
  readonly sub_module: string | null;
}

/** A non-2xx answer of an embedding route: "{route} {status}: {error}". */
export class EmbedRejectError extends Error {
  readonly status: number;
  readonly reject_reason: string | null;
  readonly code: string | null;
  readonly sub_module: string | null;

  constructor(route: string, status: number, error: string, fields: EmbedRejectFields) {
    super(`${route} ${status}: ${error}`);
    this.name = 'EmbedRejectError';
    this.status = status;
    this.reject_reason = fields.reject_reason;
    this.code = fields.code;
    this.sub_module = fields.sub_module;
  }
}

/** An answer that came back 2xx but cannot be used as an embedding. */
export class EmbedAnswerError extends Error {
  constructor(route: string, problem: string) {
    super(`${route}: malformed answer (${problem})`);
    this.name = 'EmbedAnswerError';
  }
}

export interface EmbeddedText {
  readonly vector: number[];
  readonly modelId: string;
  readonly tokenCount: number;
}

interface EmbeddedChunks {
  readonly chunks: RemoteChunk[];
  readonly modelId: string;
  readonly tokenCount: number;
}

export interface EmbeddingPorts {
  readonly fetch: (input: string, init?: RequestInit) => Promise<Response>;
  readonly randomBytes: (count: number) => Uint8Array;
  readonly setTimer: (run: () => void, ms: number) => unknown;
  readonly clearTimer: (timer: unknown) => void;
  readonly core: EmbeddingCore;
  readonly store: EmbeddingStoreCommands;
  readonly files: EmbeddingFiles;
  readonly isSanctumPath: (path: string) => boolean;
  readonly sha256Hex: (data: string | Uint8Array) => Promise<string>;
  readonly now: () => Date;
  readonly log: (line: string, ...details: unknown[]) => void;
  /** Settles when foreground work has gone quiet (or the stop test answers true). */
  readonly untilForegroundQuiet: (stopped: () => boolean) => Promise<void>;
}

async function webSha256Hex(data: string | Uint8Array): Promise<string> {
  const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data;
  const digest = await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>);
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

function defaultPorts(): EmbeddingPorts {
  return {
    fetch: (input, init) => fetch(input, init),
    randomBytes: (count) => crypto.getRandomValues(new Uint8Array(count)),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    core: invoke_embedding_core,
    store: invoke_embedding_store,
    files: shell_embedding_files,
    isSanctumPath,
    sha256Hex: webSha256Hex,
    now: () => new Date(),
    log: (line, ...details) => console.warn(line, ...details),
    untilForegroundQuiet,
  };
}

/** "embedding_" and 32 lower-case hex digits, new for every request; the service meters by it. */
export function generateEmbeddingEventId(randomBytes: (count: number) => Uint8Array): string {
  return `embedding_${Array.from(randomBytes(16), (byte) => byte.toString(16).padStart(2, '0')).join('')}`;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function fieldOf(body: unknown, key: string): unknown {
  return isRecord(body) ? body[key] : undefined;
}

function stringField(body: Record<string, unknown> | null, key: string): string | null {
  const value = body?.[key];
  return typeof value === 'string' ? value : null;
}

async function rejection(route: string, response: Response): Promise<EmbedRejectError> {
  let body: Record<string, unknown> | null = null;
  try {
    const parsed: unknown = JSON.parse(await response.text());
    if (isRecord(parsed)) body = parsed;
  } catch {
    // a body that is not JSON says nothing beyond the status
  }
  const error = stringField(body, 'error') ?? response.statusText;
  return new EmbedRejectError(route, response.status, error, {
    reject_reason: stringField(body, 'reject_reason'),
    code: stringField(body, 'code'),
    sub_module: stringField(body, 'sub_module'),
  });
}

// A vector the core cannot store or compare (an empty one, a non-number, NaN or an infinity) is
// refused here, so that it never reaches cosine search as a silent zero score.
function readVector(route: string, vector: unknown): number[] {
  if (!Array.isArray(vector) || vector.length === 0) throw new EmbedAnswerError(route, 'vector is not a non-empty array');
  if (!vector.every((value) => typeof value === 'number' && Number.isFinite(value)))
    throw new EmbedAnswerError(route, 'vector holds a value that is not a finite number');
  return vector as number[];
}

function readModelAndTokens(route: string, body: Record<string, unknown>): { modelId: string; tokenCount: number } {
  const { model_id: modelId, token_count: tokenCount } = body;
  if (typeof modelId !== 'string' || modelId === '') throw new EmbedAnswerError(route, 'model_id missing');
  if (tokenCount !== undefined && (typeof tokenCount !== 'number' || !Number.isInteger(tokenCount) || tokenCount < 0)) {
    throw new EmbedAnswerError(route, 'token_count is not a non-negative integer');
  }
  return { modelId, tokenCount: tokenCount ?? 0 };
}

function readEmbeddedText(route: string, body: unknown): EmbeddedText {
  if (!isRecord(body)) throw new EmbedAnswerError(route, 'not an object');
  const vector = readVector(route, body.vector);
  return { vector, ...readModelAndTokens(route, body) };
}

const optionalNumber = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

function readEmbeddedChunks(route: string, body: unknown): EmbeddedChunks {
  if (!isRecord(body)) throw new EmbedAnswerError(route, 'not an object');
  if (!Array.isArray(body.chunks) || body.chunks.length === 0) throw new EmbedAnswerError(route, 'chunks is not a non-empty array');
  const chunks = body.chunks.map((chunk: unknown): RemoteChunk => {
    if (!isRecord(chunk)) throw new EmbedAnswerError(route, 'a chunk is not an object');
    return {
      vector: readVector(route, chunk.vector),
      start_ms: optionalNumber(chunk.start_ms),
      end_ms: optionalNumber(chunk.end_ms),
      page: optionalNumber(chunk.page),
      kind: typeof chunk.kind === 'string' ? chunk.kind : null,
      ts_ms: optionalNumber(chunk.ts_ms),
    };
  });
  return { chunks, ...readModelAndTokens(route, body) };
}

function abortError(what: string): Error {
  const error = new Error(`${what} aborted`);
  error.name = 'AbortError';
  return error;
}

const sanctum_refusal = (path: string) =>
  `🛑 CAP-INV-6 (client 层1): refusing to embed sanctum content — ${path}. Sanctum 内容永不进 embedding 上传队列 (卡 v0.4 §5 守宪红线).`;

/** What one file's embedding came to: a single vector or the service's chunks. */
type Embedded = { readonly kind: 'single'; readonly result: EmbeddedText } | { readonly kind: 'chunked'; readonly result: EmbeddedChunks };

/** The change path's description of one file (`upsert`). */
export interface UpsertParams {
  readonly file_path: string;
  readonly content?: string;
  readonly content_base64?: string;
  readonly mime_type?: string | null;
  readonly media_type?: EmbedMediaType;
  readonly deleted?: boolean;
  readonly vault_namespace?: string;
}

export interface SearchParams {
  readonly query: string;
  readonly top_k?: number;
  readonly per_modality?: readonly { media_type: string; top_k: number }[];
  readonly vault_namespace?: string | null;
}

const default_per_modality = [
  { media_type: 'text', top_k: 10 },
  { media_type: 'image', top_k: 5 },
  { media_type: 'pdf', top_k: 3 },
  { media_type: 'audio', top_k: 5 },
  { media_type: 'video', top_k: 3 },
];

export interface EmbedFileOptions {
  readonly signal?: AbortSignal;
  readonly caps: EmbeddingCaps;
  readonly caps2: EmbeddingCaps2;
  /** The store to write to; the fenced one in a maintenance pass. */
  readonly core?: EmbeddingCore;
  readonly statWriteTimeoutMs?: number;
  /** A maintenance pass: a failing or slow stat write fails the file instead of being ignored. */
  readonly strictStat?: boolean;
}

export function createEmbeddingService(overrides: Partial<EmbeddingPorts> = {}) {
  const ports: EmbeddingPorts = { ...defaultPorts(), ...overrides };

  async function request(settings: RemoteSettings, route: string, path: string, init: { body?: unknown }, signal?: AbortSignal): Promise<unknown> {
    const url = `${baseUrlFor(settings, 'strip_all')}${path}`;
    if (signal?.aborted) throw abortError(url);
    const controller = new AbortController();
    const cancel = () => controller.abort();
    signal?.addEventListener('abort', cancel, { once: true });
    const timer = ports.setTimer(cancel, EMBED_TIMEOUT_MS);
    try {
      const response = await ports.fetch(url, {
        method: init.body === undefined ? 'GET' : 'POST',
        headers: remoteHeaders(settings, { json: true }),
        ...(init.body === undefined ? {} : { body: JSON.stringify(init.body) }),
        signal: controller.signal,
      });
      if (!response.ok) throw await rejection(route, response);
      try {
        return await response.json();
      } catch {
        throw new EmbedAnswerError(route, 'not JSON');
      }
    } catch (error) {
      if (controller.signal.aborted) throw abortError(url);
      throw error;
    } finally {
      ports.clearTimer(timer);
      signal?.removeEventListener('abort', cancel);
    }
  }

  const eventId = () => generateEmbeddingEventId(ports.randomBytes);
  const fileContext = (path: string) => ({ namespace: ports.isSanctumPath(path) ? 'sanctum' : 'master' });

  async function embedText(settings: RemoteSettings, text: string, purpose: EmbedPurpose, signal?: AbortSignal, path?: string): Promise<EmbeddedText> {
    const body = { text, purpose, embedding_event_id: eventId(), ...(path === undefined ? {} : { vault_context: fileContext(path) }) };
    return readEmbeddedText('embed_text', await request(settings, 'embed_text', `${embedding_base}/embed_text`, { body }, signal));
  }

  async function embedSingle(settings: RemoteSettings, route: 'embed_image' | 'embed_pdf', path: string, base64: string, mime: string, signal?: AbortSignal) {
    const body = { content_base64: base64, mime_type: mime, embedding_event_id: eventId(), vault_context: fileContext(path) };
    return readEmbeddedText(route, await request(settings, route, `${embedding_base}/${route}`, { body }, signal));
  }

  async function embedChunked(
    settings: RemoteSettings,
    route: 'embed_pdf_paged' | 'embed_audio' | 'embed_video',
    path: string,
    base64: string,
    mime: string,
    signal?: AbortSignal,
  ) {
    const full = `${embedding_base}/${route}`;
    const body = {
      content_base64: base64,
      ...(route === 'embed_pdf_paged' ? {} : { mime_type: mime }),
      embedding_event_id: eventId(),
      vault_context: fileContext(path),
    };
    return readEmbeddedChunks(full, await request(settings, full, full, { body }, signal));
  }

  // A PDF goes to the paged route first; only a PDF the service cannot page ("content_invalid")
  // is sent again as one document. Any other refusal is the file's answer.
  async function embedPdfAlwaysPaged(settings: RemoteSettings, path: string, base64: string, signal?: AbortSignal): Promise<Embedded> {
    try {
      return { kind: 'chunked', result: await embedChunked(settings, 'embed_pdf_paged', path, base64, 'application/pdf', signal) };
    } catch (error) {
      if (!(error instanceof EmbedRejectError) || error.reject_reason !== 'content_invalid') throw error;
      return { kind: 'single', result: await embedSingle(settings, 'embed_pdf', path, base64, 'application/pdf', signal) };
    }
  }

  function embedBytes(
    settings: RemoteSettings,
    path: string,
    mediaType: EmbedMediaType,
    base64: string,
    mime: string,
    signal?: AbortSignal,
  ): Promise<Embedded> {
    if (mediaType === 'pdf') return embedPdfAlwaysPaged(settings, path, base64, signal);
    if (mediaType === 'audio' || mediaType === 'video') {
      return embedChunked(settings, mediaType === 'audio' ? 'embed_audio' : 'embed_video', path, base64, mime, signal).then((result) => ({
        kind: 'chunked',
        result,
      }));
    }
    return embedSingle(settings, 'embed_image', path, base64, mime, signal).then((result) => ({ kind: 'single', result }));
  }

  /** Hands an embedding to the store; answers the store's outcome. */
  function store(
    core: EmbeddingCore,
    path: string,
    hash: string,
    mediaType: EmbedMediaType,
    mime: string | null,
    embedded: Embedded,
    namespace?: string,
  ): Promise<UpsertOutcome> {
    const base = {
      file_path: path,
      content_hash: hash,
      model_id: embedded.result.modelId,
      vault_namespace: namespace ?? 'master',
      embedded_at: ports.now().toISOString(),
      token_count: embedded.result.tokenCount,
      media_type: mediaType,
      mime_type: mime,
    };
    if (embedded.kind === 'single') return core.upsert({ ...base, vector: embedded.result.vector });
    return core.upsertChunked(base, mapChunksForCore(embedded.result.chunks));
  }

  const outcomeOf = (path: string, outcome: FileOutcome['outcome'], mediaType: EmbedMediaType, embedded?: Embedded): FileOutcome => ({
    outcome,
    file_path: path,
    token_count: embedded?.result.tokenCount ?? 0,
    model_id: embedded?.result.modelId ?? null,
    media_type: mediaType,
    reject_reason: null,
  });

  async function statWrite(core: EmbeddingCore, path: string, hash: string, options: EmbedFileOptions): Promise<void> {
    const ms = options.statWriteTimeoutMs ?? STAT_WRITE_TIMEOUT_MS;
    let timer: unknown;
    const slow = new Promise<never>((_resolve, reject) => {
      timer = ports.setTimer(() => reject(new Error(`stat write for ${path} timed out after ${ms}ms`)), ms);
    });
    try {
      await Promise.race([core.recordStat(path, hash), slow]);
    } catch (error) {
      if (options.strictStat) throw error;
    } finally {
      ports.clearTimer(timer);
    }
  }

  function checkCancelled(signal?: AbortSignal): void {
    if (signal?.aborted) throw abortError('embedding pipeline');
  }

  /**
   * One file of a background pass: read, size check, hash, skip test, embed, store, stat row. A
   * refusal of the service propagates as `EmbedRejectError`; the pass decides what it means.
   */
  async function embedFileToBackend(settings: RemoteSettings, path: string, options: EmbedFileOptions): Promise<FileOutcome> {
    const core = options.core ?? ports.core;
    const { signal } = options;
    checkCancelled(signal);
    if (ports.isSanctumPath(path)) throw new Error(`${sanctum_refusal(path)} 到达此处说明 indexVault 的 files 过滤被绕过.`);
    const { media_type: mediaType, mime_type: mime } = inferMediaTypeAndMime(path);
    let hash: string;
    let send: () => Promise<Embedded>;
    if (mediaType === 'text') {
      const text = await ports.files.readText(path);
      if (text.trim() === '') return outcomeOf(path, 'skipped', mediaType);
      hash = await ports.sha256Hex(text);
      send = async () => ({ kind: 'single', result: await embedText(settings, text, 'document', signal, path) });
    } else {
      const reason = precheckFileSize(mediaType, await ports.files.size(path), options.caps, options.caps2);
      if (reason !== null) return { ...outcomeOf(path, 'rejected_oversize', mediaType), reject_reason: reason };
      checkCancelled(signal);
      const bytes = await ports.files.readBytes(path);
      hash = await ports.sha256Hex(bytes);
      send = () => embedBytes(settings, path, mediaType, bytesToBase64(bytes), mime ?? 'application/octet-stream', signal);
    }
    checkCancelled(signal);
    if (await core.checkSkip(path, hash)) {
      await statWrite(core, path, hash, options);
      return outcomeOf(path, 'skipped', mediaType);
    }
    checkCancelled(signal);
    const embedded = await send();
    checkCancelled(signal);
    const outcome = await store(core, path, hash, mediaType, mime, embedded);
    checkCancelled(signal);
    await statWrite(core, path, hash, options);
    return outcomeOf(path, outcome, mediaType, embedded);
  }

  /** The change path: embeds or deletes one file; writes no stat row. */
  async function upsert(settings: RemoteSettings, params: UpsertParams): Promise<FileOutcome> {
    const path = params.file_path;
    const inferred = inferMediaTypeAndMime(path);
    if (params.deleted === true || (params.content === undefined && params.content_base64 === undefined)) {
      await ports.core.delete(path);
      return outcomeOf(path, 'deleted', inferred.media_type);
    }
    if (ports.isSanctumPath(path)) throw new Error(sanctum_refusal(path));
    if (params.content !== undefined && (params.media_type === undefined || params.media_type === 'text')) {
      const text = params.content;
      if (text.trim() === '') return outcomeOf(path, 'skipped', 'text');
      const hash = await ports.sha256Hex(text);
      if (await ports.core.checkSkip(path, hash)) return outcomeOf(path, 'skipped', 'text');
      const embedded: Embedded = { kind: 'single', result: await embedText(settings, text, 'document', undefined, path) };
      return outcomeOf(path, await store(ports.core, path, hash, 'text', null, embedded, params.vault_namespace), 'text', embedded);
    }
    if (params.content_base64 !== undefined && params.mime_type && params.media_type) {
      const { content_base64: base64, mime_type: mime, media_type: mediaType } = params;
      const hash = await ports.sha256Hex(Uint8Array.from(atob(base64), (char) => char.charCodeAt(0)));
      if (await ports.core.checkSkip(path, hash)) return outcomeOf(path, 'skipped', mediaType);
      const embedded = await embedBytes(settings, path, mediaType, base64, mime);
      return outcomeOf(path, await store(ports.core, path, hash, mediaType, mime, embedded, params.vault_namespace), mediaType, embedded);
    }
    throw new Error('EmbeddingService.upsert: invalid params (missing content/content_base64/mime_type/media_type)');
  }

  async function fetchWhitelistAnswer(settings: RemoteSettings): Promise<unknown> {
    return request(settings, 'whitelist', `${embedding_base}/whitelist`, {});
  }

  return {
    /** The vector of a query text; a blank text asks nothing and has no vector. */
    async embedQuery(settings: RemoteSettings, text: string, signal?: AbortSignal): Promise<number[]> {
      if (text.trim() === '') return [];
      return (await embedText(settings, text, 'query', signal)).vector;
    },

    embedFileToBackend,
    upsert,

    /** Query embedding, then the store's vector search. A blank query asks nothing. */
    async search(settings: RemoteSettings, params: SearchParams) {
      if (params.query.trim() === '') return { hits: [] as unknown[], query_token_count: 0, model_id: '' };
      const embedded = await embedText(settings, params.query, 'query');
      const hits = await ports.store.search({
        queryVector: embedded.vector,
        topK: params.top_k ?? 18,
        vaultNamespace: params.vault_namespace ?? null,
        perModality: params.per_modality ?? default_per_modality,
      });
      return { hits, query_token_count: embedded.tokenCount, model_id: embedded.modelId };
    },

    async fetchWhitelist(settings: RemoteSettings): Promise<readonly string[]> {
      try {
        return whitelistOfAnswer(await fetchWhitelistAnswer(settings));
      } catch (error) {
        if (error instanceof EmbedRejectError) ports.log(`[EmbeddingService] fetchWhitelist ${error.status} — fallback`);
        else ports.log('[EmbeddingService] fetchWhitelist network error — fallback:', error);
        return FALLBACK_WHITELIST;
      }
    },

    async fetchCaps(settings: RemoteSettings): Promise<EmbeddingCaps> {
      try {
        return capsOfAnswer(fieldOf(await fetchWhitelistAnswer(settings), 'caps'), FALLBACK_CAPS);
      } catch {
        return FALLBACK_CAPS;
      }
    },

    async fetchCaps2(settings: RemoteSettings): Promise<EmbeddingCaps2> {
      try {
        return capsOfAnswer(fieldOf(await fetchWhitelistAnswer(settings), 'caps2'), FALLBACK_CAPS2);
      } catch {
        return FALLBACK_CAPS2;
      }
    },

    /** Opens the vault's store (with the maintenance token when one is given); answers its health. */
    openLocalVault: (vaultPath: string, token?: EmbeddingMaintenanceToken) => ports.store.open(vaultPath, token),
    health: () => ports.store.health(),

    /** The background pass over the vault's file list. */
    indexVault(
      settings: RemoteSettings,
      manifest: readonly { path: string; ext: string; isDir: boolean }[],
      whitelist: readonly string[],
      caps: EmbeddingCaps,
      onProgress: (progress: PassProgress, counters: PassCounters) => void,
      caps2: EmbeddingCaps2,
      shouldStop: () => boolean,
      options: IndexVaultOptions = {},
    ): Promise<PassCounters> {
      return runIndexPass(
        {
          embedFile: (path, fileOptions) => embedFileToBackend(settings, path, { ...fileOptions, caps, caps2 }),
          core: ports.core,
          isSanctumPath: ports.isSanctumPath,
          setTimer: ports.setTimer,
          clearTimer: ports.clearTimer,
          isRefusal,
          log: ports.log,
          nowMs: () => ports.now().getTime(),
          untilForegroundQuiet: ports.untilForegroundQuiet,
        },
        { manifest, whitelist, onProgress, shouldStop, options },
      );
    },
  };
}

export type EmbeddingService = ReturnType<typeof createEmbeddingService>;

/**
 * The query-vector port of recall. Recall works without its vector layer, so a missing key or a
 * failed embedding gives the empty vector (logged, never shown) instead of failing the recall.
 */
export function recallQueryVector(
  service: Pick<EmbeddingService, 'embedQuery'>,
  settings: () => RemoteSettings,
  log: (line: string, error: unknown) => void = console.warn,
) {
  return async (query: string): Promise<readonly number[]> => {
    const current = settings();
    if (!current.apiKey) return [];
    try {
      return await service.embedQuery(current, query);
    } catch (error) {
      log('[EmbeddingService] embedQuery failed — recall without vector:', error instanceof Error ? error.message : error);
      return [];
    }
  };
}
