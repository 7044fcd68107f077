// The client of the service's deck generation task ("prism.generate"): submit, follow the
// stream (polling once it breaks), hand frames to the generating view, and when the task is
// done assemble deck, images and render sidecar in the vault. The sequence number makes frame
// handling idempotent across stream and poll. The page-repair task the gate asks for
// ("prism.render_page") lives here too.

import { flowSingleTaskRunId, upsertFlowPresentationRecord, type FlowRecordPatch } from '../../chat';
import { baseUrlFor, readErrorBody, readEventStream, remoteHeaders, taskPath, textField, eventData, type RemoteSettings } from '../../remote';
import { _replaceSlideImage, parsePresentation } from '../deck';
import { assetEnvironment, assetStamp, assetsFolder, mediaTypeForPath, prismFolder, PRISM_FOLDER } from '../assets';
import { emptyRenderSidecar, findRuntimeNakedValues, slideContentHash, slideStructureHash, writeRenderSidecar, type PrismRenderSidecar } from '../render';
import type { GateOutcome } from './qualityGate';
import { clearPendingGeneration, writePendingGeneration } from './pendingGeneration';

export interface PrismCredentials {
  apiKey: string;
  serverUrl: string;
}

export interface PrismTaskFrame {
  type?: string;
  seq?: number;
  message?: string;
  agent?: string;
  md?: string;
  slide_index?: number;
  aux_name?: string;
  prompt?: string;
  layout_skill?: string;
  slide_type?: string;
  render_path?: string;
  html?: string;
  summary?: string;
  error_message?: string;
  error?: string;
  [key: string]: unknown;
}

export interface PrismPollAnswer {
  status?: string;
  progress?: { step_n?: number; total_steps?: number };
  history?: PrismTaskFrame[];
  error_message?: string | null;
}

export interface PrismManifestSlide {
  index: number;
  html_aux?: string;
  image_aux?: string;
  source?: string;
  prompt?: string;
}

export interface PrismManifest {
  title?: string;
  slide_count?: number;
  deck_md_aux?: string;
  slides?: PrismManifestSlide[];
}

export interface AssembledImage {
  slideIndex: number;
  localPath: string;
  prompt: string | null;
}

export interface AssembledDeck {
  manifest: PrismManifest;
  deckMdVaultPath: string;
  renderSidecarVaultPath: string | null;
  imageVaultPaths: AssembledImage[];
}

export interface GenerationResult extends AssembledDeck {
  taskId: string;
  pushEnabledRequested: boolean;
}

export type GateOutcomes = ReadonlyMap<number, Pick<GateOutcome, 'accepted' | 'html' | 'repairRounds' | 'fixes'>>;

export interface GenerationCallbacks {
  onTaskIdReady?(taskId: string): void;
  onFrame?(frame: PrismTaskFrame): void;
  onTaskState?(answer: PrismPollAnswer): void;
  onError?(error: Error): void;
  onCancelled?(): void;
  onAssembled?(result: GenerationResult): void;
  /** The gate's verdicts; a promise when checks or repairs are still under way, which the assembly waits for. */
  getGateOutcomes?(): GateOutcomes | Promise<GateOutcomes>;
}

/** Waits between polls; tests replace it to run the 30-minute limit on fake timers. */
export interface PollClock {
  now(): number;
  wait(ms: number, signal?: AbortSignal): Promise<void>;
  visible(): boolean;
}

const FORWARDED = new Set(['status', 'progress', 'content', 'image_ready', 'html_ready', 'intent_ready']);
export const GENERATION_LIMIT_MS = 30 * 60 * 1000;

const settings = (credentials: PrismCredentials): RemoteSettings => ({ apiKey: credentials.apiKey, serverUrl: credentials.serverUrl });
const urlFor = (credentials: PrismCredentials, path: string) => `${baseUrlFor(settings(credentials), 'strip_all')}${path}`;

async function failure(response: Response, fallback: string): Promise<Error> {
  return new Error(textField(await readErrorBody(response), 'message') ?? fallback);
}

async function getJson<T>(credentials: PrismCredentials, path: string, fallback: string): Promise<T> {
  const response = await fetch(urlFor(credentials, path), { headers: remoteHeaders(settings(credentials)) });
  if (!response.ok) throw await failure(response, `${fallback}${response.status}`);
  return (await response.json()) as T;
}

// ---- Task routes ----

