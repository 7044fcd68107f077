// The surface every slide is drawn on: theme variables, the slide HTML, and, with `fitCanvas`,
// the 1920 x 1080 canvas scaled to the space the surface has (a caller's style may place the
// surface otherwise, as a card that lays it over itself does).

import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type HTMLAttributes } from 'react';
import { mountSlideCharts } from './slideCharts';
import './themeFonts';
import { SLIDE_HEIGHT, SLIDE_WIDTH, themeCssVars } from './themes';

export interface SlideSurfaceProps extends Omit<HTMLAttributes<HTMLDivElement>, 'dangerouslySetInnerHTML'> {
  themeId: string;
  /** Already sanitised slide HTML (renderSlideHtml's output). */
  html: string;
  fitCanvas?: boolean;
}

const max_measure_frames = 30;

function useCanvasFit(outer: React.RefObject<HTMLDivElement | null>, enabled: boolean): number {
  const [factor, setFactor] = useState(0);
  useLayoutEffect(() => {
    const element = outer.current;
    if (!enabled || !element) return;
    const measure = () => {
      const width = element.clientWidth || element.getBoundingClientRect().width;
      const height = element.clientHeight || element.getBoundingClientRect().height;
      const next = width > 0 && height > 0 ? Math.min(width / SLIDE_WIDTH, height / SLIDE_HEIGHT) : 0;
      setFactor(next);
      return next > 0;
    };
    let frames = 0;
    let frame = 0;
    const retry = () => {
      if (measure() || ++frames >= max_measure_frames) return;
      frame = requestAnimationFrame(retry);
    };
    retry();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => measure());
    observer?.observe(element);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
    };
  }, [outer, enabled]);
  return factor;
}

export function SlideSurface({ themeId, html, fitCanvas = false, style, ...rest }: SlideSurfaceProps) {
  const outer = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const factor = useCanvasFit(outer, fitCanvas);
  const surface_style = { ...themeCssVars(themeId), ...style } as CSSProperties;

  useEffect(() => {
    const root = content.current;
    if (!root) return;
    let destroy: (() => void) | null = null;
    let live = true;
    void mountSlideCharts(root).then((stop) => {
      if (live) destroy = stop;
      else stop();
    });
    return () => {
      live = false;
      destroy?.();
    };
  }, [html, themeId]);

  if (!fitCanvas) {
    return (
      <div
        ref={(node) => {
          outer.current = node;
          content.current = node;
        }}
        data-prism-surface={themeId}
        style={surface_style}
        dangerouslySetInnerHTML={{ __html: html }}
        {...rest}
      />
    );
  }
  return (
    <div ref={outer} data-prism-surface={themeId} style={{ position: 'relative', overflow: 'hidden', background: '#000', ...surface_style }} {...rest}>
      <div
        ref={content}
        style={{
          position: 'absolute',
          left: '50%',
          top: '50%',
          width: SLIDE_WIDTH,
          height: SLIDE_HEIGHT,
          transform: `translate(-50%, -50%) scale(${factor})`,
          visibility: factor === 0 ? 'hidden' : 'visible',
        }}
        dangerouslySetInnerHTML={{ __html: html }}
      />
    </div>
  );
}
