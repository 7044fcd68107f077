// Capturing into Zevur Ovid: the dropped file or typed text goes to the service as a
// `black_hole.ingest` task; what comes back lands in the vault as a capture note and, for a
// file, its asset. The service names both paths, so each is confined to the vault outside its
// private and internal folders and never replaces a file already there. Then the gallery of
// capture notes is read again.

import { getCurrentLocale, t } from '../../i18n';
import { ChatTaskHttpError, errorMessage, type RemoteSettings } from '../../remote';
import { bytesToBase64, fsService, useAppStore } from '../../shell';
import { isSanctumPath } from '../sanctumSet';
import {
  capture_assets_folder,
  capture_folder,
  captureParams,
  captureStats,
  devicePlatform,
  extensionOfName,
  isAudioFile,
  newestFirst,
  normaliseCapturePath,
  numberedPath,
  parseCaptureNote,
  textCaptureName,
  type CaptureEntry,
  type CaptureMode,
} from './captureRules';
import { empty_stats, isCapturing, useCaptureStore, type CaptureResult } from './captureStore';

export const poll_interval_ms = 1000;
export const capture_timeout_ms = 1_200_000;
const gallery_group = 24;

/** The task service as the capture uses it (the chat's task client behind it). */
export interface CaptureTaskPort {
  /** The new task's id; throws with the service's reason. */
  submit(settings: RemoteSettings, name: string, params: Record<string, unknown>): Promise<string>;
  /** Throws a ChatTaskHttpError for a refused poll, anything else for a network failure. */
  poll(settings: RemoteSettings, taskId: string): Promise<{ status: string; error_message: string | null }>;
  result(settings: RemoteSettings, taskId: string): Promise<unknown>;
}

export interface CaptureFiles {
  exists(path: string): Promise<boolean>;
  mkdir(path: string): Promise<void>;
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
  writeText(path: string, text: string): Promise<void>;
  readText(path: string): Promise<string>;
  readBytes(path: string): Promise<Uint8Array>;
  /** Names of the files directly in a folder; a missing folder has none. */
  fileNames(folder: string): Promise<string[] | null>;
}

/** Progress records of a capture's run; a no-op until the flow records land. */
export interface CaptureFlowPort {
  update(vaultPath: string, taskId: string, patch: Record<string, unknown>): Promise<void>;
}

export interface CaptureDeps {
  readonly tasks: CaptureTaskPort;
  readonly files: CaptureFiles;
  readonly flow: CaptureFlowPort;
  readonly settings: () => RemoteSettings & { outputLanguage?: string | null };
  readonly vaultPath: () => string | null;
  readonly sleep: (ms: number) => Promise<void>;
  readonly now: () => number;
  readonly sessionId: () => string;
  readonly platform: () => string;
}

export const shell_capture_files: CaptureFiles = {
  exists: (path) => fsService.exists(path),
  mkdir: (path) => fsService.mkdir(path, { recursive: true }),
  writeBytes: (path, bytes) => fsService.writeFile(path, bytes),
  writeText: (path, text) => fsService.writeTextFile(path, text),
  readText: (path) => fsService.readTextFile(path),
  readBytes: (path) => fsService.readFile(path),
  async fileNames(folder) {
    if (!(await fsService.exists(folder))) return null;
    return (await fsService.readDir(folder)).filter((entry) => entry.isFile && !entry.isSymlink).map((entry) => entry.name);
  },
};

let task_port: CaptureTaskPort | null = null;

/** The application hands the capture its task client once at start. */
export function registerCaptureTaskPort(port: CaptureTaskPort): void {
  task_port = port;
}

function sessionId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `bh-${Date.now()}-${Math.random().toString(16).slice(2, 10)}`;
}

function defaultDeps(): CaptureDeps {
  return {
    tasks: task_port ?? {
      submit: async () => {
        throw new Error(t('core.bh_capture_failed'));
      },
      poll: async () => ({ status: 'failed', error_message: null }),
      result: async () => null,
    },
    files: shell_capture_files,
    flow: { update: async () => undefined },
    settings: () => useAppStore.getState().settings,
    vaultPath: () => useAppStore.getState().vaultPath,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    now: () => Date.now(),
    sessionId,
    platform: () => devicePlatform(typeof navigator === 'undefined' ? '' : navigator.userAgent),
  };
}

