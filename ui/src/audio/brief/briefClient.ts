// The client of the remote "audio.brief" task: submit, follow the event stream (polling when it
// breaks), fetch the audio and its auxiliary record, save both into the vault and report each
// stage into the run's flow record. Everything the client touches outside itself comes through
// `BriefPorts`, so tests drive it with a fake service and fake timers.
//
// Invariants:
// 1. The pending-task keys exist from the submission until the task has ended in any way.
// 2. No audio or script is written unless the result bytes arrived.
// 3. A failed flow report never fails the brief.

import { flowSingleTaskRunId, toFlowVaultRelativePath, upsertFlowPresentationRecord, type FlowArtifact, type FlowRecordPatch } from '../../chat';
import {
  baseUrlFor,
  eventData,
  readEventStream,
  readErrorBody,
  remoteHeaders,
  taskPath,
  textField,
  type RemoteSettings,
  type TaskSnapshot,
} from '../../remote';
import { invoke, shellFS } from '../../shell';
import { audio_folder, audioFormatFor, briefFileNames, scriptFileText, type AudioFormat } from './briefNames';

export const brief_capability = 'audio.brief';
export const pending_task_key = 'quorvantis.audio.brief.pending_task_id';
export const pending_params_key = 'quorvantis.audio.brief.pending_params';
export const poll_wait_ms = 3000;
export const brief_deadline_ms = 30 * 60 * 1000;

export interface BriefParams {
  readonly content?: string;
  readonly instruction?: string;
  readonly mode: string;
  readonly output_language: string;
}

export interface BriefMeta {
  readonly title?: string;
  readonly mode?: string;
  readonly output_language?: string;
  readonly duration_seconds?: number;
  readonly script?: string;
}

export interface PendingBrief {
  readonly taskId: string;
  readonly vaultPath: string;
  readonly title: string;
  readonly submittedAt: string;
}

export interface BriefCallbacks {
  readonly onProgress?: (record: TaskSnapshot) => void;
  readonly onPartial?: (record: TaskSnapshot) => void;
  readonly onDone?: (bytes: Uint8Array, format: AudioFormat) => void;
  readonly onError?: (error: Error) => void;
  readonly onCancelled?: () => void;
}

export interface BriefAnswer {
  readonly taskId: string;
  readonly vaultFilePath: string;
  readonly audioFormat: AudioFormat;
  readonly bytes: Uint8Array;
  readonly meta: BriefMeta | null;
  readonly scriptVaultPath: string | null;
  readonly pushEnabledRequested: boolean;
}

interface KeyStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface BriefPorts {
  readonly fetch: (url: string, init: RequestInit) => Promise<Response>;
  /** `audio_write_to_vault`: answers the vault-relative saved path. */
  readonly writeAudio: (vaultPath: string, filename: string, bytes: Uint8Array) => Promise<string>;
  readonly writeText: (path: string, text: string) => Promise<void>;
  readonly report: (vaultPath: string, runId: string, title: string, patch: FlowRecordPatch) => Promise<unknown>;
  readonly storage: () => KeyStore | null;
  /** The wait between polls, cut short when the window becomes visible or gains focus. */
  readonly wait: (ms: number, signal?: AbortSignal) => Promise<void>;
  readonly now: () => number;
  /** The local date and time as the script's "date:" line shows it. */
  readonly localDate: (at: Date) => string;
}

/** The audio bytes as the core's command takes them; answers the saved vault-relative path. */
export async function writeAudioToVault(vaultPath: string, filename: string, bytes: Uint8Array): Promise<string> {
  const answer = await invoke('audio_write_to_vault', { vaultPath, filename, audioBytes: Array.from(bytes) });
  return answer.saved_path;
}

function waitOrWake(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const finish = () => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', finish);
      if (typeof window !== 'undefined') {
        window.removeEventListener('focus', finish);
        document.removeEventListener('visibilitychange', onVisible);
      }
      resolve();
    };
    const onVisible = () => {
      if (document.visibilityState === 'visible') finish();
    };
    const timer = setTimeout(finish, ms);
    signal?.addEventListener('abort', finish, { once: true });
    if (typeof window !== 'undefined') {
      window.addEventListener('focus', finish);
      document.addEventListener('visibilitychange', onVisible);
    }
  });
}

