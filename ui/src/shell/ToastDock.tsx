// Where toasts show. A toast must cover nothing a person may press, so the layout sets a place
// aside for them in its own flow (a dock: above the chat's composer, or at the foot of the editor
// column) and every toast goes into the highest-ranked dock on screen; with none on screen (the
// vault picker, a detached window) they stack in the lower right corner. Toasts stack one above
// the other, never over each other.

import { useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { create } from 'zustand';

interface Dock {
  readonly element: HTMLElement;
  readonly rank: number;
}

const useDocks = create<{ readonly docks: readonly Dock[] }>(() => ({ docks: [] }));

/** A place in the layout's flow for the toasts; the higher `rank` wins while it is mounted. */
export function ToastDock({ rank, className }: { rank: number; className?: string }) {
  const ref = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (element === null) return;
    const dock: Dock = { element, rank };
    useDocks.setState((s) => ({ docks: [...s.docks, dock] }));
    return () => useDocks.setState((s) => ({ docks: s.docks.filter((entry) => entry !== dock) }));
  }, [rank]);
  return <div ref={ref} className={className === undefined ? 'toast-dock' : `toast-dock ${className}`} data-testid="toast-dock" />;
}

let corner: HTMLElement | null = null;

function cornerStack(): HTMLElement {
  if (corner === null || !corner.isConnected) {
    corner = document.createElement('div');
    corner.className = 'toast-stack';
    document.body.append(corner);
  }
  return corner;
}

/** Shows `children` in the dock of the layout on screen, else in the corner stack. */
export function Toast({ children }: { children: ReactNode }) {
  const dock = useDocks((s) => s.docks.reduce<Dock | null>((best, entry) => (best === null || entry.rank > best.rank ? entry : best), null));
  return createPortal(children, dock?.element ?? cornerStack());
}
