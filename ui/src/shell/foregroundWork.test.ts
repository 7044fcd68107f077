import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FOREGROUND_QUIET_MS, foregroundQuiet, holdForegroundWork, resetForegroundWorkForTests, untilForegroundQuiet } from './foregroundWork';

beforeEach(() => {
  vi.useFakeTimers();
  resetForegroundWorkForTests();
});
afterEach(() => vi.useRealTimers());

/** Whether the wait has settled after `ms` more of the fake clock. */
async function settledAfter(wait: Promise<void>, ms: number): Promise<boolean> {
  let settled = false;
  void wait.then(() => (settled = true));
  await vi.advanceTimersByTimeAsync(ms);
  return settled;
}

describe('foreground work and the passes that wait for it', () => {
  it('lets a pass go at once when nothing was ever held', async () => {
    expect(foregroundQuiet()).toBe(true);
    expect(await settledAfter(untilForegroundQuiet(), 0)).toBe(true);
  });

  it('waits for every hold, counts a repeated release once, then waits out the quiet time', async () => {
    const first = holdForegroundWork();
    const second = holdForegroundWork();
    const wait = untilForegroundQuiet();
    first();
    first();
    expect(await settledAfter(wait, 5 * FOREGROUND_QUIET_MS)).toBe(false);
    second();
    expect(await settledAfter(wait, FOREGROUND_QUIET_MS - 50)).toBe(false);
    expect(await settledAfter(wait, 100)).toBe(true);
  });

  it('a hold taken again during the quiet time keeps the pass waiting', async () => {
    holdForegroundWork()();
    const wait = untilForegroundQuiet();
    expect(await settledAfter(wait, FOREGROUND_QUIET_MS / 2)).toBe(false);
    const again = holdForegroundWork();
    expect(await settledAfter(wait, 2 * FOREGROUND_QUIET_MS)).toBe(false);
    again();
    expect(await settledAfter(wait, FOREGROUND_QUIET_MS + 100)).toBe(true);
  });

  it('ends the wait when the pass is told to stop, though the hold stays', async () => {
    holdForegroundWork();
    let stop = false;
    const wait = untilForegroundQuiet(() => stop);
    expect(await settledAfter(wait, 1000)).toBe(false);
    stop = true;
    expect(await settledAfter(wait, 150)).toBe(true);
    expect(foregroundQuiet()).toBe(false);
  });
});