export const default_brief_ports: BriefPorts = {
  fetch: (url, init) => fetch(url, init),
  writeAudio: writeAudioToVault,
  writeText: (path, text) => shellFS.writeFile(path, text),
  report: (vaultPath, runId, title, patch) => upsertFlowPresentationRecord(vaultPath, { run_id: runId, capability_name: brief_capability, title, patch }),
  storage: () => (typeof localStorage === 'undefined' ? null : localStorage),
  wait: waitOrWake,
  now: () => Date.now(),
  localDate: (at) => at.toLocaleString(typeof document === 'undefined' ? undefined : document.documentElement.lang || undefined),
};

let ports: BriefPorts = default_brief_ports;

/** Tests swap the ports; the answer puts the previous ones back. */
export function setBriefPorts(next: Partial<BriefPorts>): () => void {
  const previous = ports;
  ports = { ...ports, ...next };
  return () => {
    ports = previous;
  };
}

// ---- Pending task -----------------------------------------------------------------------------

export const AudioBriefServicePersistence = {
  save(record: PendingBrief): void {
    const store = ports.storage();
    if (!store) return;
    try {
      store.setItem(pending_task_key, record.taskId);
      store.setItem(pending_params_key, JSON.stringify(record));
    } catch (error) {
      console.warn('[AudioBrief] Failed to save the pending task:', error);
    }
  },
  load(): PendingBrief | null {
    const store = ports.storage();
    if (!store) return null;
    try {
      const raw = store.getItem(pending_params_key);
      const taskId = store.getItem(pending_task_key);
      if (!raw || !taskId) return null;
      const parsed = JSON.parse(raw) as Partial<PendingBrief>;
      if (parsed.taskId !== taskId || typeof parsed.vaultPath !== 'string') return null;
      return {
        taskId,
        vaultPath: parsed.vaultPath,
        title: typeof parsed.title === 'string' ? parsed.title : '',
        submittedAt: String(parsed.submittedAt ?? ''),
      };
    } catch {
      return null;
    }
  },
  clear(): void {
    const store = ports.storage();
    store?.removeItem(pending_task_key);
    store?.removeItem(pending_params_key);
  },
};

// ---- Remote operations ------------------------------------------------------------------------

async function failure(response: Response, word: string): Promise<Error> {
  const body = await readErrorBody(response);
  return new Error(textField(body, 'message') ?? `${word} HTTP ${response.status}`);
}

function url(settings: RemoteSettings, path: string): string {
  return `${baseUrlFor(settings)}${path}`;
}

export async function submitAudioBriefAsync(settings: RemoteSettings, body: Record<string, unknown>, signal?: AbortSignal): Promise<string> {
  const response = await ports.fetch(url(settings, '/api/task/submit-async'), {
    method: 'POST',
    headers: remoteHeaders(settings, { json: true }),
    body: JSON.stringify(body),
    signal,
  });
  if (!response.ok) throw await failure(response, 'submit-async');
  const answer = (await response.json()) as { task_id?: unknown };
  if (typeof answer.task_id !== 'string' || answer.task_id === '') throw new Error('submit-async HTTP 200 without task_id');
  return answer.task_id;
}

export async function pollAudioBrief(settings: RemoteSettings, taskId: string, signal?: AbortSignal): Promise<TaskSnapshot> {
  const response = await ports.fetch(url(settings, taskPath(taskId, 'poll')), { headers: remoteHeaders(settings, { json: true }), signal });
  if (!response.ok) throw await failure(response, 'poll');
  return (await response.json()) as TaskSnapshot;
}

export async function fetchAudioBriefResult(
  settings: RemoteSettings,
  taskId: string,
  signal?: AbortSignal,
): Promise<{ bytes: Uint8Array; contentType: string | null }> {
  const response = await ports.fetch(url(settings, taskPath(taskId, 'result-bytes')), { headers: remoteHeaders(settings), signal });
  if (!response.ok) throw await failure(response, 'result-bytes');
  return { bytes: new Uint8Array(await response.arrayBuffer()), contentType: response.headers.get('Content-Type') };
}

export async function fetchAudioBriefMeta(settings: RemoteSettings, taskId: string, signal?: AbortSignal): Promise<BriefMeta> {
  const response = await ports.fetch(url(settings, taskPath(taskId, 'aux/meta.json')), { headers: remoteHeaders(settings, { json: true }), signal });
  if (!response.ok) throw await failure(response, 'aux meta.json');
  const parsed: unknown = await response.json();
  return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as BriefMeta) : {};
}

