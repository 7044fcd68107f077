import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { crystalRow } from '../crystalTestRows';
import { TopoCanvas, type TopoLayout } from './topoCanvas';
import { visibleGraph } from './topoLayout';
import { buildTopoModel, type TopoNode } from './topoModel';

// A canvas element as far as the view uses it: its rest mark, its listeners and its box. There
// is no drawing context, so only the bodies' motion and the presses are exercised.
function fakeCanvas(context: unknown = null) {
  const listeners = new Map<string, (event: unknown) => void>();
  const element = {
    dataset: {} as Record<string, string | undefined>,
    width: 0,
    height: 0,
    style: {} as Record<string, string>,
    addEventListener: (name: string, listener: (event: unknown) => void) => listeners.set(name, listener),
    removeEventListener: (name: string) => listeners.delete(name),
    getContext: () => context,
    getBoundingClientRect: () => ({ left: 0, top: 0 }),
  };
  const press = (x: number, y: number) => listeners.get('pointerdown')!({ clientX: x, clientY: y, pointerType: 'mouse', pointerId: 1 });
  return { element, press };
}

// Two concepts: "harbour" (three crystals) takes the centre, "tide" the first ring.
const model = buildTopoModel([
  crystalRow({ file_path: '/v/a.md', connections: ['harbour', 'tide'] }),
  crystalRow({ file_path: '/v/b.md', connections: ['harbour', 'tide'] }),
  crystalRow({ file_path: '/v/c.md', connections: ['harbour'] }),
]);
const layout: TopoLayout = (width, height) => visibleGraph(model, null, width, height);

let frames: (() => void)[] = [];
/** Runs animation frames until none is asked for (the graph came to rest). */
const settle = () => {
  for (let frame = 0; frames.length > 0 && frame < 10_000; frame += 1) frames.shift()!();
};