export async function submitPrismGenerateAsync(
  credentials: PrismCredentials,
  params: Record<string, unknown>,
  nonce?: string,
  pushEnabled = false,
  locale?: string,
): Promise<{ task_id?: string; [key: string]: unknown }> {
  const body: Record<string, unknown> = { name: 'prism.generate', params };
  if (nonce) body.nonce = nonce;
  if (pushEnabled) body.push_enabled = true;
  if (locale) body.locale = locale;
  const response = await fetch(urlFor(credentials, '/api/task/submit-async'), {
    method: 'POST',
    headers: remoteHeaders(settings(credentials), { json: true }),
    body: JSON.stringify(body),
  });
  if (!response.ok) throw await failure(response, `submit-async HTTP ${response.status}`);
  return (await response.json()) as { task_id?: string };
}

export async function attachPrismStream(
  credentials: PrismCredentials,
  taskId: string,
  onFrame: (frame: PrismTaskFrame) => void,
  signal?: AbortSignal,
  since = 0,
): Promise<void> {
  const response = await fetch(urlFor(credentials, taskPath(taskId, 'stream', { sinceSeq: since })), { headers: remoteHeaders(settings(credentials)), signal });
  if (!response.ok) throw await failure(response, `stream HTTP ${response.status}`);
  if (!response.body) throw new Error('stream response body is null');
  const stop = new AbortController();
  const combined = signal ? AbortSignal.any([signal, stop.signal]) : stop.signal;
  try {
    await readEventStream(
      response.body,
      (event) => {
        const data = eventData(event);
        if (data === null) return;
        let frame: PrismTaskFrame;
        try {
          frame = JSON.parse(data) as PrismTaskFrame;
        } catch {
          console.warn('[Vovov] skipped a stream frame that is not JSON');
          return;
        }
        onFrame(frame);
        if (frame.type === 'done' || frame.type === 'error' || frame.type === 'cancelled') stop.abort();
      },
      combined,
    );
  } catch (error) {
    // Our own stop after a closing frame is the normal end of the read.
    if (!stop.signal.aborted || signal?.aborted) throw error;
  }
}

export function pollPrismTask(credentials: PrismCredentials, taskId: string, since = 0): Promise<PrismPollAnswer> {
  return getJson(credentials, taskPath(taskId, 'poll', { sinceSeq: since }), 'poll HTTP ');
}

export function fetchPrismManifest(credentials: PrismCredentials, taskId: string): Promise<PrismManifest> {
  return getJson(credentials, taskPath(taskId, 'result-bytes'), 'result-bytes (manifest) HTTP ');
}

export async function fetchPrismAux(
  credentials: PrismCredentials,
  taskId: string,
  name: string,
  keep = false,
): Promise<{ bytes: Uint8Array; contentType: string }> {
  const response = await fetch(urlFor(credentials, `${taskPath(taskId, `aux/${encodeURIComponent(name)}`, { keep })}`), {
    headers: remoteHeaders(settings(credentials)),
  });
  if (!response.ok) throw await failure(response, `aux ${name} HTTP ${response.status}`);
  return { bytes: new Uint8Array(await response.arrayBuffer()), contentType: response.headers.get('Content-Type') ?? '' };
}

/** Tells the service to stop a task; its answer does not matter to a cancel. */
export async function cancelPrismTask(credentials: PrismCredentials, taskId: string): Promise<void> {
  try {
    await fetch(urlFor(credentials, taskPath(taskId, 'cancel')), { method: 'POST', headers: remoteHeaders(settings(credentials)) });
  } catch {
    // ignored: the local run is gone either way
  }
}

// ---- Page repair ----

export function repairEventId(taskId: string, slide: number, round: number): string {
  return `${taskId}:s${slide}:r${round}`.replace(/[^A-Za-z0-9._:-]/g, '-');
}

const abortable = (ms: number, signal?: AbortSignal) =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal?.removeEventListener('abort', done);
      resolve();
    }
    signal?.addEventListener('abort', done, { once: true });
  });

