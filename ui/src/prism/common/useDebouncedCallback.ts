// A callback that runs `ms` after its last call, and at once when flushed (a field losing focus);
// a call still pending when the component goes away runs then.

import { useCallback, useEffect, useRef } from 'react';

export function useDebouncedCallback<A>(run: (arg: A) => void, ms: number): { call: (arg: A) => void; flush: () => void } {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pending = useRef<{ arg: A } | null>(null);
  const latest = useRef(run);
  latest.current = run;
  const flush = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    const next = pending.current;
    pending.current = null;
    if (next) latest.current(next.arg);
  }, []);
  const call = useCallback(
    (arg: A) => {
      pending.current = { arg };
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(flush, ms);
    },
    [flush, ms],
  );
  useEffect(() => flush, [flush]);
  return { call, flush };
}
