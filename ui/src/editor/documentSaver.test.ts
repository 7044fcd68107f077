import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DocumentSaver, type DocumentFiles, type SaveOutcome } from './documentSaver';

// A disk whose save compares and writes in one step, as the core's does.
function memoryDisk(initial: Record<string, string>) {
  const disk = new Map(Object.entries(initial));
  const saves: { path: string; base: string | null }[] = [];
  let failWrites = false;
  let copies = 0;
  const files: DocumentFiles = {
    saveText: async (path, text, base) => {
      if (failWrites) throw new Error('read-only');
      saves.push({ path, base });
      const onDisk = disk.get(path);
      if (onDisk !== undefined && onDisk !== text && onDisk !== base) return { kind: 'conflict' };
      disk.set(path, text);
      return { kind: 'written' };
    },
    conflictCopyPath: async (path) => path.replace(/\.md$/, copies++ === 0 ? ' (conflicted copy).md' : ` (conflicted copy ${copies}).md`),
  };
  return { disk, saves, files, setFailing: (fail: boolean) => (failWrites = fail) };
}

describe('auto-save', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('writes once after a pause, nothing while typing continues', async () => {
    const { disk, saves, files } = memoryDisk({ '/v/a.md': 'old' });
    const saver = new DocumentSaver(files, '/v/a.md', 'old', () => {});
    for (const text of ['o', 'ol', 'old!']) {
      saver.schedule(text);
      await vi.advanceTimersByTimeAsync(900);
    }
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    await saver.flush();
    expect(saves).toEqual([{ path: '/v/a.md', base: 'old' }]);
    expect(disk.get('/v/a.md')).toBe('old!');
  });

  it('binds each save to the text the previous one wrote', async () => {
    const { saves, files } = memoryDisk({ '/v/a.md': 'old' });
    const saver = new DocumentSaver(files, '/v/a.md', 'old', () => {});
    saver.schedule('one');
    await saver.flush();
    saver.schedule('two');
    await saver.flush();
    expect(saves.map((s) => s.base)).toEqual(['old', 'one']);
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

  it('never writes the copy over a file that took its name meanwhile', async () => {
    const { disk, files } = memoryDisk({ '/v/a.md': 'theirs', '/v/a (conflicted copy).md': 'another copy' });
    const outcomes: SaveOutcome[] = [];
    const saver = new DocumentSaver(files, '/v/a.md', 'loaded', (o) => outcomes.push(o));
    saver.schedule('user text');
    await saver.flush();
    expect(outcomes.at(-1)?.kind).toBe('failed');
    expect(disk.get('/v/a (conflicted copy).md')).toBe('another copy');
    // The next pause keeps the text under the next free name.
    await saver.flush();
    expect(outcomes.at(-1)).toMatchObject({ kind: 'kept_both', copyPath: '/v/a (conflicted copy 2).md' });
    expect(disk.get('/v/a (conflicted copy 2).md')).toBe('user text');
    expect(disk.get('/v/a.md')).toBe('theirs');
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
