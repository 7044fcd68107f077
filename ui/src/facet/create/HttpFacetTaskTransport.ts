// The "image.generate" client of the remote task service. Every call names the master
// namespace, and every answer is checked before the creation service acts on it; the result
// bytes are bounded while they arrive, so an oversized answer is refused before it is hashed.

import { baseUrlFor, createEventSplitter, remoteHeaders, taskPath, type RemoteSettings } from '../../remote';
import type { FacetResultMeta } from '../records';
import { facetEnvelope, FacetOperationError, FacetTransportError, isFacetErrorCode, isRetryableFacetCode } from './facetErrors';
import {
  parseFacetCancelAnswer,
  parseFacetResultMeta,
  parseFacetSubmitAnswer,
  parseFacetTaskSnapshot,
  type FacetSubmitAnswer,
  type FacetTaskSnapshot,
  type FacetTaskStatus,
} from './facetTaskContract';

export const FACET_RESULT_LIMIT = 52_428_800;

export interface FacetTaskSubmission {
  name: 'image.generate';
  namespace: 'master';
  params: {
    contract_version: '0.1';
    run_id: string;
    prompt: string;
    reference_image: unknown;
    parameters: { quality: 'standard'; aspect_ratio: 'auto' };
  };
  nonce: string | null;
  push_enabled: false;
  locale: string;
}

export interface FacetResultBytes {
  bytes: Uint8Array;
  contentType: string | null;
  contentLength: number | null;
}

export interface FacetTaskTransport {
  submit(request: FacetTaskSubmission, signal?: AbortSignal): Promise<FacetSubmitAnswer>;
  poll(taskId: string, sinceSeq: number, signal?: AbortSignal): Promise<FacetTaskSnapshot>;
  attach(taskId: string, sinceSeq: number, signal?: AbortSignal): AsyncIterable<Record<string, unknown>>;
  cancel(taskId: string, signal?: AbortSignal): Promise<{ task_id: string; status: FacetTaskStatus }>;
  fetchMeta(taskId: string): Promise<FacetResultMeta>;
  fetchResult(taskId: string): Promise<FacetResultBytes>;
}

type Stage = 'submit' | 'observe' | 'fetch_meta' | 'fetch_result';
type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

function codeForStatus(status: number, stage: Stage): string {
  if (status === 404) return stage === 'fetch_meta' || stage === 'fetch_result' ? 'RESULT_EXPIRED' : 'TASK_EXPIRED';
  const by_status: Record<number, string> = {
    401: 'AUTH_REQUIRED',
    429: 'RATE_LIMITED',
    503: 'UPSTREAM_UNAVAILABLE',
    504: 'UPSTREAM_TIMEOUT',
    400: 'INVALID_REQUEST',
  };
  return by_status[status] ?? 'TRANSPORT_ERROR';
}

async function httpError(response: Response, stage: Stage): Promise<FacetTransportError> {
  let body: Record<string, unknown> | null = null;
  try {
    const parsed: unknown = JSON.parse(await response.text());
    if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) body = parsed as Record<string, unknown>;
  } catch {
    body = null;
  }
  const bodyMessage = typeof body?.message === 'string' && body.message !== '' ? body.message : null;
  const code = isFacetErrorCode(body?.code) ? body.code : isFacetErrorCode(bodyMessage) ? bodyMessage : codeForStatus(response.status, stage);
  const message = bodyMessage ?? `${stage} HTTP ${response.status}`;
  return new FacetTransportError(facetEnvelope(code, message, stage, isRetryableFacetCode(code)), response.status);
}

const transportFailure = (message: string, stage: Stage) => new FacetTransportError(facetEnvelope('TRANSPORT_ERROR', message, stage, true), null);

const tooLarge = (message: string) => new FacetOperationError(facetEnvelope('RESULT_TOO_LARGE', message, 'fetch_result', false));

export class HttpFacetTaskTransport implements FacetTaskTransport {
  private readonly base: string;
  private readonly fetchFn: FetchLike;

  constructor(
    private readonly settings: RemoteSettings,
    fetchFn?: FetchLike,
  ) {
    this.base = baseUrlFor(settings, 'strip_one');
    this.fetchFn = fetchFn ?? ((input, init) => fetch(input, init));
  }

