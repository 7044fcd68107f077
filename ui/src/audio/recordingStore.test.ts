import { describe, expect, it, vi } from 'vitest';
import { parseManifest } from './manifest';
import type { MinutesEnv } from './minutesPipeline';
import { createRecordingStore, type Capture, type RecorderDeps } from './recordingStore';

const started = new Date(2026, 11, 14, 9, 15, 2).getTime();
const texts = { 'minutes.mode_quick': 'Quick note', 'minutes.mode_meeting': 'Meeting', 'minutes.archive_notes_heading': 'Notes' };

/** A device in memory: files, a microphone at `rate`, one installed model and a transcriber. */
function device(
  options: { rate?: number; installed?: string[]; failWrite?: (path: string) => boolean; holdWrite?: (path: string) => Promise<void> | undefined } = {},
) {
  const files = new Map<string, Uint8Array | string>();
  const installed = options.installed ?? ['whisper-small'];
  let feed: ((block: Float32Array) => void) | null = null;
  const released: number[] = [];
  const guard = async (path: string) => {
    await options.holdWrite?.(path);
    if (options.failWrite?.(path)) throw new Error(`ENOSPC: ${path}`);
  };
  const env: MinutesEnv = {
    files: {
      readBytes: async (path) => {
        const value = files.get(path);
        if (!(value instanceof Uint8Array)) throw new Error(`ENOENT: ${path}`);
        return value;
      },
      writeBytes: async (path, bytes) => {
        await guard(path);
        files.set(path, bytes);
      },
      mkdir: async () => undefined,
      writeText: async (path, text) => {
        await guard(path);
        files.set(path, text);
      },
      removeDir: async (path) => {
        for (const key of [...files.keys()]) if (key.startsWith(`${path}/`)) files.delete(key);
      },
    },
    models: { installedIds: () => installed, activeId: () => null, needsPrepare: () => false },
    vaultPath: () => '/vault',
    appDataRoot: async () => '/data',
    transcribe: async ({ audioPath }) => ({ text: `said in ${audioPath.slice(audioPath.lastIndexOf('/') + 1)}` }),
    text: (key) => texts[key],
  };
  const deps: RecorderDeps = {
    env,
    readText: async (path) => {
      const value = files.get(path);
      if (typeof value !== 'string') throw new Error(`ENOENT: ${path}`);
      return value;
    },
    exists: async (path) => files.has(path) || [...files.keys()].some((k) => k.startsWith(`${path}/`)),
    listDirs: async (path) => [...new Set([...files.keys()].filter((k) => k.startsWith(`${path}/`)).map((k) => k.slice(path.length + 1).split('/')[0]!))],
    remove: async (path) => void files.delete(path),
    openCapture: async (onBlock) => {
      feed = onBlock;
      const capture: Capture = {
        rate: options.rate ?? 48000,
        suspend: async () => undefined,
        resume: async () => undefined,
        release: () => void released.push(1),
      };
      return capture;
    },
    now: () => started,
  };
  const settle = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  return {
    files,
    deps,
    installed,
    released,
    settle,
    /** Feeds `seconds` of capture audio in 128-sample render blocks. */
    speak(seconds: number, rate = options.rate ?? 48000) {
      const block = new Float32Array(128).fill(0.25);
      const blocks = Math.round((seconds * rate) / 128);
      for (let i = 0; i < blocks; i++) feed!(block);
    },
    sessionDir: () => [...files.keys()].find((k) => k.endsWith('/session.json'))!.replace('/session.json', ''),
    manifest: () => parseManifest(files.get([...files.keys()].find((k) => k.endsWith('/session.json'))!) as string)!,
  };
}

