// The remote embedding service as recall uses it: one query text in, its vector out. The core
// never computes vectors, so a recall that wants its vector layer asks the service first and hands
// the answer to the core's recall command. A query is never scoped to a vault namespace: only
// file embeddings carry `vault_context`.

import { baseUrlFor, remoteHeaders, type RemoteSettings } from '../chat/remote';

/** Each remote embedding request is aborted after this long. */
export const EMBED_TIMEOUT_MS = 180_000;

const embed_text_path = '/api/embedding/embed_text';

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

export interface EmbeddingPorts {
  readonly fetch: (input: string, init?: RequestInit) => Promise<Response>;
  readonly randomBytes: (count: number) => Uint8Array;
  readonly setTimer: (run: () => void, ms: number) => unknown;
  readonly clearTimer: (timer: unknown) => void;
}

function defaultPorts(): EmbeddingPorts {
  return {
    fetch: (input, init) => fetch(input, init),
    randomBytes: (count) => crypto.getRandomValues(new Uint8Array(count)),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  };
}

/** "embedding_" and 32 lower-case hex digits, new for every request; the service meters by it. */
export function generateEmbeddingEventId(randomBytes: (count: number) => Uint8Array): string {
  return `embedding_${Array.from(randomBytes(16), (byte) => byte.toString(16).padStart(2, '0')).join('')}`;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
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
function readEmbeddedText(route: string, body: unknown): EmbeddedText {
  if (!isRecord(body)) throw new EmbedAnswerError(route, 'not an object');
  const { vector, model_id: modelId, token_count: tokenCount } = body;
  if (!Array.isArray(vector) || vector.length === 0) throw new EmbedAnswerError(route, 'vector is not a non-empty array');
  if (!vector.every((value) => typeof value === 'number' && Number.isFinite(value))) throw new EmbedAnswerError(route, 'vector holds a value that is not a finite number');
  if (typeof modelId !== 'string' || modelId === '') throw new EmbedAnswerError(route, 'model_id missing');
  if (tokenCount !== undefined && (typeof tokenCount !== 'number' || !Number.isInteger(tokenCount) || tokenCount < 0)) {
    throw new EmbedAnswerError(route, 'token_count is not a non-negative integer');
  }
  return { vector: vector as number[], modelId, tokenCount: tokenCount ?? 0 };
}

function abortError(what: string): Error {
  const error = new Error(`${what} aborted`);
  error.name = 'AbortError';
  return error;
}

export function createEmbeddingService(overrides: Partial<EmbeddingPorts> = {}) {
  const ports: EmbeddingPorts = { ...defaultPorts(), ...overrides };

  async function embedText(settings: RemoteSettings, text: string, purpose: EmbedPurpose, signal?: AbortSignal): Promise<EmbeddedText> {
    const url = `${baseUrlFor(settings, 'strip_all')}${embed_text_path}`;
    if (signal?.aborted) throw abortError(url);
    const controller = new AbortController();
    const cancel = () => controller.abort();
    signal?.addEventListener('abort', cancel, { once: true });
    const timer = ports.setTimer(cancel, EMBED_TIMEOUT_MS);
    try {
      const response = await ports.fetch(url, {
        method: 'POST',
        headers: remoteHeaders(settings, { json: true }),
        body: JSON.stringify({ text, purpose, embedding_event_id: generateEmbeddingEventId(ports.randomBytes) }),
        signal: controller.signal,
      });
      if (!response.ok) throw await rejection('embed_text', response);
      let body: unknown;
      try {
        body = await response.json();
      } catch {
        throw new EmbedAnswerError('embed_text', 'not JSON');
      }
      return readEmbeddedText('embed_text', body);
    } catch (error) {
      if (controller.signal.aborted) throw abortError(url);
      throw error;
    } finally {
      ports.clearTimer(timer);
      signal?.removeEventListener('abort', cancel);
    }
  }

  return {
    /** The vector of a query text; a blank text asks nothing and has no vector. */
    async embedQuery(settings: RemoteSettings, text: string, signal?: AbortSignal): Promise<number[]> {
      if (text.trim() === '') return [];
      return (await embedText(settings, text, 'query', signal)).vector;
    },
  };
}

export type EmbeddingService = ReturnType<typeof createEmbeddingService>;

/**
 * The query-vector port of recall. Recall works without its vector layer, so a missing key or a
 * failed embedding gives the empty vector (logged, never shown) instead of failing the recall.
 */
export function recallQueryVector(service: EmbeddingService, settings: () => RemoteSettings, log: (line: string, error: unknown) => void = console.warn) {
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
