// Registers a drop zone for the lifetime of its view. The callbacks are read through a ref, so
// a re-render with new closures does not re-register the zone (and lose its place among equals).

import { useEffect, useRef, type RefObject } from 'react';
import { pageDropRouter, type DropPosition } from './dropRouter';

export interface DropZoneOptions {
  readonly ref: RefObject<Element | null>;
  readonly priority: number;
  readonly onDrop: (paths: readonly string[], position: DropPosition) => void;
  readonly onOver?: (position: DropPosition) => void;
  readonly onLeave?: () => void;
}

export function useDropZone(options: DropZoneOptions): void {
  const latest = useRef(options);
  latest.current = options;
  const { ref, priority } = options;
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    return pageDropRouter.register({
      element,
      priority,
      onDrop: (paths, position) => latest.current.onDrop(paths, position),
      onOver: (position) => latest.current.onOver?.(position),
      onLeave: () => latest.current.onLeave?.(),
    });
  }, [ref, priority]);
}
