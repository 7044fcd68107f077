import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VaultWatcherCore } from './VaultWatcherCore';

let batches: string[][];
let core: VaultWatcherCore;

beforeEach(() => {
  vi.useFakeTimers();
  batches = [];
  core = new VaultWatcherCore({ dispatch: (paths) => void batches.push(paths) });
});
afterEach(() => {
  core.dispose();
  vi.useRealTimers();
});

describe('VaultWatcherCore', () => {
  it('keeps a file edited every second out of the dispatch until it settles', () => {
    for (let second = 0; second < 10; second++) {
      core.notify(['/v/a.md']);
      vi.advanceTimersByTime(1000);
    }
    // Last edit at 9 s; it settles at 11.5 s and its batch leaves 5 s later.
    vi.advanceTimersByTime(1499);
    expect(batches).toEqual([]);
    vi.advanceTimersByTime(1 + 4999);
    expect(batches).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(batches).toEqual([['/v/a.md']]);
  });

  it('sends the paths that settled within one batch window together, in the order they settled', () => {
    core.notify(['/v/a.md']);
    vi.advanceTimersByTime(100);
    core.notify(['/v/b.md']);
    vi.advanceTimersByTime(100);
    core.notify(['/v/a.md', '/v/a.md']);
    vi.advanceTimersByTime(4000);
    core.notify(['/v/c.md']);
    // b settles at 2.6 s and opens the batch, a at 2.7 s, c at 6.7 s; the batch leaves at 7.6 s.
    vi.advanceTimersByTime(3399);
    expect(batches).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(batches).toEqual([['/v/b.md', '/v/a.md', '/v/c.md']]);
  });

  it('starts a new batch for a path that settles after the previous batch left', () => {
    core.notify(['/v/a.md']);
    vi.advanceTimersByTime(7500);
    expect(batches).toEqual([['/v/a.md']]);
    core.notify(['/v/a.md', '/v/b.md']);
    vi.advanceTimersByTime(7500);
    expect(batches).toEqual([['/v/a.md'], ['/v/a.md', '/v/b.md']]);
  });

  it('flush sends the pending batch at once and cancels its timer; an empty flush sends nothing', () => {
    core.flush();
    core.notify(['/v/a.md']);
    vi.advanceTimersByTime(2500);
    core.flush();
    expect(batches).toEqual([['/v/a.md']]);
    vi.advanceTimersByTime(10_000);
    expect(batches).toEqual([['/v/a.md']]);
  });

  it.each([
    [
      'throws',
      () => {
        throw new Error('index closed');
      },
    ],
    ['rejects', () => Promise.reject(new Error('index closed'))],
  ])('logs a dispatch that %s and keeps watching', async (_name, failing) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let calls = 0;
    const watcher = new VaultWatcherCore({
      debounceMs: 10,
      batchWindowMs: 20,
      dispatch: (paths) => {
        calls++;
        return calls === 1 ? failing() : void batches.push(paths);
      },
    });
    watcher.notify(['/v/a.md']);
    await vi.advanceTimersByTimeAsync(30);
    watcher.notify(['/v/b.md']);
    await vi.advanceTimersByTimeAsync(30);
    expect(batches).toEqual([['/v/b.md']]);
    expect(error).toHaveBeenCalledWith('[VaultWatcher] dispatch threw:', expect.any(Error));
    watcher.dispose();
  });

  it('dispose stops every timer, drops the batch and ignores later notifications', () => {
    core.notify(['/v/a.md']);
    vi.advanceTimersByTime(2500);
    core.notify(['/v/b.md']);
    core.dispose();
    core.notify(['/v/c.md']);
    core.flush();
    vi.advanceTimersByTime(60_000);
    expect(batches).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
