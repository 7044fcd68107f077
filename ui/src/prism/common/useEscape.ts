// Escape for the innermost open thing: taken in the capture phase and kept from the page, so a
// dialog, menu or list closes alone and nothing behind it reacts too.

import { useEffect } from 'react';

export function useEscape(onEscape: () => void, enabled = true): void {
  useEffect(() => {
    if (!enabled) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.isComposing) return;
      event.preventDefault();
      event.stopPropagation();
      onEscape();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onEscape, enabled]);
}
