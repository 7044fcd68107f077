// Where the float sits: above the selection (or the cursor line), else in the upper middle of
// the window, and never closer than `FLOAT_MARGIN` to the window's edges.

export const FLOAT_MARGIN = 8;

export interface Box {
  readonly left: number;
  readonly top: number;
  readonly bottom: number;
}

export interface Size {
  readonly width: number;
  readonly height: number;
}

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, Math.max(low, high)));
}

export function placeFloat(anchor: Box | null, float: Size, window: Size): { left: number; top: number } {
  const maxLeft = window.width - float.width - FLOAT_MARGIN;
  const maxTop = window.height - float.height - FLOAT_MARGIN;
  if (anchor === null) {
    return { left: clamp((window.width - float.width) / 2, FLOAT_MARGIN, maxLeft), top: clamp(window.height * 0.2, FLOAT_MARGIN, maxTop) };
  }
  const above = anchor.top - float.height - FLOAT_MARGIN;
  // No room above the anchor: below it instead.
  const top = above >= FLOAT_MARGIN ? above : anchor.bottom + FLOAT_MARGIN;
  return { left: clamp(anchor.left, FLOAT_MARGIN, maxLeft), top: clamp(top, FLOAT_MARGIN, maxTop) };
}
