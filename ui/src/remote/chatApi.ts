// The older direct streaming endpoint `/chat`. No feature calls it any more; it stays for
// callers outside the task protocol and keeps its own error texts, which users have seen.

import { baseUrlFor, readErrorBody, remoteHeaders, textField } from './remoteHttp';
import type { RemoteSettings, TaskFrame } from './remoteTypes';
import { errorMessage, isAbortError } from './taskErrors';
import { withChatBillingEventId } from './taskIds';

export type ChunkHandler = (chunk: string) => void;
export type FrameHandler = (frame: TaskFrame) => void;

const key_error_texts: Record<string, string> = {
  INVALID_KEY: 'Invalid API Key. Check Settings.',
  MISSING_KEY: 'API Key not set. Go to Settings.',
  BANNED: 'Account suspended.',
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export async function streamChat(
  settings: RemoteSettings,
  params: Record<string, unknown>,
  onChunk: ChunkHandler,
  signal?: AbortSignal,
  onFrame?: FrameHandler,
  onActivity?: () => void,
): Promise<string> {
  const response = await fetch(`${baseUrlFor(settings)}/chat`, {
    method: 'POST',
    headers: remoteHeaders(settings, { json: true }),
    body: JSON.stringify(params),
    signal: signal ?? null,
  });
  if (!response.ok) {
    const body = await readErrorBody(response);
    if (response.status === 401 || response.status === 403) {
      const code = textField(body, 'error') ?? textField(body, 'code');
      const text = (code !== null ? key_error_texts[code] : undefined) ?? textField(body, 'message') ?? 'Access denied.';
      throw new Error(`⚠️ ${text}`);
    }
    throw new Error(`HTTP ${response.status}: ${textField(body, 'message') ?? response.statusText}`);
  }
  const type = response.headers.get('content-type') ?? '';
  if (type.includes('text/event-stream') || type.includes('text/plain')) {
    return readChatLines(response, onChunk, onFrame, onActivity);
  }
  const body: unknown = await response.json();
  if (isRecord(body) && body.status === 'success') {
    const text = typeof body.response === 'string' ? body.response : '';
    onChunk(text);
    return text;
  }
  throw new Error((isRecord(body) && typeof body.error === 'string' && body.error) || 'Unknown API error');
}

async function readChatLines(
  response: Response,
  onChunk: ChunkHandler,
  onFrame: FrameHandler | undefined,
  onActivity: (() => void) | undefined,
): Promise<string> {
  if (!response.body) return '';
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = '';
  let text = '';
  let ended = false;
  const handleLine = (raw: string) => {
    const line = raw.replace(/\r$/, '');
    if (line.trim() === '' || !line.startsWith('data: ')) return;
    const data = line.slice('data: '.length);
    if (data === '[DONE]') {
      ended = true;
      return;
    }
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    onActivity?.();
    if (!isRecord(frame)) return;
    if (frame.type === 'text' && typeof frame.content === 'string' && frame.content !== '') {
      text += frame.content;
      onChunk(frame.content);
      onFrame?.(frame);
    } else if (frame.type === 'done') {
      onFrame?.(frame);
      ended = true;
    } else {
      onFrame?.(frame);
    }
  };
  try {
    while (!ended) {
      const { done, value } = await reader.read();
      if (done) break;
      buffered += decoder.decode(value, { stream: true });
      const lines = buffered.split('\n');
      buffered = lines.pop() ?? '';
      for (const line of lines) {
        handleLine(line);
        if (ended) break;
      }
    }
    if (!ended && buffered !== '') handleLine(buffered + decoder.decode());
  } finally {
    await reader.cancel().catch(() => {});
  }
  return text;
}

export interface RetryOptions {
  readonly maxAttempts?: number;
  readonly baseDelayMs?: number;
  readonly idleTimeoutMs?: number;
  /** @deprecated the idle time-out under its old name. */
  readonly perAttemptTimeoutMs?: number;
  readonly totalCeilingMs?: number;
  /** Injected for tests; defaults to the page clock. */
  readonly now?: () => number;
  readonly sleep?: (ms: number) => Promise<void>;
}

const network_words = ['network', 'timeout', 'timed out', 'failed to fetch', 'load failed', 'connection'];

function isNetworkFailure(message: string): boolean {
  const lower = message.toLowerCase();
  return /HTTP 5\d\d/.test(message) || network_words.some((word) => lower.includes(word));
}

class IdleTimeout extends Error {
  constructor(readonly seconds: number) {
    super(`idle timeout after ${seconds}s`);
  }
}

export async function streamChatWithRetry(
  settings: RemoteSettings,
  params: Record<string, unknown>,
  onChunk: ChunkHandler,
  signal?: AbortSignal,
  onFrame?: FrameHandler,
  options: RetryOptions = {},
): Promise<string> {
  if (options.perAttemptTimeoutMs !== undefined && options.idleTimeoutMs === undefined) {
    console.warn('[chatApi] perAttemptTimeoutMs is deprecated; use idleTimeoutMs');
  }
  const retries = options.maxAttempts ?? 3;
  const baseDelay = options.baseDelayMs ?? 1000;
  const idleMs = options.idleTimeoutMs ?? options.perAttemptTimeoutMs ?? 90000;
  const ceilingMs = options.totalCeilingMs ?? 1080000;
  const now = options.now ?? (() => Date.now());
  const sleep = options.sleep ?? ((ms: number) => new Promise<void>((done) => setTimeout(done, ms)));
  const body = withChatBillingEventId(params);
  const started = now();

  for (let attempt = 0; ; attempt += 1) {
    const last = attempt >= retries;
    let delivered = false;
    let heldBack: TaskFrame | null = null;
    const controller = new AbortController();
    const onOuterAbort = () => controller.abort(signal?.reason);
    signal?.addEventListener('abort', onOuterAbort, { once: true });
    let idleTimer: ReturnType<typeof setTimeout> | undefined;
    let idleFired = false;
    const armIdle = () => {
      clearTimeout(idleTimer);
      idleTimer = setTimeout(() => {
        idleFired = true;
        controller.abort(new IdleTimeout(Math.round(idleMs / 1000)));
      }, idleMs);
    };
    try {
      armIdle();
      const text = await streamChat(
        settings,
        body,
        (chunk) => {
          delivered = true;
          onChunk(chunk);
        },
        controller.signal,
        (frame) => {
          if (frame.type === 'tool_call') delivered = true;
          if (frame.type === 'error' && frame.retryable === true && !delivered && !last) {
            heldBack = frame;
            controller.abort(new Error('retryable error frame'));
            return;
          }
          if (frame.type === 'error') onFrame?.({ ...frame, retried: attempt > 0, retry_attempts: attempt });
          else onFrame?.(frame);
        },
        armIdle,
      );
      return text;
    } catch (error) {
      if (signal?.aborted) throw error;
      const elapsed = now() - started;
      if (elapsed >= ceilingMs) {
        const seconds = Math.round(ceilingMs / 1000);
        const message = `The task ran longer than ${seconds}s. Try a simpler query or break it into steps.`;
        onFrame?.({ type: 'error', code: 'task_too_long', retryable: false, message });
        throw new Error(message, { cause: error });
      }
      const message = idleFired ? 'idle timeout' : errorMessage(error);
      const network = idleFired || (isNetworkFailure(message) && !isAbortError(error));
      const retryable = heldBack !== null || network;
      const final = last || delivered || !retryable;
      if (network) {
        const coded = idleFired
          ? { code: 'network_timeout', message: `No response for ${Math.round(idleMs / 1000)}s (idle timeout, reconnecting).` }
          : { code: 'network_error', message: 'Network error during request' };
        onFrame?.({ type: 'error', ...coded, retryable: !final, retried: attempt > 0, retry_attempts: attempt });
      }
      if (final) throw error;
      const delay = baseDelay * 2 ** attempt;
      const shown = attempt + 1;
      onFrame?.({ type: 'status', phase: 'retrying', attempt: shown, max: retries, delay_ms: delay, content: `Reconnecting (${shown}/${retries})...` });
      await sleep(delay);
    } finally {
      clearTimeout(idleTimer);
      signal?.removeEventListener('abort', onOuterAbort);
    }
  }
}
