// Splitter arithmetic and the drag of one splitter, kept apart from the component so that the
// width rules, the once-per-frame preview and the single ending can be tested without a page.
//
// A drag: start (press) → move* (preview at most once per frame, latest width wins) → end
// (release, cancel, lost capture or lost focus; only the first ending counts). Keys preview and
// commit at once.

export type PanelSide = 'left' | 'right';

export interface PanelWidthInput {
  readonly side: PanelSide;
  readonly startWidth: number;
  readonly startClientX: number;
  readonly clientX: number;
  readonly minWidth: number;
  readonly maxWidth: number;
}

export function clampWidth(width: number, minWidth: number, maxWidth: number): number {
  return Math.min(maxWidth, Math.max(minWidth, width));
}

/** A left panel grows as the pointer moves right, a right panel as it moves left. */
export function resolveWorkspacePanelWidth(input: PanelWidthInput): number {
  const delta = input.clientX - input.startClientX;
  const width = input.side === 'left' ? input.startWidth + delta : input.startWidth - delta;
  return clampWidth(width, input.minWidth, input.maxWidth);
}

export const key_step_px = 8;
export const key_step_shift_px = 32;

/** The width a key gives, or null for a key the splitter does not handle. */
export function widthForKey(key: string, shift: boolean, side: PanelSide, currentWidth: number, minWidth: number, maxWidth: number): number | null {
  const step = shift ? key_step_shift_px : key_step_px;
  // The arrow names the direction the edge moves: right widens a left panel, narrows a right one.
  const grow = side === 'left' ? 1 : -1;
  switch (key) {
    case 'ArrowRight':
      return clampWidth(currentWidth + grow * step, minWidth, maxWidth);
    case 'ArrowLeft':
      return clampWidth(currentWidth - grow * step, minWidth, maxWidth);
    case 'Home':
      return minWidth;
    case 'End':
      return maxWidth;
    default:
      return null;
  }
}

export interface PanelDragCallbacks {
  onResizePreview(width: number): void;
  onResizeCommit(width: number): void;
  onResizeEnd?(): void;
}

export interface FrameScheduler {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

/** One drag from press to its single ending. */
export class PanelDrag {
  private pendingFrame: number | null = null;
  private latestWidth: number;
  private ended = false;

  constructor(
    private readonly geometry: Omit<PanelWidthInput, 'clientX'>,
    private readonly callbacks: PanelDragCallbacks,
    private readonly frames: FrameScheduler,
  ) {
    this.latestWidth = geometry.startWidth;
  }

  get isEnded(): boolean {
    return this.ended;
  }

  move(clientX: number): void {
    if (this.ended) return;
    this.latestWidth = resolveWorkspacePanelWidth({ ...this.geometry, clientX });
    if (this.pendingFrame !== null) return;
    this.pendingFrame = this.frames.request(() => {
      this.pendingFrame = null;
      this.callbacks.onResizePreview(this.latestWidth);
    });
  }

  /** Flushes a pending preview, then commits the final width. Later calls do nothing. */
  end(): void {
    if (this.ended) return;
    this.ended = true;
    if (this.pendingFrame !== null) {
      this.frames.cancel(this.pendingFrame);
      this.pendingFrame = null;
      this.callbacks.onResizePreview(this.latestWidth);
    }
    this.callbacks.onResizeCommit(this.latestWidth);
    this.callbacks.onResizeEnd?.();
  }
}
