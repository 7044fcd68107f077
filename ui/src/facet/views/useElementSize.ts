// The client size of an element, kept current by a resize observer; `measured` turns true at
// the first measurement, so layouts can tell an initial guess from a real size.

import { useLayoutEffect, useRef, useState } from 'react';

export function useElementSize<T extends HTMLElement>(initial: { width: number; height: number }) {
  const ref = useRef<T | null>(null);
  const [size, setSize] = useState({ ...initial, measured: false });
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => setSize({ width: element.clientWidth, height: element.clientHeight, measured: true });
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(element);
    return () => observer?.disconnect();
  }, []);
  return { ref, size };
}