export async function cancelAudioBrief(settings: RemoteSettings, taskId: string): Promise<void> {
  const response = await ports.fetch(url(settings, taskPath(taskId, 'cancel')), { method: 'POST', headers: remoteHeaders(settings, { json: true }) });
  if (!response.ok) throw await failure(response, 'cancel');
}

/** How a stream ended: a final frame, or a failure (after which the client polls). */
export type StreamEnd =
  | { readonly kind: 'done' }
  | { readonly kind: 'error'; readonly message: string }
  | { readonly kind: 'cancelled' }
  | { readonly kind: 'broken'; readonly message: string };

interface StreamFrame {
  readonly type?: unknown;
  readonly message?: unknown;
  readonly error?: unknown;
}

/**
 * Reads the stream to its final frame. Each "progress" or "partial" frame polls the task (the
 * polls run beside the stream and are awaited before the answer); a stream that ends without
 * a final frame counts as broken.
 */
export async function attachAudioBriefStream(
  settings: RemoteSettings,
  taskId: string,
  onRecord: (record: TaskSnapshot, partial: boolean) => void,
  signal?: AbortSignal,
): Promise<StreamEnd> {
  const polls: Promise<void>[] = [];
  let end: StreamEnd | null = null;
  try {
    const response = await ports.fetch(url(settings, taskPath(taskId, 'stream')), { headers: remoteHeaders(settings, { json: true }), signal });
    if (!response.ok) throw await failure(response, 'stream');
    if (!response.body) throw new Error('stream response body is null');
    const stop = new AbortController();
    const relay = () => stop.abort(signal?.reason);
    signal?.addEventListener('abort', relay, { once: true });
    try {
      await readEventStream(
        response.body,
        (event) => {
          if (end !== null) return;
          const data = eventData(event);
          if (data === null) return;
          let frame: StreamFrame;
          try {
            frame = JSON.parse(data) as StreamFrame;
          } catch (error) {
            console.warn('[AudioBrief] Unreadable stream frame skipped:', data, error);
            return;
          }
          if (frame.type === 'progress' || frame.type === 'partial') {
            const partial = frame.type === 'partial';
            polls.push(
              pollAudioBrief(settings, taskId, signal).then(
                (record) => onRecord(record, partial),
                (error: unknown) => console.warn('[AudioBrief] Poll during the stream failed:', error),
              ),
            );
          } else if (frame.type === 'done') {
            end = { kind: 'done' };
          } else if (frame.type === 'error') {
            end = { kind: 'error', message: stringOr(frame.message) ?? stringOr(frame.error) ?? 'audio.brief failed' };
          } else if (frame.type === 'cancelled') {
            end = { kind: 'cancelled' };
          }
          if (end !== null) stop.abort();
        },
        stop.signal,
      );
    } catch (error) {
      // Aborting the reader after a final frame is how the stream is let go, not a failure.
      if (end === null) throw error;
    } finally {
      signal?.removeEventListener('abort', relay);
    }
    if (end === null) end = { kind: 'broken', message: 'stream ended without a final frame' };
  } catch (error) {
    end = { kind: 'broken', message: error instanceof Error ? error.message : String(error) };
  }
  await Promise.all(polls);
  return end;
}

const stringOr = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

// ---- Generating -------------------------------------------------------------------------------

function stepText(record: TaskSnapshot): string | null {
  const step = record.progress?.step_n;
  const total = record.progress?.total_steps;
  return typeof total === 'number' && total > 0 ? `Producing step ${step ?? 0} of ${total}` : null;
}

class BriefRun {
  readonly runId: string | null;

  constructor(
    readonly settings: RemoteSettings,
    readonly vaultPath: string,
    readonly taskId: string,
    public title: string,
    readonly callbacks: BriefCallbacks,
  ) {
    this.runId = flowSingleTaskRunId(taskId);
  }

  report(patch: FlowRecordPatch): void {
    if (this.runId === null) return;
    void ports.report(this.vaultPath, this.runId, this.title, patch).catch((error: unknown) => console.warn('[AudioBrief] Flow report failed:', error));
  }

  onRecord(record: TaskSnapshot, partial: boolean): void {
    const step = stepText(record);
    if (step !== null) this.report({ current_activity: step });
    if (partial) this.callbacks.onPartial?.(record);
    else this.callbacks.onProgress?.(record);
  }

