// A file or folder moved or renamed, by whatever road (drag, menu, Move to…, the tab strip, the
// assistant's tools, the watcher). The open documents hear of it before the store changes: an
// editor retargets its pending save while its pane still shows the old path, so the save that
// closing that pane flushes cannot recreate the old file.

import { useAppStore } from './appStore';
import { pathMoved } from './tabRules';

/** Window event of `announcePathMoved`; its detail is {from, to}. */
export const path_moved_event = 'quorvantis:path-moved';

export interface PathMovedDetail {
  readonly from: string;
  readonly to: string;
}

export function announcePathMoved(from: string, to: string): void {
  if (typeof window !== 'undefined') {
    window.dispatchEvent(new CustomEvent<PathMovedDetail>(path_moved_event, { detail: { from, to } }));
  }
  useAppStore.getState().movePath(from, to);
}

/**
 * Whether moving `from` to `to` would change what this window holds (a tab, the open file, its
 * history, a selection, a scroll position): when it would not, announcing the move changes
 * nothing here.
 */
export function touchesHeldPath(from: string, to: string): boolean {
  return pathMoved(useAppStore.getState(), from, to) !== null;
}
