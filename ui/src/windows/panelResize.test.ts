import { describe, expect, it, vi } from 'vitest';
import { PanelDrag, resolveWorkspacePanelWidth, widthForKey, type FrameScheduler, type PanelSide } from './panelResize';

describe('resolveWorkspacePanelWidth', () => {
  it.each<[string, PanelSide, number, number, number, number, number, number]>([
    // name, side, start width, press x, pointer x, min, max, expected
    ['left dragged 500 px right from 320 stops at 720', 'left', 320, 100, 600, 180, 720, 720],
    ['left dragged right within range', 'left', 320, 100, 150, 180, 720, 370],
    ['left dragged left past the minimum', 'left', 320, 400, 0, 180, 720, 180],
    ['right dragged left widens', 'right', 480, 900, 800, 280, 1200, 580],
    ['right dragged right narrows to the minimum', 'right', 480, 900, 1400, 280, 1200, 280],
    ['right dragged far left stops at 1200', 'right', 480, 1500, 0, 280, 1200, 1200],
    ['no movement keeps the width', 'left', 320, 10, 10, 180, 720, 320],
  ])('%s', (_name, side, startWidth, startClientX, clientX, minWidth, maxWidth, expected) => {
    expect(resolveWorkspacePanelWidth({ side, startWidth, startClientX, clientX, minWidth, maxWidth })).toBe(expected);
  });
});

describe('widthForKey', () => {
  it.each<[string, boolean, PanelSide, number, number | null]>([
    ['ArrowRight', false, 'left', 320, 328],
    ['ArrowRight', true, 'left', 320, 352],
    ['ArrowLeft', false, 'left', 320, 312],
    ['ArrowRight', false, 'right', 480, 472],
    ['ArrowLeft', true, 'right', 480, 512],
    ['ArrowRight', false, 'left', 716, 720],
    ['ArrowLeft', false, 'left', 184, 180],
    ['Home', false, 'left', 320, 180],
    ['End', false, 'left', 320, 720],
    ['Enter', false, 'left', 320, null],
  ])('%s (shift %s) on a %s panel of %d → %s', (key, shift, side, width, expected) => {
    expect(widthForKey(key, shift, side, width, 180, 720)).toBe(expected);
  });
});

function manualFrames() {
  const queue = new Map<number, () => void>();
  let next = 1;
  const frames: FrameScheduler = {
    request: (callback) => {
      queue.set(next, callback);
      return next++;
    },
    cancel: (handle) => void queue.delete(handle),
  };
  const flush = () => {
    const callbacks = [...queue.values()];
    queue.clear();
    callbacks.forEach((callback) => callback());
  };
  return { frames, flush, pending: () => queue.size };
}

describe('PanelDrag', () => {
  const geometry = { side: 'left' as const, startWidth: 320, startClientX: 100, minWidth: 180, maxWidth: 720 };

  it('previews once per frame with the latest width', () => {
    const { frames, flush, pending } = manualFrames();
    const onResizePreview = vi.fn();
    const drag = new PanelDrag(geometry, { onResizePreview, onResizeCommit: vi.fn() }, frames);
    drag.move(120);
    drag.move(140);
    drag.move(160);
    expect(pending()).toBe(1);
    flush();
    expect(onResizePreview.mock.calls).toEqual([[380]]);
  });

  it('ends once: flushes the pending frame, commits the final width, then reports the end', () => {
    const { frames, pending } = manualFrames();
    const calls: string[] = [];
    const drag = new PanelDrag(
      geometry,
      {
        onResizePreview: (width) => calls.push(`preview ${width}`),
        onResizeCommit: (width) => calls.push(`commit ${width}`),
        onResizeEnd: () => calls.push('end'),
      },
      frames,
    );
    drag.move(600);
    drag.end();
    drag.end();
    drag.move(100);
    expect(calls).toEqual(['preview 720', 'commit 720', 'end']);
    expect(pending()).toBe(0);
  });

  it('a press and release without a move commits the start width', () => {
    const { frames } = manualFrames();
    const onResizeCommit = vi.fn();
    new PanelDrag(geometry, { onResizePreview: vi.fn(), onResizeCommit }, frames).end();
    expect(onResizeCommit).toHaveBeenCalledWith(320);
  });
});