export async function renderPrismPageAsync(
  credentials: PrismCredentials,
  params: Record<string, unknown>,
  options: { signal?: AbortSignal; timeoutMs?: number } = {},
): Promise<{ html?: string; [key: string]: unknown }> {
  const limit = options.timeoutMs ?? 120_000;
  const response = await fetch(urlFor(credentials, '/api/task/submit-async'), {
    method: 'POST',
    headers: remoteHeaders(settings(credentials), { json: true }),
    body: JSON.stringify({ name: 'prism.render_page', params }),
  });
  if (!response.ok) throw await failure(response, `render_page submit HTTP ${response.status}`);
  const taskId = ((await response.json()) as { task_id?: string }).task_id;
  if (!taskId) throw new Error('render_page: missing task_id');
  const started = Date.now();
  for (;;) {
    if (options.signal?.aborted) throw new Error('render_page aborted');
    const answer = await pollPrismTask(credentials, taskId);
    if (answer.status === 'done') break;
    if (answer.status === 'failed' || answer.status === 'cancelled') throw new Error(answer.error_message || `render_page ${answer.status}`);
    if (Date.now() - started > limit) throw new Error('render_page timeout');
    await abortable(1200, options.signal);
  }
  const result = await fetch(urlFor(credentials, taskPath(taskId, 'result-bytes')), { headers: remoteHeaders(settings(credentials)) });
  if (!result.ok) throw await failure(result, `render_page result HTTP ${result.status}`);
  return JSON.parse(await result.text()) as { html?: string };
}

// ---- Names ----

const deck_name_unsafe = /[^A-Za-z0-9_\-\u4e00-\u9fff\u3040-\u30ff\uac00-\ud7af]/g;
const key_unsafe = /[^A-Za-z0-9_\-\u4e00-\u9fff]/g;

/** "QUORVANTIS_Prism/<title>_<stamp>.md", vault-relative. */
export function generatedDeckPath(title: string | undefined, stamp: string): string {
  const name = Array.from((title || 'untitled').replace(deck_name_unsafe, '_'))
    .slice(0, 60)
    .join('');
  return `${PRISM_FOLDER}/${name}_${stamp}.md`;
}

export function wizardDeckKey(deckId: string | undefined): string {
  return (deckId ?? '').replace(key_unsafe, '_').slice(0, 40) || 'unknown';
}

const image_aux_extensions = new Set(['png', 'jpg', 'jpeg', 'webp', 'gif']);

export function auxImageExtension(name: string): string {
  const extension = name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '';
  return image_aux_extensions.has(extension) ? extension : 'png';
}

// ---- Assembly ----

const joinPath = (root: string, relative: string) => `${root.replace(/\/+$/, '')}/${relative}`;

export async function assembleFromTaskManifest(
  credentials: PrismCredentials,
  taskId: string,
  vaultPath: string,
  deckId: string,
  gateOutcomes: GateOutcomes = new Map(),
): Promise<AssembledDeck> {
  const files = assetEnvironment();
  const manifest = await fetchPrismManifest(credentials, taskId);
  await files.mkdir(assetsFolder(vaultPath)).catch(() => undefined);
  await files.mkdir(prismFolder(vaultPath)).catch(() => undefined);
  const deckAux = manifest.deck_md_aux ?? 'deck.md';
  let text = new TextDecoder().decode((await fetchPrismAux(credentials, taskId, deckAux, true)).bytes);
  const stamp = assetStamp();
  const deckMdVaultPath = generatedDeckPath(manifest.title, stamp);
  const deckPath = joinPath(vaultPath, deckMdVaultPath);
  const sidecar: PrismRenderSidecar = emptyRenderSidecar(deckPath);
  const presentation = parsePresentation(text);
  const slides = manifest.slides ?? [];

  for (const entry of slides) {
    if (!entry.html_aux) continue;
    const outcome = gateOutcomes.get(entry.index);
    if (outcome && !outcome.accepted) continue;
    let html: string;
    try {
      html = outcome?.html ?? new TextDecoder().decode((await fetchPrismAux(credentials, taskId, entry.html_aux, true)).bytes);
    } catch (error) {
      console.warn(`[Vovov] slide ${entry.index} HTML could not be fetched:`, error);
      continue;
    }
    if (html.trim() === '') continue;
    const naked = findRuntimeNakedValues(html);
    if (naked.length > 0) {
      console.warn(`[Vovov] slide ${entry.index} HTML holds values outside the theme:`, naked);
      continue;
    }
    const slide = presentation.slides[entry.index - 1];
    const key = slide ? slideContentHash(slide) : String(entry.index);
    sidecar.slides[key] = {
      ...(slide ? { hash: key, structureHash: slideStructureHash(slide) } : {}),
      index: entry.index,
      renderPath: 'generative',
      html,
      source: entry.source ?? 'generative',
      ...(outcome ? { gate: { repairRounds: outcome.repairRounds ?? 0, fixes: outcome.fixes ?? null } } : {}),
      updatedAt: new Date().toISOString(),
    };
  }
  let renderSidecarVaultPath: string | null = null;
  if (Object.keys(sidecar.slides).length > 0) {
    await writeRenderSidecar(deckPath, sidecar, { readTextFile: async () => '', writeTextFile: (path, contents) => files.writeTextFile(path, contents) });
    renderSidecarVaultPath = `${deckMdVaultPath}.render.json`;
  }

  const imageVaultPaths: AssembledImage[] = [];
  const deckKey = wizardDeckKey(deckId);
  let failed = 0;
  for (const entry of slides) {
    if (!entry.image_aux) continue;
    try {
      const { bytes } = await fetchPrismAux(credentials, taskId, entry.image_aux, true);
      const extension = auxImageExtension(entry.image_aux);
      const name = `slide_${entry.index}_${deckKey}${entry.source === 'unsplash' ? '_unsplash' : ''}_${stamp}.${extension}`;
      const path = `${assetsFolder(vaultPath)}/${name}`;
      await files.writeFile(path, bytes);
      const meta = {
        prompt: entry.prompt ?? null,
        source: entry.source ?? 'ai',
        deckId: deckId || null,
        slideIndex: entry.index,
        createdAt: new Date().toISOString(),
      };
      await files.writeTextFile(path.replace(/\.[^.]+$/, '.meta.json'), JSON.stringify(meta, null, 2));
      files.createObjectUrl(bytes, mediaTypeForPath(path));
      text = _replaceSlideImage(text, entry.index, `assets/${name}`);
      imageVaultPaths.push({ slideIndex: entry.index, localPath: `${PRISM_FOLDER}/assets/${name}`, prompt: entry.prompt ?? null });
    } catch (error) {
      failed += 1;
      console.warn(`[Vovov] slide image ${entry.index} could not be saved (${failed} failed):`, error);
    }
  }
  await files.writeTextFile(deckPath, text);
  return { manifest, deckMdVaultPath, renderSidecarVaultPath, imageVaultPaths };
}