const join = (vaultPath: string, relative: string) => `${vaultPath.replace(/\/+$/, '')}/${relative}`;

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes as BufferSource);
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** A service-given path where a new file may go: confined, not private, and free. */
async function landingPath(vaultPath: string, given: unknown, files: CaptureFiles): Promise<string> {
  const normal = normaliseCapturePath(given);
  if (normal === null || isSanctumPath(join(vaultPath, normal))) throw new Error(t('core.bh_path_refused', { path: String(given) }));
  let candidate = normal;
  for (let n = 1; await files.exists(join(vaultPath, candidate)); n += 1) candidate = numberedPath(normal, n);
  return candidate;
}

const modeLabel = (mode: CaptureMode) => t(`shell.blackhole_mode_${mode}`);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const firstText = (...values: unknown[]) => values.find((value): value is string => typeof value === 'string' && value.trim() !== '') ?? null;

async function waitForEnd(deps: CaptureDeps, settings: RemoteSettings, taskId: string): Promise<{ status: string; error_message: string | null }> {
  const started = deps.now();
  let networkError: string | null = null;
  for (;;) {
    if (deps.now() - started >= capture_timeout_ms) throw new Error(networkError ?? t('core.bh_timed_out'));
    try {
      const snapshot = await deps.tasks.poll(settings, taskId);
      if (!['pending', 'running', 'done', 'failed', 'cancelled'].includes(snapshot.status)) throw new Error(t('core.bh_invalid_state'));
      if (snapshot.status === 'done' || snapshot.status === 'failed' || snapshot.status === 'cancelled') return snapshot;
    } catch (error) {
      if (error instanceof ChatTaskHttpError || (error instanceof Error && error.message === t('core.bh_invalid_state'))) throw error;
      networkError = errorMessage(error);
    }
    await deps.sleep(poll_interval_ms);
  }
}

/** Runs one capture from the panel's state; a second one while it runs is ignored. */
export async function runCapture(deps: CaptureDeps = defaultDeps()): Promise<void> {
  const store = useCaptureStore.getState();
  if (isCapturing(store.phase)) return;
  const settings = deps.settings();
  const vaultPath = deps.vaultPath();
  const file = store.selectedFile;
  const text = store.captureText;
  if (!settings.apiKey || settings.apiKey.trim() === '') return store.refuse(t('core.bh_no_api_key'));
  if (!vaultPath) return store.refuse(t('core.bh_no_vault'));
  if (file === null && text.trim() === '') return store.refuse(t('core.bh_no_input'));
  if (file !== null && isAudioFile(file.name)) return store.refuse(t('core.bh_voice_unavailable'));

  const generated = file === null ? textCaptureName(text) : file.name;
  store.begin(file?.name ?? (text.trim() !== '' ? text.trim() : generated), modeLabel(store.mode).toUpperCase());
  let taskId: string | null = null;
  try {
    const bytes = file !== null ? file.bytes : new TextEncoder().encode(text);
    const params = captureParams(
      { mode: store.mode, file, text, note: store.note },
      {
        content: bytesToBase64(bytes),
        fileHash: await sha256Hex(bytes),
        outputLanguage: settings.outputLanguage || getCurrentLocale(),
        sessionId: deps.sessionId(),
        platform: deps.platform(),
      },
    );
    taskId = await deps.tasks.submit(settings, 'black_hole.ingest', params);
    useCaptureStore.getState().submitted(taskId);
    const title = file?.name ?? firstText(store.note, text.split('\n')[0]) ?? generated;
    void deps.flow.update(vaultPath, taskId, { title, current_activity: useCaptureStore.getState().displayMode }).catch(() => undefined);

    const end = await waitForEnd(deps, settings, taskId);
    if (end.status !== 'done') throw new Error(end.error_message ?? t('core.bh_task_ended', { status: end.status }));
    const answer = await deps.tasks.result(settings, taskId);
    if (!isRecord(answer) || answer.status !== 'success' || typeof answer.markdown !== 'string' || typeof answer.crystal_path !== 'string') {
      const record = isRecord(answer) ? answer : {};
      throw new Error(firstText(record.error, record.message, record.details) ?? t('core.bh_capture_failed'));
    }

    await deps.files.mkdir(join(vaultPath, capture_folder));
    await deps.files.mkdir(join(vaultPath, capture_assets_folder));
    const givenAsset = Array.isArray(answer.asset_paths) ? answer.asset_paths[0] : answer.asset_path;
    let markdown = answer.markdown;
    let assetPath: string | null = null;
    if (typeof givenAsset === 'string' && givenAsset !== '') {
      assetPath = await landingPath(vaultPath, givenAsset, deps.files);
      await deps.files.writeBytes(join(vaultPath, assetPath), bytes);
      // The note names its asset: a name taken by an earlier file moves the reference along.
      if (assetPath !== normaliseCapturePath(givenAsset)) markdown = markdown.split(givenAsset).join(assetPath);
    }
    const notePath = await landingPath(vaultPath, answer.crystal_path, deps.files);
    await deps.files.writeText(join(vaultPath, notePath), markdown);
    const preview = typeof answer.preview === 'string' ? answer.preview : '';
    const result: CaptureResult = { crystalPath: notePath, assetPath, preview };
    void deps.flow
      .update(vaultPath, taskId, {
        result_summary: preview || notePath,
        current_activity: null,
        artifacts: [{ kind: 'capture', label: preview || notePath, path: notePath }],
      })
      .catch(() => undefined);
    useCaptureStore.getState().complete(result);
  } catch (error) {
    const message = error instanceof Error && error.message !== '' ? error.message : t('core.bh_capture_failed');
    useCaptureStore.getState().fail(message);
    if (taskId !== null) void deps.flow.update(vaultPath, taskId, { result_summary: message }).catch(() => undefined);
  }
}