  private async call(path: string, stage: Stage, init: RequestInit = {}): Promise<Response> {
    let response: Response;
    try {
      response = await this.fetchFn(`${this.base}${path}`, {
        ...init,
        headers: remoteHeaders(this.settings, { json: init.method === 'POST' && init.body !== undefined }),
      });
    } catch (error) {
      if (init.signal?.aborted) throw error;
      throw transportFailure(error instanceof Error ? error.message : String(error), stage);
    }
    if (!response.ok) throw await httpError(response, stage);
    return response;
  }

  private async json(path: string, stage: Stage, init: RequestInit = {}): Promise<unknown> {
    const response = await this.call(path, stage, init);
    try {
      return await response.json();
    } catch (error) {
      throw transportFailure(`${stage} answer is not JSON: ${error instanceof Error ? error.message : String(error)}`, stage);
    }
  }

  async submit(request: FacetTaskSubmission, signal?: AbortSignal): Promise<FacetSubmitAnswer> {
    const init: RequestInit = { method: 'POST', body: JSON.stringify(request) };
    if (signal) init.signal = signal;
    return parseFacetSubmitAnswer(await this.json('/api/task/submit-async', 'submit', init));
  }

  private observePath(taskId: string, route: string, sinceSeq: number): string {
    return `/api/task/${encodeURIComponent(taskId)}/${route}?namespace=master&since_seq=${sinceSeq}`;
  }

  async poll(taskId: string, sinceSeq: number, signal?: AbortSignal): Promise<FacetTaskSnapshot> {
    const init: RequestInit = signal ? { signal } : {};
    return parseFacetTaskSnapshot(await this.json(this.observePath(taskId, 'poll', sinceSeq), 'observe', init), taskId);
  }

  async *attach(taskId: string, sinceSeq: number, signal?: AbortSignal): AsyncIterable<Record<string, unknown>> {
    const init: RequestInit = signal ? { signal } : {};
    const response = await this.call(this.observePath(taskId, 'stream', sinceSeq), 'observe', init);
    if (!response.body) throw transportFailure('stream response has no body', 'observe');
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    const splitter = createEventSplitter();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        const blocks = done ? [splitter.finish()].filter((block): block is string => block !== null) : splitter.push(decoder.decode(value, { stream: true }));
        for (const block of blocks) {
          const line = block.split('\n').find((entry) => entry.startsWith('data:'));
          if (line === undefined) continue;
          let frame: unknown;
          try {
            frame = JSON.parse(line.slice('data:'.length).trim());
          } catch {
            throw transportFailure('stream frame is not JSON', 'observe');
          }
          if (typeof frame === 'object' && frame !== null && !Array.isArray(frame)) yield frame as Record<string, unknown>;
        }
        if (done) return;
      }
    } finally {
      await reader.cancel().catch(() => undefined);
    }
  }

  async cancel(taskId: string, signal?: AbortSignal): Promise<{ task_id: string; status: FacetTaskStatus }> {
    const init: RequestInit = { method: 'POST' };
    if (signal) init.signal = signal;
    const path = `/api/task/${encodeURIComponent(taskId)}/cancel?namespace=master`;
    return parseFacetCancelAnswer(await this.json(path, 'observe', init), taskId);
  }

  async fetchMeta(taskId: string): Promise<FacetResultMeta> {
    return parseFacetResultMeta(await this.json(taskPath(taskId, 'aux/meta.json', { keep: true, namespace: 'master' }), 'fetch_meta'));
  }

  async fetchResult(taskId: string): Promise<FacetResultBytes> {
    const response = await this.call(taskPath(taskId, 'result-bytes', { keep: true, namespace: 'master' }), 'fetch_result');
    const header = response.headers.get('Content-Length');
    let contentLength: number | null = null;
    if (header !== null) {
      contentLength = Number(header);
      if (!Number.isFinite(contentLength) || contentLength < 0 || contentLength > FACET_RESULT_LIMIT) {
        await response.body?.cancel().catch(() => undefined);
        throw tooLarge('result Content-Length exceeds the bounded client limit');
      }
    }
    if (!response.body) throw transportFailure('result response has no body', 'fetch_result');
    const reader = response.body.getReader();
    const chunks: Uint8Array[] = [];
    let total = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > FACET_RESULT_LIMIT) {
        await reader.cancel().catch(() => undefined);
        throw tooLarge('result body exceeds the bounded client limit');
      }
      chunks.push(value);
    }
    const bytes = new Uint8Array(total);
    let offset = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, offset);
      offset += chunk.length;
    }
    const type = response.headers.get('Content-Type');
    return { bytes, contentType: type === null ? null : (type.split(';')[0] as string), contentLength };
  }
}