describe('capturing segments', () => {
  it('writes a full 48 kHz segment as 480000 samples in 960044 bytes', async () => {
    const d = device();
    const store = createRecordingStore(d.deps);
    await store.getState().start('quick');
    d.speak(30);
    await d.settle();
    const bytes = d.files.get(`${d.sessionDir()}/seg-000.wav`) as Uint8Array;
    expect(bytes.length).toBe(960_044);
    expect(d.manifest().segments).toEqual([{ file: 'seg-000.wav', seconds: 30, samples: 480_000 }]);
    expect(store.getState().session?.levels.length).toBe(120);
  });

  it('publishes the clock and levels a few times a second, though every block counts', async () => {
    const d = device();
    const store = createRecordingStore(d.deps);
    await store.getState().start('quick');
    let renders = 0;
    const unsubscribe = store.subscribe(() => void renders++);
    d.speak(1);
    unsubscribe();
    expect(renders).toBeLessThanOrEqual(21);
    // A note and a pause see the time of the last block, not of the last publication.
    d.speak(0.04);
    store.getState().addNote('mark');
    expect(store.getState().session!.notes).toEqual([{ text: 'mark', atSec: 1 }]);
    await store.getState().pause();
    expect(store.getState().session!.elapsedSec).toBeCloseTo(1.04, 2);
    expect(store.getState().session!.levels).toHaveLength(120);
  });

  it('flushes a short segment on pause and numbers the next one after it', async () => {
    const d = device();
    const store = createRecordingStore(d.deps);
    await store.getState().start('quick');
    d.speak(2);
    await store.getState().pause();
    d.speak(1); // paused: ignored
    await store.getState().resume();
    d.speak(1);
    await store.getState().stop();
    const names = d.files.get(`/vault/Minutes/Quick note 20261214-091502.md`) as string;
    expect(names).toContain('said in seg-000.wav\n\nsaid in seg-001.wav');
    expect(names).toContain('"quor:minutes_duration_sec": 3\n');
  });

  it('gives a stop right after a 30-second flush its own file', async () => {
    const d = device();
    const store = createRecordingStore(d.deps);
    await store.getState().start('quick');
    d.speak(30 + 128 / 48000);
    const dir = d.sessionDir();
    const written: string[] = [];
    const writeBytes = d.deps.env.files.writeBytes;
    d.deps.env.files.writeBytes = async (path, bytes) => {
      if (path.startsWith(dir)) written.push(path.slice(dir.length + 1));
      return writeBytes(path, bytes);
    };
    await store.getState().stop();
    expect(written).toEqual(['seg-000.wav', 'seg-001.wav']);
    expect(store.getState().session?.state).toBe('done');
  });

  it.each([
    { text: '   ', want: [] },
    { text: ' check budget ', want: [{ text: 'check budget', atSec: 75 }] },
  ])('a note $text at 75.9 s', async ({ text, want }) => {
    const d = device({ rate: 16000 });
    const store = createRecordingStore(d.deps);
    await store.getState().start('quick');
    d.speak(75.9, 16000);
    store.getState().addNote(text);
    await d.settle();
    expect(store.getState().session?.notes).toEqual(want);
    expect(d.manifest().notes).toEqual(want);
  });

  it('ignores start while a session is transcribing', async () => {
    const d = device();
    const store = createRecordingStore(d.deps);
    await store.getState().start('quick');
    d.speak(1);
    let finish!: () => void;
    d.deps.env.transcribe = () => new Promise((resolve) => (finish = () => resolve({ text: 'x' })));
    const stopping = store.getState().stop();
    await d.settle();
    expect(store.getState().session?.state).toBe('transcribing');
    const opened = vi.spyOn(d.deps, 'openCapture');
    await store.getState().start('meeting');
    expect(opened).not.toHaveBeenCalled();
    finish();
    await stopping;
  });

  it('leaves no session folder behind when the microphone is refused, and a later start works', async () => {
    const d = device();
    const store = createRecordingStore(d.deps);
    const open = d.deps.openCapture;
    d.deps.openCapture = async () => {
      throw new Error('NotAllowedError: Permission denied');
    };
    await expect(store.getState().start('quick')).rejects.toThrow('Permission denied');
    expect([...d.files.keys()]).toEqual([]);
    expect(store.getState().session).toBeNull();
    d.deps.openCapture = open;
    await store.getState().start('quick');
    expect(store.getState().session?.state).toBe('recording');
    expect(d.manifest().closed).toBe(false);
  });
});

describe('ending a recording', () => {
  it('writes the archive and the note, then removes the session folder', async () => {
    const d = device();
    const store = createRecordingStore(d.deps);
    await store.getState().start('meeting');
    d.speak(1);
    store.getState().setMode('quick');
    await store.getState().stop();
    expect(store.getState().session).toMatchObject({
      state: 'done',
      archivePath: '/vault/Minutes/Quick note 20261214-091502.md',
      audioPath: 'Minutes/Quick note 20261214-091502.wav',
    });
    expect(d.files.has('/vault/Minutes/Quick note 20261214-091502.wav')).toBe(true);
    expect([...d.files.keys()].filter((k) => k.startsWith('/data/'))).toEqual([]);
    expect(d.released).toHaveLength(1);
  });

  it('stops the clock when End is pressed, though the microphone runs until the last segment is written', async () => {
    let release = () => {};
    const held = new Promise<void>((done) => (release = done));
    const d = device({ holdWrite: (path) => (path.startsWith('/data/') && path.endsWith('.wav') ? held : undefined) });
    const store = createRecordingStore(d.deps);
    await store.getState().start('quick');
    d.speak(2);
    const ended = store.getState().stop();
    const atEnd = store.getState().session!.elapsedSec;
    d.speak(3);
    expect(store.getState().session).toMatchObject({ state: 'recording', ending: true, elapsedSec: atEnd });
    await store.getState().pause();
    expect(store.getState().session!.state).toBe('recording');
    release();
    await ended;
    expect(store.getState().session).toMatchObject({ state: 'done', ending: false, elapsedSec: atEnd });
    expect(atEnd).toBeCloseTo(2, 1);
  });

  it('keeps the folder after a failed archive, writes the note without it, and retry completes both', async () => {
    let archiveFails = true;
    const d = device({ failWrite: (path) => archiveFails && path.endsWith('.wav') && path.startsWith('/vault/') });
    const store = createRecordingStore(d.deps);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await store.getState().start('quick');
    d.speak(1);
    await store.getState().stop();
    const notePath = '/vault/Minutes/Quick note 20261214-091502.md';
    expect(store.getState().session).toMatchObject({ state: 'error', error: 'ENOSPC: /vault/Minutes/Quick note 20261214-091502.wav' });
    expect(d.files.get(notePath)).not.toContain('quor:original_file');
    expect(d.files.has(`${d.sessionDir()}/seg-000.wav`)).toBe(true);
    archiveFails = false;
    await store.getState().retry();
    expect(store.getState().session?.state).toBe('done');
    expect(d.files.get(notePath)).toContain('"quor:original_file": "Minutes/Quick note 20261214-091502.wav"');
    expect([...d.files.keys()].filter((k) => k.startsWith('/data/'))).toEqual([]);
  });

  it('ends in the no-model error and finishes on retry once a model is installed', async () => {
    const d = device({ installed: [] });
    const store = createRecordingStore(d.deps);
    await store.getState().start('quick');
    d.speak(1);
    await store.getState().stop();
    expect(store.getState().session).toMatchObject({ state: 'error', error: 'minutes.err_no_model' });
    d.installed.push('whisper-small');
    await store.getState().retry();
    expect(store.getState().session?.state).toBe('done');
  });

  it('releases the capture and keeps written segments when a write fails while recording', async () => {
    let full = false;
    const d = device({ failWrite: (path) => full && path.includes('/MinutesSessions/') });
    const store = createRecordingStore(d.deps);
    await store.getState().start('quick');
    d.speak(30);
    await d.settle();
    full = true;
    d.speak(30);
    await d.settle();
    expect(store.getState().session).toMatchObject({ state: 'error' });
    expect(store.getState().session?.error).toMatch(/^ENOSPC: .*seg-001\.wav$/);
    expect(d.released).toHaveLength(1);
    expect(d.manifest().segments.map((s) => s.file)).toEqual(['seg-000.wav']);
    expect(d.manifest().closed).toBe(false);
  });
});

