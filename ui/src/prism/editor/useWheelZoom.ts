// Ctrl or ⌘ with the wheel zooms the stage and the light table; the page's own zoom is kept out.

import { useRef, type WheelEvent } from 'react';
import { usePrismStore } from '../prismStore';
import { wheelZoom } from './stageRules';

export function useWheelZoom(): (event: WheelEvent) => void {
  const rest = useRef(0);
  return (event) => {
    if (!event.ctrlKey && !event.metaKey) return;
    event.preventDefault();
    const { rest: left, step } = wheelZoom(rest.current, event.deltaY);
    rest.current = left;
    if (step !== 0) usePrismStore.getState().setStageZoom(usePrismStore.getState().stageZoom + step);
  };
}