beforeEach(() => {
  frames = [];
  vi.stubGlobal('window', { devicePixelRatio: 1 });
  vi.stubGlobal('requestAnimationFrame', (callback: () => void) => frames.push(callback));
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
  vi.stubGlobal('getComputedStyle', () => ({ getPropertyValue: () => '' }));
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('the topology canvas after its rest mark', () => {
  function rested(width: number, height: number) {
    const { element, press } = fakeCanvas();
    const selected: (TopoNode | null)[] = [];
    const view = new TopoCanvas(element as unknown as HTMLCanvasElement, { onSelect: (node) => selected.push(node), onOpen: () => undefined });
    view.resize(width, height);
    view.show(layout, null);
    settle();
    expect(element.dataset.resting).toBe('true');
    return { view, element, press, selected };
  }

  it.each([
    ['the same size again', 800, 600, 800, 600],
    ['a side panel taking width', 800, 600, 520, 600],
    ['a header wrapping onto a second line', 800, 600, 800, 560],
  ])('a press at the centre after %s selects the centre concept', (_name, width, height, nextWidth, nextHeight) => {
    const { view, element, press, selected } = rested(width, height);
    view.resize(nextWidth, nextHeight);
    // Whenever the mark is up, a press where it means lands on what it sees.
    if (element.dataset.resting !== 'true') settle();
    expect(element.dataset.resting).toBe('true');
    press(nextWidth / 2, nextHeight / 2);
    expect(selected.map((node) => node?.id ?? null)).toEqual(['harbour']);
  });

  it('drops the mark while the next model is read, and sets it again only once that one is shown', () => {
    const { view, element, press, selected } = rested(800, 600);
    view.show(null, null);
    settle();
    expect(element.dataset.resting).toBeUndefined();
    press(400, 300);
    expect(selected).toEqual([null]);
    view.show(layout, null);
    settle();
    expect(element.dataset.resting).toBe('true');
  });

  it('is not set before the canvas has a size', () => {
    const { element } = fakeCanvas();
    const view = new TopoCanvas(element as unknown as HTMLCanvasElement, { onSelect: () => undefined, onOpen: () => undefined });
    view.show(layout, null);
    settle();
    expect(element.dataset.resting).toBeUndefined();
  });
});

// A drawing context that notes the circles it is asked for and ignores everything else.
function recordingContext() {
  const circles: { x: number; y: number }[] = [];
  const context = new Proxy({} as Record<string | symbol, unknown>, {
    get: (target, key) => (key in target ? target[key] : key === 'arc' ? (x: number, y: number) => circles.push({ x, y }) : () => undefined),
    set: (target, key, value) => {
      target[key] = value;
      return true;
    },
  });
  return { context, circles };
}

describe('the topology canvas drawing', () => {
  it('draws every body where it starts as the graph is shown, before any frame has run', () => {
    const { context, circles } = recordingContext();
    const { element } = fakeCanvas(context);
    const view = new TopoCanvas(element as unknown as HTMLCanvasElement, { onSelect: () => undefined, onOpen: () => undefined });
    view.resize(800, 600);
    circles.length = 0;
    view.show(layout, null);
    const anchors = visibleGraph(model, null, 800, 600).nodes.map((entry) => entry.anchor);
    expect(element.dataset.drawn).toBe(String(anchors.length));
    expect(circles).toEqual(anchors);
    expect(frames.length).toBe(1);
  });
});

describe('the topology canvas out of sight', () => {
  // Frames that can be cancelled, the page's visibility and the canvas's intersection, all by hand.
  let queued: Map<number, () => void>;
  let lastId: number;
  let intersect: (isIntersecting: boolean) => void;
  let pageListeners: Map<string, () => void>;
  const page = { visibilityState: 'visible' as DocumentVisibilityState };

  beforeEach(() => {
    queued = new Map();
    lastId = 0;
    pageListeners = new Map();
    page.visibilityState = 'visible';
    vi.stubGlobal('requestAnimationFrame', (callback: () => void) => {
      queued.set(++lastId, callback);
      return lastId;
    });
    vi.stubGlobal('cancelAnimationFrame', (id: number) => queued.delete(id));
    vi.stubGlobal('document', {
      get visibilityState() {
        return page.visibilityState;
      },
      addEventListener: (name: string, listener: () => void) => pageListeners.set(name, listener),
      removeEventListener: (name: string) => pageListeners.delete(name),
    });
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(callback: (changes: { isIntersecting: boolean }[]) => void) {
          intersect = (isIntersecting) => callback([{ isIntersecting }]);
        }
        observe() {}
        disconnect() {}
      },
    );
  });

  /** Runs up to `count` frames (all of them by default); answers how many ran. */
  const runFrames = (count = 10_000) => {
    let ran = 0;
    while (ran < count && queued.size > 0) {
      const [id, callback] = queued.entries().next().value!;
      queued.delete(id);
      callback();
      ran += 1;
    }
    return ran;
  };

  function started() {
    const { context, circles } = recordingContext();
    const { element } = fakeCanvas(context);
    const view = new TopoCanvas(element as unknown as HTMLCanvasElement, { onSelect: () => undefined, onOpen: () => undefined });
    view.resize(800, 600);
    // With a focus the crystals join their concept and the bodies have a while to settle.
    view.show((width, height) => visibleGraph(model, { kind: 'concept', id: 'harbour' }, width, height), 'harbour');
    return { view, element, lastFrame: () => circles.slice(-visibleGraph(model, { kind: 'concept', id: 'harbour' }, 800, 600).nodes.length) };
  }

  it.each([
    ['scrolled out of view', () => intersect(false), () => intersect(true)],
    [
      'the page hidden',
      () => {
        page.visibilityState = 'hidden';
        pageListeners.get('visibilitychange')!();
      },
      () => {
        page.visibilityState = 'visible';
        pageListeners.get('visibilitychange')!();
      },
    ],
    ['a hidden ancestor taking its size', (view: TopoCanvas) => view.resize(0, 0), (view: TopoCanvas) => view.resize(800, 600)],
  ])('%s: no frame runs, and once back the graph comes to rest where it would have', (_name, hide, show) => {
    const steady = started();
    const frames = runFrames();
    expect(steady.element.dataset.resting).toBe('true');
    const rest = steady.lastFrame();

    const paused = started();
    expect(runFrames(5)).toBe(5);
    hide(paused.view);
    expect(runFrames()).toBe(0);
    expect(paused.element.dataset.resting).toBeUndefined();
    show(paused.view);
    expect(runFrames()).toBe(frames - 5);
    expect(paused.element.dataset.resting).toBe('true');
    expect(paused.lastFrame()).toEqual(rest);
  });
});