describe('recovery after a crash', () => {
  async function crashedWithTwoSegments(d: ReturnType<typeof device>) {
    const store = createRecordingStore(d.deps);
    await store.getState().start('meeting');
    d.speak(60);
    await d.settle();
    return d.sessionDir();
  }

  it('offers the session and resumes with the next segment and the stored elapsed time', async () => {
    const d = device();
    const dir = await crashedWithTwoSegments(d);
    const next = createRecordingStore(d.deps);
    await next.getState().detectUnfinished();
    expect(next.getState().recoverable?.dir).toBe(dir);
    await next.getState().resumeRecording();
    expect(next.getState().recoverable).toBeNull();
    expect(next.getState().session).toMatchObject({ state: 'recording', mode: 'meeting', elapsedSec: 60 });
    d.speak(1);
    await next.getState().pause();
    await d.settle();
    expect(d.manifest().segments.map((s) => s.file)).toEqual(['seg-000.wav', 'seg-001.wav', 'seg-002.wav']);
    expect(d.manifest().elapsedSec).toBeCloseTo(61, 2);
  });

  it('transcribes a recovered session into a note', async () => {
    const d = device();
    await crashedWithTwoSegments(d);
    const next = createRecordingStore(d.deps);
    await next.getState().detectUnfinished();
    await next.getState().recoverAndTranscribe();
    expect(next.getState().session?.state).toBe('done');
    expect(d.files.get('/vault/Minutes/Meeting 20261214-091502.md')).toContain('said in seg-000.wav\n\nsaid in seg-001.wav');
  });

  it('leaves a discarded session closed and without segments, and does not offer it again', async () => {
    const d = device();
    const dir = await crashedWithTwoSegments(d);
    const next = createRecordingStore(d.deps);
    await next.getState().detectUnfinished();
    await next.getState().discardRecoverable();
    expect([...d.files.keys()].filter((k) => k.startsWith(`${dir}/`))).toEqual([`${dir}/session.json`]);
    expect(d.manifest().closed).toBe(true);
    const later = createRecordingStore(d.deps);
    await later.getState().detectUnfinished();
    expect(later.getState().recoverable).toBeNull();
  });

  it.each([
    {
      name: 'an invalid mode',
      manifest: { id: 'x', mode: 'interview', segments: [{ file: 'seg-000.wav', seconds: 1, samples: 1 }], notes: [], closed: false },
      offered: false,
    },
    { name: 'no segments', manifest: { id: 'x', mode: 'quick', segments: [], notes: [], closed: false }, offered: false },
    {
      name: 'a closed session whose segments remain',
      manifest: { id: 'x', mode: 'quick', segments: [{ file: 'seg-000.wav', seconds: 1, samples: 1 }], notes: [], closed: true },
      offered: true,
    },
  ])('a session with $name is offered: $offered', async ({ manifest, offered }) => {
    const d = device();
    d.files.set('/data/MinutesSessions/x/session.json', JSON.stringify(manifest));
    d.files.set('/data/MinutesSessions/x/seg-000.wav', new Uint8Array(44));
    const store = createRecordingStore(d.deps);
    await store.getState().detectUnfinished();
    expect(store.getState().recoverable !== null).toBe(offered);
  });
});
