// Present mode: the open deck full screen, one slide at a time. Its keys are taken before any
// other handler and none reaches the page. Full screen is asked of the present-mode element
// (a refusal is ignored); leaving full screen by other means ends present mode, and ending
// present mode leaves full screen. The store's current slide follows the presented one, so the
// editor shows the last presented slide afterwards.

import { useEffect, useLayoutEffect, useReducer, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { usePrismStore } from '../prismStore';
import { SlideView } from '../surface/SlideView';
import { formatElapsed, initialPresentState, presentKey, type PresentState } from './presentKeys';
import { pauseEmbeddedVideos } from './videoPause';
import './present.css';

function useClock(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [on]);
  return now;
}

type Action = { key: string; count: number; now: number };

export function PresentMode({ onExit }: { onExit: () => void }) {
  const t = useT();
  const slides = usePrismStore((s) => s.presentation?.slides);
  const theme = usePrismStore((s) => s.currentTheme);
  const count = slides?.length ?? 0;
  const root = useRef<HTMLDivElement>(null);
  const exitRef = useRef(onExit);
  exitRef.current = onExit;
  const [state, dispatch] = useReducer(
    (current: PresentState, action: Action) => {
      const step = presentKey(current, action.key, action.count, action.now);
      if (step.exit) queueMicrotask(() => exitRef.current());
      return step.state;
    },
    undefined,
    () => initialPresentState(Math.min(usePrismStore.getState().currentSlideIndex, Math.max(0, count - 1)), Date.now()),
  );
  const now = useClock(state.timer);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      event.stopImmediatePropagation();
      dispatch({ key: event.key, count, now: Date.now() });
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [count]);

  useEffect(() => {
    const element = root.current;
    let entered = false;
    const onChange = () => {
      if (document.fullscreenElement) entered = true;
      else if (entered) exitRef.current();
    };
    document.addEventListener('fullscreenchange', onChange);
    element?.requestFullscreen?.().catch(() => undefined);
    return () => {
      document.removeEventListener('fullscreenchange', onChange);
      if (document.fullscreenElement) void document.exitFullscreen().catch(() => undefined);
    };
  }, []);

  useLayoutEffect(() => {
    usePrismStore.getState().setCurrentSlideIndex(state.index);
    if (root.current) pauseEmbeddedVideos(root.current);
  }, [state.index]);

  const slide = slides?.[state.index];
  return (
    <div ref={root} className="prism-present" data-testid="prism-present" role="dialog" aria-label={t('prism.present_label')}>
      {slide && !state.blackout && (
        <div className="prism-present__slide">
          <SlideView slide={slide} themeId={theme} mode="present" />
        </div>
      )}
      {state.timer && <div className="prism-present__timer">{formatElapsed(now - state.timerStart)}</div>}
      {state.typed !== '' && <div className="prism-present__typed">{state.typed}</div>}
      {state.notes && slide?.speakerNotes && <div className="prism-present__notes">{slide.speakerNotes}</div>}
      <div className="prism-present__count" data-testid="prism-present-count">
        {count === 0 ? 0 : state.index + 1} / {count}
      </div>
    </div>
  );
}