let gallery_generation = 0;

/** Reads the vault's capture notes into the gallery; a load overtaken by a newer one is dropped. */
export async function loadGallery(vaultPath: string | null, files: CaptureFiles = shell_capture_files, now: () => Date = () => new Date()): Promise<void> {
  const generation = ++gallery_generation;
  const store = useCaptureStore.getState();
  if (vaultPath === null) return store.setGallery({ phase: 'idle', entries: [], stats: empty_stats, error: null });
  store.setGallery({ ...store.gallery, phase: 'loading', error: null });
  try {
    const folder = join(vaultPath, capture_folder);
    const names = ((await files.fileNames(folder)) ?? []).filter((name) => /\.md$/i.test(name)).sort();
    const entries: CaptureEntry[] = [];
    for (let at = 0; at < names.length; at += gallery_group) {
      const group = await Promise.all(
        names.slice(at, at + gallery_group).map(async (name) => {
          try {
            return parseCaptureNote(`${folder}/${name}`, await files.readText(`${folder}/${name}`), vaultPath);
          } catch {
            return null;
          }
        }),
      );
      entries.push(...group.filter((entry): entry is CaptureEntry => entry !== null));
    }
    if (generation !== gallery_generation) return;
    const sorted = newestFirst(entries);
    useCaptureStore.getState().setGallery({ phase: 'ready', entries: sorted, stats: captureStats(sorted, now()), error: null });
  } catch (error) {
    if (generation !== gallery_generation) return;
    const message = error instanceof Error && error.message !== '' ? error.message : 'Zevur Ovid content unavailable';
    useCaptureStore.getState().setGallery({ phase: 'error', entries: [], stats: empty_stats, error: message });
  }
}

/** A file picked in the panel's file chooser; audio is refused before anything is read. */
export async function choosePickedFile(file: { name: string; arrayBuffer(): Promise<ArrayBuffer> }): Promise<void> {
  const store = useCaptureStore.getState();
  if (isCapturing(store.phase)) return;
  if (isAudioFile(file.name)) return store.refuse(t('core.bh_voice_unavailable'));
  try {
    store.chooseFile({ name: file.name, ext: extensionOfName(file.name), bytes: new Uint8Array(await file.arrayBuffer()) });
  } catch (error) {
    store.refuse(errorMessage(error));
  }
}

/** Reads a dropped file's bytes into the panel; audio is refused before anything is sent. */
export async function chooseDroppedFile(path: string, files: CaptureFiles = shell_capture_files): Promise<void> {
  const store = useCaptureStore.getState();
  if (isCapturing(store.phase)) return;
  const name = path.replace(/\\/g, '/').split('/').pop() ?? '';
  if (isAudioFile(name)) return store.refuse(t('core.bh_voice_unavailable'));
  if (isSanctumPath(path)) return store.refuse(t('core.bh_private_refused', { name }));
  try {
    store.chooseFile({ name, ext: extensionOfName(name), bytes: await files.readBytes(path) });
  } catch (error) {
    store.refuse(errorMessage(error));
  }
}
