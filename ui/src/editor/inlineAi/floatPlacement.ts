// Where the float sits. It must leave the selection readable and the line above it too (a heading
// over the selected paragraph is what tells the reader where they are): below the selection when
// the float fits there, else above that line, else beside both, else below, clamped. It stays
// within the editor's visible area (so the tabs, the header and the formatting bar stay usable)
// and never closer than `FLOAT_MARGIN` to the window's edges.

export const FLOAT_MARGIN = 8;

export interface Rect {
  readonly left: number;
  readonly top: number;
  readonly right: number;
  readonly bottom: number;
}

export interface Size {
  readonly width: number;
  readonly height: number;
}

export interface FloatAnchor {
  /** Where the float lines up horizontally: the start of the selection (or the cursor). */
  readonly x: number;
  /** What must stay visible: the selection (or the cursor line) together with the line above it. */
  readonly keep: Rect;
}

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, Math.max(low, high)));
}

/** `area` narrowed by the margin and kept inside the window; an axis too small for the float takes the window's. */
function roomFor(area: Rect | null, float: Size, window: Size): Rect {
  const screen = { left: FLOAT_MARGIN, top: FLOAT_MARGIN, right: window.width - FLOAT_MARGIN, bottom: window.height - FLOAT_MARGIN };
  if (area === null) return screen;
  const left = Math.max(screen.left, area.left + FLOAT_MARGIN);
  const right = Math.min(screen.right, area.right - FLOAT_MARGIN);
  const top = Math.max(screen.top, area.top + FLOAT_MARGIN);
  const bottom = Math.min(screen.bottom, area.bottom - FLOAT_MARGIN);
  const wide = right - left >= float.width;
  const tall = bottom - top >= float.height;
  return { left: wide ? left : screen.left, right: wide ? right : screen.right, top: tall ? top : screen.top, bottom: tall ? bottom : screen.bottom };
}

export function placeFloat(anchor: FloatAnchor | null, float: Size, window: Size, area: Rect | null = null): { left: number; top: number } {
  const room = roomFor(area, float, window);
  const across = (x: number) => clamp(x, room.left, room.right - float.width);
  const down = (y: number) => clamp(y, room.top, room.bottom - float.height);
  if (anchor === null) {
    return { left: across(room.left + (room.right - room.left - float.width) / 2), top: down(room.top + (room.bottom - room.top) * 0.2) };
  }
  const { keep } = anchor;
  const below = keep.bottom + FLOAT_MARGIN;
  if (below >= room.top && below + float.height <= room.bottom) return { left: across(anchor.x), top: below };
  const above = keep.top - FLOAT_MARGIN - float.height;
  if (above >= room.top && above + float.height <= room.bottom) return { left: across(anchor.x), top: above };
  const right = keep.right + FLOAT_MARGIN;
  if (right + float.width <= room.right) return { left: right, top: down(keep.top) };
  const left = keep.left - FLOAT_MARGIN - float.width;
  if (left >= room.left) return { left, top: down(keep.top) };
  return { left: across(anchor.x), top: down(below) };
}
