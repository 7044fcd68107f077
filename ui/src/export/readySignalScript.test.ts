import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { READY_SIGNAL_SCRIPT } from './readySignalScript';

interface FakePage {
  __quorvantis_paged_done: Promise<unknown>;
  __quorvantis_start_paged: () => void;
  __quorvantis_paged_state: { stage: string; errors: string[] };
}

/** A page with no animation frames, whose paginator lays out `pages` page boxes. */
function loadPage(options: { pages: number; preview?: () => Promise<void>; polyfill?: boolean; source?: boolean }) {
  let laidOut = 0;
  const boxes = () =>
    Array.from({ length: laidOut }, (_, index) => ({
      getBoundingClientRect: () => ({ left: 0, top: index * 841.9, width: 595.3, height: 841.9 }),
    }));
  const root = { style: {} as Record<string, string>, dataset: {} as Record<string, string> };
  const chunker = { q: {} as Record<string, unknown>, rendered: false };
  const context: Record<string, unknown> = {
    addEventListener: () => {},
    document: {
      readyState: 'complete',
      hidden: true,
      visibilityState: 'hidden',
      documentElement: { classList: { add: () => {} } },
      querySelectorAll: (selector: string) => (selector === '.pagedjs_page' ? boxes() : []),
      querySelector: (selector: string) =>
        selector === '.pagedjs_pages'
          ? root
          : selector === '.vized-document' && options.source !== false
            ? { outerHTML: '<article/>', remove: () => {} }
            : null,
    },
  };
  context.window = context;
  // The page's globals are its window and document; timers are the test's fake ones.
  new Function('window', 'document', 'requestAnimationFrame', READY_SIGNAL_SCRIPT)(context, context.document, undefined);
  if (options.polyfill !== false) {
    context.PagedPolyfill = {
      chunker,
      preview:
        options.preview ??
        (async () => {
          laidOut = options.pages;
          chunker.rendered = true;
        }),
    };
  }
  const page = context as unknown as FakePage;
  let outcome: { ok: boolean; value: unknown } | null = null;
  page.__quorvantis_paged_done.then(
    (value) => (outcome = { ok: true, value }),
    (value) => (outcome = { ok: false, value }),
  );
  return { page, root, chunker, layOut: (count: number) => (laidOut = count), outcome: () => outcome };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('print page ready signal', () => {
  it('resolves with the page rectangles after scaling to points, once', async () => {
    const { page, root, outcome } = loadPage({ pages: 2 });
    page.__quorvantis_start_paged();
    page.__quorvantis_start_paged();
    await vi.advanceTimersByTimeAsync(10000);
    expect(outcome()).toEqual({
      ok: true,
      value: {
        pageCount: 2,
        rects: [
          { x: 0, y: 0, width: 595, height: 842 },
          { x: 0, y: 841.9, width: 595, height: 842 },
        ],
        totalHeight: 1684,
      },
    });
    expect(root).toEqual({ style: { zoom: '0.75' }, dataset: { quorvantisPdfPoints: 'true' } });
    expect(page.__quorvantis_paged_state.stage).toBe('complete');
  });

  it.each([
    ['no page boxes', { pages: 0 }, 'paged_bootstrap_failed[preview_complete]: preview completed without page DOM'],
    ['no paginator', { pages: 1, polyfill: false }, 'paged_bootstrap_failed[preview]: PagedPolyfill.preview is unavailable'],
    ['no source', { pages: 1, source: false }, 'paged_bootstrap_failed[preview]: document source is missing'],
  ])('rejects with %s', async (_label, options, text) => {
    const { page, outcome } = loadPage(options);
    page.__quorvantis_start_paged();
    await vi.advanceTimersByTimeAsync(10000);
    expect(outcome()).toEqual({ ok: false, value: text });
  });

  it('a preview that never settles times out after 60 s with its diagnostics', async () => {
    const { page, outcome } = loadPage({ pages: 0, preview: () => new Promise(() => {}) });
    page.__quorvantis_start_paged();
    await vi.advanceTimersByTimeAsync(59000);
    expect(outcome()).toBeNull();
    await vi.advanceTimersByTimeAsync(2000);
    expect(outcome()).toEqual({
      ok: false,
      value: 'paged_timeout_60s (stage=preview,started=true,ready=complete,hidden=true,visibility=hidden,pages=0,polyfill=object,last_error=none)',
    });
  });

  it('the probe resolves when the paginator reports rendered before its own promise', async () => {
    const state = loadPage({ pages: 0, preview: () => new Promise(() => {}) });
    state.page.__quorvantis_start_paged();
    await vi.advanceTimersByTimeAsync(2000);
    expect(state.outcome()).toBeNull();
    state.chunker.rendered = true;
    // No page boxes yet: the probe must not settle on an empty layout.
    await vi.advanceTimersByTimeAsync(2000);
    expect(state.outcome()).toBeNull();
    state.layOut(3);
    await vi.advanceTimersByTimeAsync(2000);
    expect(state.outcome()).toMatchObject({ ok: true, value: { pageCount: 3 } });
  });
});
