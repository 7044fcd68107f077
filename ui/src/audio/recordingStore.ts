// The Minutes recorder: microphone blocks become 30-second 16 kHz segments in a device-local session
// folder with a manifest after every change, so a crash loses at most the unflushed buffer. Ending
// the recording runs the pipeline (archive, transcribe, note) on that folder.
//
// States: recording ⇄ paused (pause, resume); recording|paused → transcribing (stop); transcribing →
// sealing → done, or → error; error → transcribing (retry). A failed segment or manifest write while
// recording releases the capture and moves to error with the write's message; the segments already
// written stay for a retry or for recovery.

import { create } from 'zustand';
import {
  SegmentWriter,
  newSessionId,
  nextSegmentIndex,
  parseManifest,
  segment_seconds,
  serializeManifest,
  type MinutesMode,
  type SessionManifest,
  type SessionNote,
} from './manifest';
import { archiveAudio, sealSession, transcribeSession, type MinutesEnv, type TranscribeProgress } from './minutesPipeline';
import { encodeWav16k, resampleTo16k } from './wav';

export const MINUTES_RECORDING_TAB = '__minutes_recording__';
export const level_history = 120;
const publish_per_second = 20;
export const sessions_folder = 'MinutesSessions';

export type RecordingState = 'recording' | 'paused' | 'transcribing' | 'sealing' | 'done' | 'error';

export interface RecordingSession {
  id: string;
  mode: MinutesMode;
  startedAt: number;
  elapsedSec: number;
  state: RecordingState;
  /** "End" was pressed and the last segment is being written: the clock has stopped. */
  ending: boolean;
  levels: readonly number[];
  notes: readonly SessionNote[];
  transcribeProgress: TranscribeProgress | null;
  transcribeStage: string | null;
  audioPath: string | null;
  archivePath: string | null;
  error: string | null;
  liveTranscript: readonly unknown[];
  insights: readonly unknown[];
  decisions: readonly unknown[];
  homework: readonly unknown[];
}

export interface Recoverable {
  dir: string;
  manifest: SessionManifest;
}

/** An open microphone feeding first-channel blocks at `rate`. */
export interface Capture {
  rate: number;
  suspend(): Promise<void>;
  resume(): Promise<void>;
  release(): void;
}

export interface RecorderDeps {
  env: MinutesEnv;
  readText(path: string): Promise<string>;
  exists(path: string): Promise<boolean>;
  /** Names of the folders directly inside `path`, in listing order. */
  listDirs(path: string): Promise<readonly string[]>;
  remove(path: string): Promise<void>;
  openCapture(onBlock: (block: Float32Array) => void): Promise<Capture>;
  now(): number;
}

export interface RecordingStoreState {
  session: RecordingSession | null;
  recoverable: Recoverable | null;
  start(mode: MinutesMode): Promise<void>;
  pause(): Promise<void>;
  resume(): Promise<void>;
  addNote(text: string): void;
  setMode(mode: MinutesMode): void;
  stop(): Promise<void>;
  retry(): Promise<void>;
  detectUnfinished(): Promise<void>;
  resumeRecording(): Promise<void>;
  recoverAndTranscribe(): Promise<void>;
  discardRecoverable(): Promise<void>;
}

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function level(block: Float32Array): number {
  if (block.length === 0) return 0;
  let sum = 0;
  for (const s of block) sum += s * s;
  return Math.min(1, 3 * Math.sqrt(sum / block.length));
}

/** The session record of a manifest, before any level, progress or outcome. */
export function freshSession(manifest: SessionManifest, state: RecordingState): RecordingSession {
  return {
    id: manifest.id,
    mode: manifest.mode,
    startedAt: manifest.startedAt,
    elapsedSec: manifest.elapsedSec,
    state,
    ending: false,
    levels: [],
    notes: [...manifest.notes],
    transcribeProgress: null,
    transcribeStage: null,
    audioPath: null,
    archivePath: null,
    error: null,
    liveTranscript: [],
    insights: [],
    decisions: [],
    homework: [],
  };
}

