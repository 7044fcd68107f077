// A splitter between the workspace and a side panel. The drag and key rules live in
// panelResize.ts; this component only wires pointer, focus and key events to them.

import { useEffect, useRef, type KeyboardEvent, type PointerEvent } from 'react';
import { useT } from '../i18n';
import { PanelDrag, widthForKey, type FrameScheduler, type PanelSide } from './panelResize';

export interface ResizeHandleProps {
  readonly side: PanelSide;
  readonly currentWidth: number;
  readonly minWidth: number;
  readonly maxWidth: number;
  readonly onResizePreview: (width: number) => void;
  readonly onResizeCommit: (width: number) => void;
  readonly onResizeStart?: () => void;
  readonly onResizeEnd?: () => void;
}

const animation_frames: FrameScheduler = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};

const resizing_body_class = 'workspace-panel-resizing';

export function ResizeHandle(props: ResizeHandleProps) {
  const t = useT();
  const stopDrag = useRef<(() => void) | null>(null);

  // A handle removed mid-drag still ends its drag, so the body class and listeners never leak.
  useEffect(() => () => stopDrag.current?.(), []);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const element = event.currentTarget;
    const pointerId = event.pointerId;
    element.setPointerCapture?.(pointerId);
    document.body.classList.add(resizing_body_class);
    props.onResizeStart?.();

    const drag = new PanelDrag(
      {
        side: props.side,
        startWidth: props.currentWidth,
        startClientX: event.clientX,
        minWidth: props.minWidth,
        maxWidth: props.maxWidth,
      },
      { onResizePreview: props.onResizePreview, onResizeCommit: props.onResizeCommit, onResizeEnd: props.onResizeEnd },
      animation_frames,
    );
    const onMove = (move: globalThis.PointerEvent) => drag.move(move.clientX);
    const finish = () => {
      if (drag.isEnded) return;
      element.removeEventListener('pointermove', onMove);
      element.removeEventListener('pointerup', finish);
      element.removeEventListener('pointercancel', finish);
      element.removeEventListener('lostpointercapture', finish);
      window.removeEventListener('blur', finish);
      document.body.classList.remove(resizing_body_class);
      if (element.hasPointerCapture?.(pointerId)) element.releasePointerCapture(pointerId);
      stopDrag.current = null;
      drag.end();
    };
    element.addEventListener('pointermove', onMove);
    element.addEventListener('pointerup', finish);
    element.addEventListener('pointercancel', finish);
    element.addEventListener('lostpointercapture', finish);
    window.addEventListener('blur', finish);
    stopDrag.current = finish;
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const width = widthForKey(event.key, event.shiftKey, props.side, props.currentWidth, props.minWidth, props.maxWidth);
    if (width === null) return;
    event.preventDefault();
    props.onResizePreview(width);
    props.onResizeCommit(width);
  };

  return (
    <div
      className={`resize-handle resize-handle--${props.side}`}
      role="separator"
      aria-orientation="vertical"
      aria-label={t(props.side === 'left' ? 'app.resize_left_panel' : 'app.resize_right_panel')}
      aria-valuemin={props.minWidth}
      aria-valuemax={props.maxWidth}
      aria-valuenow={Math.round(props.currentWidth)}
      tabIndex={0}
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
    />
  );
}
