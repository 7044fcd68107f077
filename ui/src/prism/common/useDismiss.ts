// Closes a menu, picker or popover on a press outside it or on Escape. The press is taken in the
// capture phase, so a click that lands on another control both closes this one and reaches it.

import { useEffect, type RefObject } from 'react';
import { useEscape } from './useEscape';

export function useDismiss(ref: RefObject<HTMLElement | null>, open: boolean, onClose: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      const element = ref.current;
      if (element && event.target instanceof Node && element.contains(event.target)) return;
      onClose();
    };
    window.addEventListener('pointerdown', onPointer, true);
    return () => window.removeEventListener('pointerdown', onPointer, true);
  }, [ref, open, onClose]);
  useEscape(onClose, open);
}
