// The road from a closed Minutes session folder to two vault files: the archived WAV and the note.
// Each step reaches files, the core and the model choice through `MinutesEnv`, so the order and the
// error keys can be checked without a shell.

import type { SessionManifest } from './manifest';
import { buildMinutesNote, joinTranscripts, recordingTitle } from './minutesNote';
import { modelIdToTier, pickTranscriptionModel } from './localModelUtils';
import { joinSegments } from './wav';

export const minutes_folder = 'Minutes';

export type MinutesErrorKey =
  | 'minutes.err_no_model'
  | 'minutes.err_empty_session'
  | 'minutes.err_empty_transcript'
  | 'minutes.err_needs_prepare'
  | 'minutes.err_bad_segment'
  | 'minutes.err_no_vault';

export interface MinutesFiles {
  readBytes(path: string): Promise<Uint8Array>;
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
  mkdir(path: string): Promise<void>;
  /** Creates the folder and replaces a file of that name. */
  writeText(path: string, text: string): Promise<void>;
  removeDir(path: string): Promise<void>;
}

export interface MinutesModels {
  /** Ids whose state is "installed" or "active". */
  installedIds(): readonly string[];
  activeId(): string | null;
  needsPrepare(id: string): boolean;
}

export interface MinutesEnv {
  files: MinutesFiles;
  models: MinutesModels;
  vaultPath(): string | null;
  appDataRoot(): Promise<string>;
  transcribe(args: { audioPath: string; modelsDir: string; tier: string }): Promise<{ text: string }>;
  /** The message catalogue in the current UI language. */
  text(key: 'minutes.mode_quick' | 'minutes.mode_meeting' | 'minutes.archive_notes_heading'): string;
}

export interface TranscribeProgress {
  pct: number;
  segDone: number;
  segTotal: number;
}

function fail(key: MinutesErrorKey): never {
  throw new Error(key);
}

function requireVault(env: MinutesEnv): string {
  return env.vaultPath()?.replace(/\/+$/, '') || fail('minutes.err_no_vault');
}

export function modeLabel(env: MinutesEnv, manifest: SessionManifest): string {
  return env.text(manifest.mode === 'meeting' ? 'minutes.mode_meeting' : 'minutes.mode_quick');
}

export function sessionTitle(env: MinutesEnv, manifest: SessionManifest): string {
  return recordingTitle(modeLabel(env, manifest), manifest.startedAt);
}

/** Joins the segments into `Minutes/<title>.wav`; answers that vault-relative path. */
export async function archiveAudio(sessionDir: string, manifest: SessionManifest, env: MinutesEnv): Promise<string> {
  const vault = requireVault(env);
  if (manifest.segments.length === 0) fail('minutes.err_empty_session');
  const files: Uint8Array[] = [];
  for (const segment of manifest.segments) files.push(await env.files.readBytes(`${sessionDir}/${segment.file}`));
  const joined = joinSegments(files);
  const relative = `${minutes_folder}/${sessionTitle(env, manifest)}.wav`;
  await env.files.mkdir(`${vault}/${minutes_folder}`);
  await env.files.writeBytes(`${vault}/${relative}`, joined);
  return relative;
}

/** Transcribes the segments one by one, in order; answers the joined transcript. */
export async function transcribeSession(
  sessionDir: string,
  manifest: SessionManifest,
  onProgress: (progress: TranscribeProgress) => void,
  env: MinutesEnv,
): Promise<string> {
  const total = manifest.segments.length;
  if (total === 0) fail('minutes.err_empty_session');
  const model = pickTranscriptionModel(env.models.installedIds(), env.models.activeId()) ?? fail('minutes.err_no_model');
  if (env.models.needsPrepare(model)) fail('minutes.err_needs_prepare');
  const modelsDir = `${(await env.appDataRoot()).replace(/\/$/, '')}/Models`;
  const tier = modelIdToTier(model);
  const texts: string[] = [];
  for (const [index, segment] of manifest.segments.entries()) {
    const answer = await env.transcribe({ audioPath: `${sessionDir}/${segment.file}`, modelsDir, tier });
    texts.push(answer.text.trim());
    const done = index + 1;
    onProgress({ pct: Math.round((done / Math.max(1, total)) * 100), segDone: done, segTotal: total });
  }
  const transcript = joinTranscripts(texts);
  if (transcript.trim() === '') fail('minutes.err_empty_transcript');
  return transcript;
}

/**
 * Writes the Minutes note and only then removes the session folder; answers the note's absolute path.
 * Without an archive the folder stays (`removeSession` false), so a retry can still archive its segments.
 */
export async function sealSession(
  sessionDir: string,
  manifest: SessionManifest,
  transcript: string,
  archivePath: string | null,
  env: MinutesEnv,
  removeSession = true,
): Promise<string> {
  const vault = requireVault(env);
  const title = sessionTitle(env, manifest);
  const text = buildMinutesNote({
    title,
    mode: manifest.mode,
    modeLabel: modeLabel(env, manifest),
    startedAt: manifest.startedAt,
    durationSec: manifest.elapsedSec,
    transcript,
    notes: manifest.notes,
    notesHeading: env.text('minutes.archive_notes_heading'),
    archivePath,
  });
  const notePath = `${vault}/${minutes_folder}/${title}.md`;
  await env.files.writeText(notePath, text);
  if (!removeSession) return notePath;
  try {
    await env.files.removeDir(sessionDir);
  } catch (error) {
    console.error('[Minutes] session dir cleanup failed (archive intact):', error);
  }
  return notePath;
}

/** The catalogue key of a pipeline error, or null for a foreign message shown as it is. */
export function minutesErrorKey(message: string): MinutesErrorKey | null {
  const keys: readonly MinutesErrorKey[] = [
    'minutes.err_no_model',
    'minutes.err_empty_session',
    'minutes.err_empty_transcript',
    'minutes.err_needs_prepare',
    'minutes.err_bad_segment',
    'minutes.err_no_vault',
  ];
  return keys.find((key) => key === message) ?? null;
}