  /** Polls every 3 s until the task ends; answers how it ended. */
  async pollUntilEnd(signal: AbortSignal | undefined, streamError: string): Promise<StreamEnd> {
    const started = ports.now();
    for (;;) {
      if (signal?.aborted) throw new Error('audio.brief poll cancelled (signal aborted)');
      if (ports.now() - started >= brief_deadline_ms) throw new Error(`audio.brief poll timeout (30min, last stream err: ${streamError})`);
      await ports.wait(poll_wait_ms, signal);
      if (signal?.aborted) throw new Error('audio.brief poll cancelled (signal aborted)');
      let record: TaskSnapshot;
      try {
        record = await pollAudioBrief(this.settings, this.taskId, signal);
      } catch (error) {
        if (signal?.aborted) throw new Error('audio.brief poll cancelled (signal aborted)', { cause: error });
        console.warn('[AudioBrief] Poll failed, retrying:', error);
        continue;
      }
      this.onRecord(record, false);
      if (record.status === 'done') return { kind: 'done' };
      if (record.status === 'failed') return { kind: 'error', message: record.error_message || 'audio.brief failed' };
      if (record.status === 'cancelled') return { kind: 'cancelled' };
    }
  }

  /** Fetches the audio and its record, saves them and reports the outcome. */
  async finish(params: Partial<BriefParams>, fallbackTitle: string, signal?: AbortSignal): Promise<BriefAnswer> {
    const result = await fetchAudioBriefResult(this.settings, this.taskId, signal);
    let meta: BriefMeta | null = null;
    try {
      meta = await fetchAudioBriefMeta(this.settings, this.taskId, signal);
    } catch (error) {
      console.warn('[AudioBrief] meta.json unavailable:', error);
    }
    const format = audioFormatFor(result.contentType);
    const title =
      (stringOr(meta?.title) ?? stringOr(params.instruction) ?? stringOr(fallbackTitle) ?? stringOr(params.content) ?? 'AudioBrief').trim() || 'AudioBrief';
    this.title = title;
    const names = briefFileNames(title, format, new Date(ports.now()));
    const savedPath = await ports.writeAudio(this.vaultPath, names.audio, result.bytes);
    const audioPath = toFlowVaultRelativePath(this.vaultPath, savedPath) ?? savedPath;
    let scriptVaultPath: string | null = null;
    const script = stringOr(meta?.script);
    if (script !== null) {
      const relative = `${audio_folder}/${names.script}`;
      try {
        await ports.writeText(
          `${this.vaultPath.replace(/\/+$/, '')}/${relative}`,
          scriptFileText({
            mode: stringOr(meta?.mode) ?? params.mode ?? 'deep',
            lang: stringOr(meta?.output_language) ?? params.output_language ?? 'en',
            title,
            durationSeconds: typeof meta?.duration_seconds === 'number' ? meta.duration_seconds : 0,
            audioPath,
            date: ports.localDate(new Date(ports.now())),
            script,
          }),
        );
        scriptVaultPath = relative;
      } catch (error) {
        console.error('[AudioBrief] Failed to write the script file:', error);
      }
    }
    AudioBriefServicePersistence.clear();
    const artifacts: FlowArtifact[] = [{ kind: 'audio', label: title, path: audioPath }];
    if (scriptVaultPath !== null) artifacts.push({ kind: 'document', label: `${title} transcript`, path: scriptVaultPath });
    this.report({
      current_activity: null,
      result_summary: scriptVaultPath !== null ? 'Audio and transcript completed' : 'Audio completed',
      artifacts,
      completion_kind: 'completed',
    });
    this.callbacks.onDone?.(result.bytes, format);
    return { taskId: this.taskId, vaultFilePath: audioPath, audioFormat: format, bytes: result.bytes, meta, scriptVaultPath, pushEnabledRequested: false };
  }

  cancelled(): Error {
    AudioBriefServicePersistence.clear();
    this.report({ current_activity: null, result_summary: 'Vedev udozi generation was cancelled', completion_kind: 'cancelled' });
    this.callbacks.onCancelled?.();
    return new Error('audio.brief task cancelled');
  }

  failed(message: string): Error {
    AudioBriefServicePersistence.clear();
    const error = new Error(message);
    this.report({ current_activity: null, result_summary: message, completion_kind: 'failed' });
    this.callbacks.onError?.(error);
    return error;
  }
}

