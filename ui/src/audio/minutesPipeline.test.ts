import { describe, expect, it, vi } from 'vitest';
import type { SessionManifest } from './manifest';
import { archiveAudio, minutesErrorKey, sealSession, transcribeSession, type MinutesEnv, type TranscribeProgress } from './minutesPipeline';
import { encodeWav16k } from './wav';

const started = new Date(2026, 11, 14, 9, 15, 2).getTime();
const texts = { 'minutes.mode_quick': 'Quick note', 'minutes.mode_meeting': 'Meeting', 'minutes.archive_notes_heading': 'Notes' };

function manifest(overrides: Partial<SessionManifest> = {}): SessionManifest {
  return {
    id: 's1',
    mode: 'quick',
    startedAt: started,
    elapsedSec: 95.6,
    segments: [
      { file: 'seg-000.wav', seconds: 30, samples: 2 },
      { file: 'seg-001.wav', seconds: 30, samples: 1 },
    ],
    notes: [{ text: 'check budget', atSec: 75 }],
    closed: true,
    ...overrides,
  };
}

/** In-memory files and a transcriber answering `answers` in call order. */
function env(options: { vault?: string | null; installed?: string[]; active?: string | null; answers?: (string | Error)[]; cleanupFails?: boolean } = {}) {
  const files = new Map<string, Uint8Array | string>([
    ['/data/MinutesSessions/s1/seg-000.wav', encodeWav16k(Float32Array.from([0.5, -0.5]))],
    ['/data/MinutesSessions/s1/seg-001.wav', encodeWav16k(Float32Array.from([1]))],
  ]);
  const calls: { audioPath: string; modelsDir: string; tier: string }[] = [];
  const answers = [...(options.answers ?? ['Hello.', 'World.'])];
  const value: MinutesEnv = {
    files: {
      readBytes: async (path) => {
        const bytes = files.get(path);
        if (!(bytes instanceof Uint8Array)) throw new Error(`missing ${path}`);
        return bytes;
      },
      writeBytes: async (path, bytes) => void files.set(path, bytes),
      mkdir: async () => undefined,
      writeText: async (path, text) => void files.set(path, text),
      removeDir: async (path) => {
        if (options.cleanupFails) throw new Error('busy');
        for (const key of [...files.keys()]) if (key.startsWith(`${path}/`)) files.delete(key);
      },
    },
    models: {
      installedIds: () => options.installed ?? ['whisper-small'],
      activeId: () => options.active ?? null,
      needsPrepare: () => false,
    },
    vaultPath: () => (options.vault === undefined ? '/vault' : options.vault),
    appDataRoot: async () => '/data/',
    transcribe: async (args) => {
      calls.push(args);
      const next = answers.shift() ?? '';
      if (next instanceof Error) throw next;
      return { text: next };
    },
    text: (key) => texts[key],
  };
  return { env: value, files, calls };
}

const dir = '/data/MinutesSessions/s1';

describe('archiving', () => {
  it('joins the segments into Minutes/<title>.wav in the vault', async () => {
    const f = env();
    await expect(archiveAudio(dir, manifest(), f.env)).resolves.toBe('Minutes/Quick note 20261214-091502.wav');
    const wav = f.files.get('/vault/Minutes/Quick note 20261214-091502.wav') as Uint8Array;
    expect(wav.length).toBe(44 + 6);
  });

  it.each([
    { name: 'no vault', setup: () => env({ vault: null }), m: manifest(), error: 'minutes.err_no_vault' },
    { name: 'no segments', setup: () => env(), m: manifest({ segments: [] }), error: 'minutes.err_empty_session' },
    {
      name: 'a two-channel segment',
      setup: () => {
        const f = env();
        const stereo = encodeWav16k(Float32Array.from([0, 0]));
        new DataView(stereo.buffer).setUint16(22, 2, true);
        f.files.set(`${dir}/seg-001.wav`, stereo);
        return f;
      },
      m: manifest(),
      error: 'minutes.err_bad_segment',
    },
  ])('fails with $error for $name', async ({ setup, m, error }) => {
    await expect(archiveAudio(dir, m, setup().env)).rejects.toThrow(error);
  });
});

