// A slide drawn at a card's width: the 1920 x 1080 slide view scaled by a transform (the same
// HTML as the stage, never a smaller variant), shown once the card's width is measured.

import { useLayoutEffect, useRef, useState } from 'react';
import type { Slide } from '../deck/types';
import { SlideView } from '../surface/SlideView';
import { SLIDE_HEIGHT, SLIDE_WIDTH } from '../surface/themes';

export function useMeasuredWidth<T extends HTMLElement>(): [React.RefObject<T | null>, number] {
  const ref = useRef<T>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    setWidth(element.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return [ref, width];
}

export function DeckThumbnail({ slide, themeId }: { slide: Slide; themeId: string }) {
  const [box, width] = useMeasuredWidth<HTMLDivElement>();
  const scale = width / SLIDE_WIDTH;
  return (
    <div ref={box} className="prism-thumb" style={{ height: width > 0 ? SLIDE_HEIGHT * scale : undefined }}>
      {width > 0 && (
        <div className="prism-thumb__canvas" style={{ width: SLIDE_WIDTH, height: SLIDE_HEIGHT, transform: `scale(${scale})` }}>
          <SlideView slide={slide} themeId={themeId} />
        </div>
      )}
    </div>
  );
}
