import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DocumentSaver, type DocumentFiles, type SaveOutcome } from './documentSaver';

function memoryDisk(initial: Record<string, string>) {
  const disk = new Map(Object.entries(initial));
  const writes: string[] = [];
  let failWrites = false;
  const files: DocumentFiles = {
    readText: async (path) => disk.get(path) ?? null,
    writeText: async (path, text) => {
      if (failWrites) throw new Error('read-only');
      writes.push(path);
      disk.set(path, text);
    },
    conflictCopyPath: async (path) => path.replace(/\.md$/, ' (conflicted copy).md'),
  };
  return { disk, writes, files, setFailing: (fail: boolean) => (failWrites = fail) };
}

describe('auto-save', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('writes once after a pause, nothing while typing continues', async () => {
    const { disk, writes, files } = memoryDisk({ '/v/a.md': 'old' });
    const saver = new DocumentSaver(files, '/v/a.md', 'old', () => {});
    for (const text of ['o', 'ol', 'old!']) {
      saver.schedule(text);
      await vi.advanceTimersByTimeAsync(900);
    }
    expect(writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    await saver.flush();
    expect(writes).toEqual(['/v/a.md']);
    expect(disk.get('/v/a.md')).toBe('old!');
  });

  it('flushes a pending save instead of dropping it', async () => {
    const { disk, files } = memoryDisk({ '/v/a.md': 'old' });
    const saver = new DocumentSaver(files, '/v/a.md', 'old', () => {});
    saver.schedule('typed just before closing');
    await saver.flush();
    expect(disk.get('/v/a.md')).toBe('typed just before closing');
    expect(saver.hasPending).toBe(false);
  });

  it('keeps both texts when the file changed behind the editor', async () => {
    const { disk, files } = memoryDisk({ '/v/a.md': 'loaded' });
    const outcomes: SaveOutcome[] = [];
    const saver = new DocumentSaver(files, '/v/a.md', 'loaded', (o) => outcomes.push(o));
    disk.set('/v/a.md', 'written by the assistant');
    saver.schedule('user text');
    await saver.flush();
    expect(disk.get('/v/a.md')).toBe('written by the assistant');
    expect(disk.get('/v/a (conflicted copy).md')).toBe('user text');
    expect(outcomes.at(-1)).toMatchObject({ kind: 'kept_both', copyPath: '/v/a (conflicted copy).md' });
    saver.schedule('user text 2');
    await saver.flush();
    expect(disk.get('/v/a (conflicted copy).md')).toBe('user text 2');
    expect(disk.get('/v/a.md')).toBe('written by the assistant');
  });

  it('recreates a file deleted meanwhile and keeps the text pending after a failed write', async () => {
    const { disk, files, setFailing } = memoryDisk({});
    const outcomes: SaveOutcome[] = [];
    const saver = new DocumentSaver(files, '/v/gone.md', 'x', (o) => outcomes.push(o));
    setFailing(true);
    saver.schedule('keep me');
    await saver.flush();
    expect(outcomes.at(-1)?.kind).toBe('failed');
    expect(saver.hasPending).toBe(true);
    setFailing(false);
    await saver.flush();
    expect(disk.get('/v/gone.md')).toBe('keep me');
  });
});