// ---- The run ----

const visibleNow = () => typeof document === 'undefined' || document.visibilityState !== 'hidden';

export const browser_poll_clock: PollClock = {
  now: () => Date.now(),
  visible: visibleNow,
  wait: (ms, signal) =>
    new Promise<void>((resolve) => {
      const done = () => {
        clearTimeout(timer);
        signal?.removeEventListener('abort', done);
        if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', early);
        if (typeof window !== 'undefined') window.removeEventListener('focus', done);
        resolve();
      };
      const early = () => {
        if (visibleNow()) done();
      };
      const timer = setTimeout(done, ms);
      signal?.addEventListener('abort', done, { once: true });
      if (typeof document !== 'undefined') document.addEventListener('visibilitychange', early);
      if (typeof window !== 'undefined') window.addEventListener('focus', done);
    }),
};

export interface GenerationRequest {
  credentials: PrismCredentials;
  vaultPath: string;
  deckId: string;
  params: Record<string, unknown>;
  callbacks: GenerationCallbacks;
  signal?: AbortSignal;
  pushEnabled?: boolean;
  locale?: string;
  /** Re-attaches to a task submitted earlier (a reload) instead of submitting. */
  resume?: { taskId: string; submittedAt?: string };
  clock?: PollClock;
}

export const abort_message = 'prism generation aborted (cancelled / superseded)';

const runTitle = (params: Record<string, unknown>) => {
  for (const key of ['description', 'input_notes']) {
    const value = params[key];
    if (typeof value === 'string' && value.trim() !== '') return value.trim();
  }
  return 'Vovov presentation';
};