export function createRecordingStore(deps: RecorderDeps) {
  // Capture and manifest live beside the reactive record: the views never need them.
  let manifest: SessionManifest | null = null;
  let sessionDir: string | null = null;
  let capture: Capture | null = null;
  let writer = new SegmentWriter();
  let buffer: Float32Array[] = [];
  let segmentSamples = 0;
  let totalSamples = 0;
  let baseElapsed = 0;
  let captureRate = 48000;
  let opening = false;
  // Set the moment "End" is pressed: the microphone stays open until the last segment is written,
  // but what it hears after the press is not part of the recording, and the clock stops there.
  let ending = false;
  // The microphone hands over a block every 128 samples, hundreds a second. Each is counted at
  // once, but the views get the clock and the levels a few times a second: a render per block kept
  // a busy machine's page behind the audio, so that a note typed at 00:01 was anchored at 00:24.
  let unpublished: number[] = [];
  let unpublishedSamples = 0;

  return create<RecordingStoreState>()((set, get) => {
    const patch = (changes: Partial<RecordingSession>) => {
      const session = get().session;
      if (session) set({ session: { ...session, ...changes } });
    };
    const isLive = () => {
      const state = get().session?.state;
      return state === 'recording' || state === 'paused';
    };
    const elapsed = () => baseElapsed + totalSamples / captureRate;

    const publish = () => {
      const session = get().session;
      if (!session || unpublished.length === 0) return;
      const levels = [...session.levels, ...unpublished].slice(-level_history);
      unpublished = [];
      unpublishedSamples = 0;
      patch({ elapsedSec: elapsed(), levels });
    };

    const writeManifest = (dir: string, m: SessionManifest) => deps.env.files.writeText(`${dir}/session.json`, serializeManifest(m));

    const releaseCapture = () => {
      const open = capture;
      capture = null;
      try {
        open?.release();
      } catch {
        // Releasing is best effort: the tracks may already be gone.
      }
    };

    const onWriteFailed = (error: unknown) => {
      if (!isLive()) return;
      releaseCapture();
      patch({ state: 'error', error: message(error) });
    };

    const persist = () => {
      const dir = sessionDir;
      const m = manifest;
      if (!dir || !m) return;
      writer.run(() => writeManifest(dir, m)).catch(onWriteFailed);
    };

    const flush = () => {
      const dir = sessionDir;
      const m = manifest;
      if (buffer.length === 0 || !dir || !m) return;
      const joined = new Float32Array(segmentSamples);
      let at = 0;
      for (const block of buffer) {
        joined.set(block, at);
        at += block.length;
      }
      buffer = [];
      segmentSamples = 0;
      const samples = resampleTo16k(joined, captureRate);
      const bytes = encodeWav16k(samples);
      const seconds = joined.length / captureRate;
      writer
        .enqueue(async (file) => {
          await deps.env.files.writeBytes(`${dir}/${file}`, bytes);
          m.segments.push({ file, seconds, samples: samples.length });
          m.elapsedSec = elapsed();
          await writeManifest(dir, m);
        })
        .catch(onWriteFailed);
    };

    const onBlock = (block: Float32Array) => {
      if (ending || !manifest || manifest.closed || get().session?.state !== 'recording') return;
      const copy = new Float32Array(block);
      buffer.push(copy);
      segmentSamples += copy.length;
      totalSamples += copy.length;
      unpublished.push(level(copy));
      unpublishedSamples += copy.length;
      if (unpublishedSamples >= captureRate / publish_per_second) publish();
      if (segmentSamples >= segment_seconds * captureRate) flush();
    };

    const beginCapture = async (dir: string, m: SessionManifest, firstIndex: number) => {
      manifest = m;
      sessionDir = dir;
      writer = new SegmentWriter(firstIndex);
      buffer = [];
      segmentSamples = 0;
      totalSamples = 0;
      unpublished = [];
      unpublishedSamples = 0;
      baseElapsed = m.elapsedSec;
      captureRate = 48000;
      ending = false;
      try {
        capture = await deps.openCapture(onBlock);
      } catch (error) {
        manifest = null;
        sessionDir = null;
        throw error;
      }
      captureRate = capture.rate;
      set({ session: freshSession(m, 'recording') });
    };

    const runPipeline = async (dir: string, m: SessionManifest, archive: boolean) => {
      let archiveError: string | null = null;
      if (archive && m.segments.length > 0) {
        try {
          patch({ audioPath: await archiveAudio(dir, m, deps.env) });
        } catch (error) {
          console.error('[Minutes] archiveAudio failed (segments kept in staging):', error);
          archiveError = message(error);
          patch({ error: archiveError });
        }
      }
      try {
        const transcript = await transcribeSession(dir, m, (progress) => patch({ transcribeProgress: progress }), deps.env);
        await deps.env.files.writeText(`${dir}/transcript.md`, transcript);
        patch({ state: 'sealing' });
        const audioPath = get().session?.audioPath ?? null;
        // The folder goes only once both the archive and the note are written.
        const notePath = await sealSession(dir, m, transcript, audioPath, deps.env, audioPath !== null);
        if (audioPath === null && m.segments.length > 0) {
          patch({ state: 'error', error: archiveError ?? 'minutes.err_bad_segment' });
          return;
        }
        patch({ state: 'done', archivePath: notePath, error: null });
        manifest = null;
        sessionDir = null;
      } catch (error) {
        patch({ state: 'error', error: message(error) });
      }
    };

    const sessionsRoot = async () => `${(await deps.env.appDataRoot()).replace(/\/$/, '')}/${sessions_folder}`;

    return {
      session: null,
      recoverable: null,

      async start(mode) {
        const state = get().session?.state;
        if (opening || (state !== undefined && state !== 'done' && state !== 'error')) return;
        opening = true;
        try {
          const startedAt = deps.now();
          const id = newSessionId(startedAt);
          const dir = `${await sessionsRoot()}/${id}`;
          const m: SessionManifest = { id, mode, startedAt, elapsedSec: 0, segments: [], notes: [], closed: false };
          await writeManifest(dir, m);
          try {
            await beginCapture(dir, m, 0);
          } catch (error) {
            // A refused microphone leaves a folder with nothing recorded: it goes, so refusals
            // do not pile up empty sessions in the application data.
            await deps.env.files.removeDir(dir).catch(() => undefined);
            throw error;
          }
        } finally {
          opening = false;
        }
      },

      async pause() {
        if (ending || get().session?.state !== 'recording') return;
        await capture?.suspend();
        publish();
        flush();
        patch({ state: 'paused' });
      },

      async resume() {
        if (get().session?.state !== 'paused') return;
        await capture?.resume();
        patch({ state: 'recording' });
      },

      addNote(text) {
        const trimmed = text.trim();
        const session = get().session;
        if (trimmed === '' || !session || !manifest) return;
        publish();
        const current = get().session!;
        const note = { text: trimmed, atSec: Math.floor(current.elapsedSec) };
        manifest.notes.push(note);
        patch({ notes: [...current.notes, note] });
        persist();
      },

      setMode(mode) {
        if (!isLive() || !manifest || get().session?.mode === mode) return;
        manifest.mode = mode;
        patch({ mode });
        persist();
      },

      async stop() {
        if (!isLive() || !manifest || !sessionDir) return;
        const dir = sessionDir;
        const m = manifest;
        if (ending) return;
        ending = true;
        publish();
        patch({ ending: true });
        flush();
        try {
          await writer.drain();
        } catch (error) {
          onWriteFailed(error);
          return;
        } finally {
          ending = false;
        }
        releaseCapture();
        m.closed = true;
        try {
          await writeManifest(dir, m);
        } catch (error) {
          patch({ state: 'error', error: message(error) });
          return;
        }
        patch({ state: 'transcribing', ending: false, transcribeProgress: { pct: 0, segDone: 0, segTotal: m.segments.length } });
        await runPipeline(dir, m, true);
      },

      async retry() {
        const session = get().session;
        if (session?.state !== 'error' || !manifest || !sessionDir) return;
        patch({ state: 'transcribing', error: null });
        await runPipeline(sessionDir, manifest, session.audioPath === null);
      },

      async detectUnfinished() {
        try {
          const root = await sessionsRoot();
          if (!(await deps.exists(root))) return;
          for (const name of await deps.listDirs(root)) {
            const dir = `${root}/${name}`;
            if (dir === sessionDir) continue;
            let m: SessionManifest | null;
            try {
              m = parseManifest(await deps.readText(`${dir}/session.json`));
            } catch {
              continue;
            }
            if (!m || m.segments.length === 0) continue;
            // A closed session is offered only while its segments remain: a discarded one has none.
            if (m.closed && !(await deps.exists(`${dir}/${m.segments[0]!.file}`))) continue;
            set({ recoverable: { dir, manifest: m } });
            return;
          }
        } catch (error) {
          console.error('[Minutes] detectUnfinished failed:', error);
        }
      },

      async resumeRecording() {
        const recoverable = get().recoverable;
        const state = get().session?.state;
        if (!recoverable || opening || (state !== undefined && state !== 'done' && state !== 'error')) return;
        opening = true;
        try {
          const m: SessionManifest = { ...recoverable.manifest, closed: false };
          await writeManifest(recoverable.dir, m);
          await beginCapture(recoverable.dir, m, nextSegmentIndex(m.segments));
          set({ recoverable: null });
        } finally {
          opening = false;
        }
      },

      async recoverAndTranscribe() {
        const recoverable = get().recoverable;
        const state = get().session?.state;
        if (!recoverable || (state !== undefined && state !== 'done' && state !== 'error')) return;
        const m: SessionManifest = { ...recoverable.manifest, closed: true };
        await writeManifest(recoverable.dir, m);
        manifest = m;
        sessionDir = recoverable.dir;
        set({
          recoverable: null,
          session: { ...freshSession(m, 'transcribing'), transcribeProgress: { pct: 0, segDone: 0, segTotal: m.segments.length } },
        });
        await runPipeline(recoverable.dir, m, true);
      },

      async discardRecoverable() {
        const recoverable = get().recoverable;
        if (!recoverable) return;
        const m: SessionManifest = { ...recoverable.manifest, closed: true };
        await writeManifest(recoverable.dir, m);
        for (const segment of m.segments) {
          await deps.remove(`${recoverable.dir}/${segment.file}`).catch(() => undefined);
        }
        set({ recoverable: null });
      },
    };
  });
}
