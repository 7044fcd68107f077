import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type FirstScreen = typeof import('./firstScreen');

// The module keeps its state for the page's life, so each case gets a fresh copy and its own
// frames, run by hand.
let frames: FrameRequestCallback[] = [];
let module: FirstScreen;

function runFrame(): void {
  const due = frames;
  frames = [];
  for (const callback of due) callback(0);
}

beforeEach(async () => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
  vi.resetModules();
  module = await import('./firstScreen');
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('the first screen', () => {
  it('lets waiting work run only after two frames past the mark, and only once', () => {
    const run = vi.fn();
    module.afterFirstScreen(run);
    module.markFirstScreenShown();
    module.markFirstScreenShown();
    runFrame();
    expect(run).not.toHaveBeenCalled();
    expect(module.isFirstScreenShown()).toBe(false);
    runFrame();
    expect(run).toHaveBeenCalledOnce();
    expect(module.isFirstScreenShown()).toBe(true);
    runFrame();
    expect(frames).toEqual([]);
    expect(run).toHaveBeenCalledOnce();
  });

  it('drops work cancelled before the screen is shown and runs later work at once', () => {
    const cancelled = vi.fn();
    const kept = vi.fn();
    const cancel = module.afterFirstScreen(cancelled);
    module.afterFirstScreen(kept);
    cancel();
    module.markFirstScreenShown();
    runFrame();
    runFrame();
    expect(cancelled).not.toHaveBeenCalled();
    expect(kept).toHaveBeenCalledOnce();
    const late = vi.fn();
    module.afterFirstScreen(late);
    expect(late).toHaveBeenCalledOnce();
  });

  it('runs work in the order it was asked for', () => {
    const order: string[] = [];
    module.afterFirstScreen(() => order.push('release'));
    module.afterFirstScreen(() => order.push('acquire'));
    module.markFirstScreenShown();
    runFrame();
    runFrame();
    expect(order).toEqual(['release', 'acquire']);
  });
});

describe('waiting for an idle page', () => {
  it('resolves only after the first screen is shown and the page then had an idle moment', async () => {
    const idle: (() => void)[] = [];
    vi.stubGlobal('requestIdleCallback', (callback: () => void, options: { timeout: number }) => {
      expect(options.timeout).toBeGreaterThan(0);
      return idle.push(callback);
    });
    let resolved = false;
    void module.whenPageIdle().then(() => (resolved = true));
    await Promise.resolve();
    expect(idle).toEqual([]);
    module.markFirstScreenShown();
    runFrame();
    runFrame();
    await Promise.resolve();
    expect(resolved).toBe(false);
    idle.shift()!();
    await new Promise((done) => setTimeout(done, 0));
    expect(resolved).toBe(true);
  });
});