export async function generatePrismDeckAsync(request: GenerationRequest): Promise<GenerationResult> {
  const { credentials, vaultPath, deckId, params, callbacks, signal } = request;
  const clock = request.clock ?? browser_poll_clock;
  const title = runTitle(params);
  let taskId: string;
  if (request.resume) {
    taskId = request.resume.taskId;
  } else {
    const answer = await submitPrismGenerateAsync(credentials, params, undefined, request.pushEnabled ?? false, request.locale);
    if (typeof answer.task_id !== 'string' || answer.task_id === '') throw new Error('submit-async: missing task_id');
    taskId = answer.task_id;
  }
  const runId = flowSingleTaskRunId(taskId);
  const record = (patch: FlowRecordPatch) => {
    if (!runId) return;
    void upsertFlowPresentationRecord(vaultPath, { run_id: runId, capability_name: 'prism.generate', title, patch }).catch(() => undefined);
  };
  record({ current_activity: 'Preparing the presentation' });
  callbacks.onTaskIdReady?.(taskId);
  if (!request.resume) writePendingGeneration({ taskId, vaultPath, deckId, submittedAt: new Date().toISOString() });

  let lastSeq = 0;
  let ended: PrismTaskFrame | null = null;
  const take = (frame: PrismTaskFrame) => {
    if (typeof frame.seq !== 'number') return false;
    if (frame.seq <= lastSeq) return false;
    lastSeq = frame.seq;
    return true;
  };
  const forward = (frame: PrismTaskFrame) => {
    if (!FORWARDED.has(frame.type ?? '')) return;
    callbacks.onFrame?.(frame);
    const message =
      typeof frame.message === 'string' && frame.message.trim() !== ''
        ? frame.message
        : frame.type === 'image_ready'
          ? `Rendering slide ${frame.slide_index ?? ''}`.trim()
          : null;
    if (message) record({ current_activity: message });
  };
  const failRun = (message: string): never => {
    clearPendingGeneration();
    record({ current_activity: null, result_summary: message });
    const error = new Error(message);
    callbacks.onError?.(error);
    throw error;
  };
  const cancelRun = (): never => {
    record({ current_activity: null, result_summary: 'Presentation generation was cancelled' });
    clearPendingGeneration();
    callbacks.onCancelled?.();
    throw new Error('task cancelled');
  };
  const aborted = () => {
    const error = new Error(abort_message);
    error.name = 'AbortError';
    return error;
  };

  try {
    await attachPrismStream(
      credentials,
      taskId,
      (frame) => {
        if (frame.type === 'error' || frame.type === 'cancelled') {
          ended = frame;
          return;
        }
        if (frame.type === 'done' || frame.type === 'heartbeat') return;
        if (typeof frame.seq !== 'number') {
          void pollPrismTask(credentials, taskId, lastSeq)
            .then((answer) => callbacks.onTaskState?.(answer))
            .catch(() => undefined);
          return;
        }
        if (take(frame)) forward(frame);
      },
      signal,
      0,
    );
  } catch (error) {
    if (signal?.aborted) throw aborted();
    console.warn('[Vovov] generation stream broke; polling instead:', error);
  }
  const closing = ended as PrismTaskFrame | null;
  if (closing?.type === 'cancelled') cancelRun();
  if (closing?.type === 'error') failRun(closing.message || closing.error_message || closing.error || 'task failed');

  const deadline = clock.now() + GENERATION_LIMIT_MS;
  let done = false;
  while (clock.now() < deadline) {
    if (signal?.aborted) throw aborted();
    let answer: PrismPollAnswer;
    try {
      answer = await pollPrismTask(credentials, taskId, lastSeq);
    } catch (error) {
      console.warn('[Vovov] generation poll failed; trying again:', error);
      await clock.wait(clock.visible() ? 1000 : 5000, signal);
      continue;
    }
    callbacks.onTaskState?.(answer);
    const step = answer.progress?.step_n;
    const total = answer.progress?.total_steps;
    if (typeof total === 'number' && total > 0) record({ current_activity: `Building step ${step ?? 0} of ${total}` });
    for (const frame of answer.history ?? []) if (take(frame)) forward(frame);
    if (answer.status === 'done') {
      done = true;
      break;
    }
    if (answer.status === 'failed') failRun(answer.error_message || 'task failed');
    if (answer.status === 'cancelled') cancelRun();
    await clock.wait(clock.visible() ? 1000 : 5000, signal);
  }
  if (signal?.aborted) throw aborted();
  if (!done) failRun(`prism task ${taskId} did not reach done within 30 min`);

  const outcomes = (await callbacks.getGateOutcomes?.()) ?? new Map();
  if (signal?.aborted) throw aborted();
  const assembled = await assembleFromTaskManifest(credentials, taskId, vaultPath, deckId, outcomes);
  const result: GenerationResult = { taskId, ...assembled, pushEnabledRequested: request.pushEnabled ?? false };
  callbacks.onAssembled?.(result);
  const count = assembled.manifest.slide_count ?? assembled.manifest.slides?.length ?? 0;
  record({
    title: assembled.manifest.title || title,
    current_activity: null,
    result_summary: `${count} slides completed`,
    artifacts: [
      { kind: 'deck', label: assembled.manifest.title || title, path: assembled.deckMdVaultPath },
      ...assembled.imageVaultPaths.map((image) => ({ kind: 'image' as const, label: `Slide ${image.slideIndex}`, path: image.localPath })),
    ],
  });
  clearPendingGeneration();
  return result;
}