/**
 * Submits without letting the signal cut the request: a request cut in flight may still have
 * made a task the page never learns of, left running at the service. A cancel (or the
 * deadline) meanwhile rejects at once, and the task is cancelled as soon as its id arrives.
 */
function submitFollowingCancel(settings: RemoteSettings, body: Record<string, unknown>, signal?: AbortSignal): Promise<string> {
  const submission = submitAudioBriefAsync(settings, body);
  if (!signal) return submission;
  return new Promise<string>((resolve, reject) => {
    const stop = () => {
      reject(new Error('audio.brief cancelled while it was being submitted'));
      submission.then(
        (taskId) => cancelAudioBrief(settings, taskId).catch((error) => console.warn('[AudioBrief] Cancel failed:', error)),
        () => undefined,
      );
    };
    if (signal.aborted) {
      stop();
      return;
    }
    signal.addEventListener('abort', stop, { once: true });
    submission.then(
      (taskId) => {
        signal.removeEventListener('abort', stop);
        resolve(taskId);
      },
      (error: unknown) => {
        signal.removeEventListener('abort', stop);
        reject(error);
      },
    );
  });
}

export async function generateAudioBrief(
  settings: RemoteSettings,
  vaultPath: string,
  params: BriefParams,
  callbacks: BriefCallbacks = {},
  signal?: AbortSignal,
  pushEnabled = false,
  locale = 'en',
): Promise<BriefAnswer> {
  const body: Record<string, unknown> = { name: brief_capability, params: { ...params }, locale: locale || 'en' };
  if (pushEnabled) body.push_enabled = true;
  const taskId = await submitFollowingCancel(settings, body, signal);
  const reportTitle = (stringOr(params.instruction) ?? stringOr(params.content) ?? 'Vedev udozi').trim();
  const run = new BriefRun(settings, vaultPath, taskId, reportTitle, callbacks);
  run.report({ current_activity: 'Preparing the audio brief' });
  AudioBriefServicePersistence.save({ taskId, vaultPath, title: reportTitle, submittedAt: new Date(ports.now()).toISOString() });

  let end = await attachAudioBriefStream(settings, taskId, (record, partial) => run.onRecord(record, partial), signal);
  try {
    if (end.kind === 'broken') end = await run.pollUntilEnd(signal, end.message);
  } catch (error) {
    throw run.failed(error instanceof Error ? error.message : String(error));
  }
  if (end.kind === 'cancelled') throw run.cancelled();
  if (end.kind === 'error') throw run.failed(end.message);
  try {
    const answer = await run.finish(params, '', signal);
    return { ...answer, pushEnabledRequested: pushEnabled };
  } catch (error) {
    throw run.failed(error instanceof Error ? error.message : String(error));
  }
}

/**
 * Picks up a brief submitted by an earlier page: follows the task to its end and saves it as
 * the live run would. Answers null after any failure, which `onError` has been given.
 */
export async function resumeAudioBrief(
  settings: RemoteSettings,
  pending: PendingBrief,
  callbacks: BriefCallbacks = {},
  signal?: AbortSignal,
  params: Partial<BriefParams> = {},
): Promise<BriefAnswer | null> {
  const run = new BriefRun(settings, pending.vaultPath, pending.taskId, pending.title || 'Vedev udozi', callbacks);
  run.report({ current_activity: 'Reconnecting to the audio brief' });
  try {
    const first = await pollAudioBrief(settings, pending.taskId, signal);
    let end: StreamEnd;
    if (first.status === 'done') end = { kind: 'done' };
    else if (first.status === 'failed') end = { kind: 'error', message: first.error_message || 'audio.brief task failed (resume detected)' };
    else if (first.status === 'cancelled') end = { kind: 'cancelled' };
    else {
      end = await attachAudioBriefStream(settings, pending.taskId, (record, partial) => run.onRecord(record, partial), signal);
      // A stream that breaks again is followed by polling, as a live run would be.
      if (end.kind === 'broken') end = await run.pollUntilEnd(signal, end.message);
    }
    if (end.kind === 'cancelled') {
      run.cancelled();
      return null;
    }
    if (end.kind === 'error') {
      run.failed(end.message);
      return null;
    }
    return await run.finish(params, pending.title, signal);
  } catch (error) {
    run.failed(error instanceof Error ? error.message : String(error));
    return null;
  }
}