describe('transcribing', () => {
  it('calls the core per segment in order with the models folder and tier, reporting progress', async () => {
    const f = env({ installed: ['whisper-small', 'whisper-large-v3-turbo'] });
    const progress: TranscribeProgress[] = [];
    await expect(transcribeSession(dir, manifest(), (p) => progress.push(p), f.env)).resolves.toBe('Hello.\n\nWorld.');
    expect(f.calls).toEqual([
      { audioPath: `${dir}/seg-000.wav`, modelsDir: '/data/Models', tier: 'large_v3_turbo' },
      { audioPath: `${dir}/seg-001.wav`, modelsDir: '/data/Models', tier: 'large_v3_turbo' },
    ]);
    expect(progress).toEqual([
      { pct: 50, segDone: 1, segTotal: 2 },
      { pct: 100, segDone: 2, segTotal: 2 },
    ]);
  });

  it.each([
    { name: 'an empty second transcript', answers: ['Hello.', ''], result: 'Hello.' },
    { name: 'two transcripts', answers: [' A ', 'B'], result: 'A\n\nB' },
    { name: 'no speech at all', answers: [' ', ''], error: 'minutes.err_empty_transcript' },
    { name: 'a failing call', answers: [new Error('asr: 音频文件不存在: /x.wav'), 'B'], error: 'asr: 音频文件不存在: /x.wav' },
  ])('$name', async ({ answers, result, error }) => {
    const run = transcribeSession(dir, manifest(), () => undefined, env({ answers }).env);
    if (error) await expect(run).rejects.toThrow(error);
    else await expect(run).resolves.toBe(result);
  });

  it('stops at the first failing call', async () => {
    const f = env({ answers: [new Error('asr: boom'), 'B'] });
    await expect(transcribeSession(dir, manifest(), () => undefined, f.env)).rejects.toThrow('asr: boom');
    expect(f.calls).toHaveLength(1);
  });

  it.each([
    { name: 'no installed model', installed: [], active: null, error: 'minutes.err_no_model' },
    { name: 'only an unknown model', installed: ['whisper-tiny'], active: 'whisper-tiny', error: 'minutes.err_no_model' },
  ])('fails for $name', async ({ installed, active, error }) => {
    await expect(transcribeSession(dir, manifest(), () => undefined, env({ installed, active }).env)).rejects.toThrow(error);
  });

  it('fails for a model that still needs preparing', async () => {
    const f = env();
    f.env.models.needsPrepare = () => true;
    await expect(transcribeSession(dir, manifest(), () => undefined, f.env)).rejects.toThrow('minutes.err_needs_prepare');
  });

  it('fails for a session without segments before choosing a model', async () => {
    const f = env({ installed: [] });
    await expect(transcribeSession(dir, manifest({ segments: [] }), () => undefined, f.env)).rejects.toThrow('minutes.err_empty_session');
  });
});

describe('sealing', () => {
  it('writes the note beside the archive and then removes the session folder', async () => {
    const f = env();
    const path = await sealSession(dir, manifest(), 'Hello.', 'Minutes/Quick note 20261214-091502.wav', f.env);
    expect(path).toBe('/vault/Minutes/Quick note 20261214-091502.md');
    const note = f.files.get(path) as string;
    expect(note).toContain('"quor:minutes_duration_sec": 96\n');
    expect(note).toContain('"quor:original_file": "Minutes/Quick note 20261214-091502.wav"\n');
    expect(note).toContain('---\n\n## Quick note\n\nHello.\n');
    expect(note).toContain('- ▶ 01:15 — check budget\n');
    expect([...f.files.keys()].filter((k) => k.startsWith(dir))).toEqual([]);
  });

  it('keeps the note when the session folder cannot be removed', async () => {
    const f = env({ cleanupFails: true });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const path = await sealSession(dir, manifest({ mode: 'meeting' }), 'x', null, f.env);
    expect(path).toBe('/vault/Minutes/Meeting 20261214-091502.md');
    expect(f.files.get(path)).not.toContain('quor:original_file');
    expect(logged).toHaveBeenCalledWith('[Minutes] session dir cleanup failed (archive intact):', expect.any(Error));
  });

  it('refuses without a vault and leaves the session folder', async () => {
    const f = env({ vault: '' });
    await expect(sealSession(dir, manifest(), 'x', null, f.env)).rejects.toThrow('minutes.err_no_vault');
    expect(f.files.has(`${dir}/seg-000.wav`)).toBe(true);
  });
});

describe('error keys', () => {
  it.each([
    { message: 'minutes.err_no_model', key: 'minutes.err_no_model' },
    { message: 'asr: 音频文件不存在: /nope.wav', key: null },
    { message: 'minutes.err_unknown', key: null },
  ])('$message → $key', ({ message, key }) => {
    expect(minutesErrorKey(message)).toBe(key);
  });
});
