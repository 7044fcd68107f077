import { describe, expect, it } from 'vitest';
import { SegmentWriter, newSessionId, parseManifest, segmentFileName } from './manifest';

const valid = { id: 's1', mode: 'quick', startedAt: 5, elapsedSec: 1.5, segments: [], notes: [], closed: false };

describe('reading a manifest', () => {
  it.each([
    { name: 'unreadable JSON', text: '{', ok: false },
    { name: 'an array', text: '[]', ok: false },
    { name: 'a numeric id', text: JSON.stringify({ ...valid, id: 3 }), ok: false },
    { name: 'mode "interview"', text: JSON.stringify({ ...valid, mode: 'interview' }), ok: false },
    { name: 'segments not a list', text: JSON.stringify({ ...valid, segments: {} }), ok: false },
    { name: 'notes missing', text: JSON.stringify({ ...valid, notes: undefined }), ok: false },
    { name: 'a whole manifest', text: JSON.stringify(valid), ok: true },
    { name: 'meeting mode', text: JSON.stringify({ ...valid, mode: 'meeting' }), ok: true },
  ])('$name → valid: $ok', ({ text, ok }) => {
    expect(parseManifest(text) !== null).toBe(ok);
  });

  it('fills missing times with 0, drops mistyped entries and trusts only a true `closed`', () => {
    const parsed = parseManifest(
      JSON.stringify({
        id: 's1',
        mode: 'meeting',
        closed: 'true',
        segments: [{ file: 'seg-000.wav', seconds: 30, samples: 480000 }, { file: 1, seconds: 1, samples: 1 }, null],
        notes: [
          { text: 'a', atSec: 3 },
          { text: 'b', atSec: 'x' },
          { text: 'c', atSec: 1.5 },
        ],
        decisions: [{ id: 'd' }],
      }),
    );
    expect(parsed).toEqual({
      id: 's1',
      mode: 'meeting',
      startedAt: 0,
      elapsedSec: 0,
      segments: [{ file: 'seg-000.wav', seconds: 30, samples: 480000 }],
      notes: [{ text: 'a', atSec: 3 }],
      closed: false,
      decisions: [{ id: 'd' }],
    });
  });
});

describe('segment numbering', () => {
  it.each([
    { index: 0, name: 'seg-000.wav' },
    { index: 42, name: 'seg-042.wav' },
    { index: 1234, name: 'seg-1234.wav' },
  ])('$index → $name', ({ index, name }) => {
    expect(segmentFileName(index)).toBe(name);
  });

  it('gives overlapping flushes distinct consecutive names and writes them in flush order', async () => {
    const writer = new SegmentWriter();
    const written: string[] = [];
    let releaseFirst!: () => void;
    const firstHeld = new Promise<void>((resolve) => (releaseFirst = resolve));
    const first = writer.enqueue(async (file) => {
      await firstHeld;
      written.push(file);
    });
    // Requested while the first is still writing, as when stop follows a 30-second flush at once.
    const second = writer.enqueue(async (file) => {
      written.push(file);
    });
    releaseFirst();
    await Promise.all([first, second, writer.drain()]);
    expect(written).toEqual(['seg-000.wav', 'seg-001.wav']);
  });

  it('continues after existing segments when a session resumes', async () => {
    const writer = new SegmentWriter(2);
    const names: string[] = [];
    await writer.enqueue(async (file) => void names.push(file));
    expect(names).toEqual(['seg-002.wav']);
  });

  it('stops at the first failed write and reports it when drained', async () => {
    const writer = new SegmentWriter();
    const names: string[] = [];
    void writer.enqueue(() => Promise.reject(new Error('disk full'))).catch(() => undefined);
    void writer.enqueue(async (file) => void names.push(file)).catch(() => undefined);
    await expect(writer.drain()).rejects.toThrow('disk full');
    expect(names).toEqual([]);
  });
});

describe('session ids', () => {
  it('joins base-36 milliseconds and five base-36 characters', () => {
    expect(newSessionId(36 ** 3, () => 0.999)).toBe('1000-zzzzz');
    expect(newSessionId(1_700_000_000_000)).toMatch(/^[0-9a-z]+-[0-9a-z]{5}$/);
  });
});
