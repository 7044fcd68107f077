// A slide joined to the store: resolves its images, applies the deck's font and header
// settings, shrinks overflowing text, and reports clicks on empty text slots to the script
// editor ("prism:slot-click").

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { resolveImageSync, resolveImageUrl } from '../assets/imageResolver';
import type { Slide } from '../deck/types';
import { usePrismStore } from '../prismStore';
import { autoshrinkSlots } from './autoshrink';
import { renderSlideHtml } from './renderSlideHtml';
import { SlideSurface } from './SlideSurface';
import { FONT_SCALE_FACTORS } from './themes';

export interface SlideViewProps {
  slide: Slide;
  themeId: string;
  mode?: 'editor' | 'present';
}

/** A reference's URL now when it is cached or not local, else once read; stale answers are dropped. */
function useResolvedImage(reference: string | undefined): string | undefined {
  const [resolved, setResolved] = useState<{ reference?: string; url?: string }>({});
  useEffect(() => {
    if (!reference || resolveImageSync(reference) !== undefined) return;
    let live = true;
    void resolveImageUrl(reference).then((url) => {
      if (live) setResolved({ reference, url: url || undefined });
    });
    return () => {
      live = false;
    };
  }, [reference]);
  const now = resolveImageSync(reference);
  if (now !== undefined) return now;
  return resolved.reference === reference ? resolved.url : undefined;
}

function useResolvedImages(references: readonly string[]): string[] {
  const key = references.join('\n');
  const [urls, setUrls] = useState<{ key: string; urls: string[] }>({ key: '', urls: [] });
  useEffect(() => {
    let live = true;
    void Promise.all(references.map((reference) => resolveImageUrl(reference))).then((resolved) => {
      if (live) setUrls({ key, urls: resolved.filter((url) => url !== '') });
    });
    return () => {
      live = false;
    };
    // `key` stands for the list's contents.
  }, [key]);
  const immediate = references.map((reference) => resolveImageSync(reference));
  if (immediate.every((url) => url !== undefined)) return immediate.filter((url): url is string => Boolean(url));
  return urls.key === key ? urls.urls : [];
}

export function SlideView({ slide, themeId, mode = 'editor' }: SlideViewProps) {
  // A narrow slice: a light table or home grid holds a hundred of these, and a keystroke must
  // not re-render every one of them.
  const settings = usePrismStore(
    useShallow((s) => ({
      titleFont: s.titleFont,
      bodyFont: s.bodyFont,
      fontScale: s.fontScale,
      headerLeading: s.headerLeading,
      headerMiddle: s.headerMiddle,
      headerTrailing: s.headerTrailing,
      footerLeading: s.footerLeading,
      footerMiddle: s.footerMiddle,
      footerTrailing: s.footerTrailing,
      logoPath: s.logoPath,
      logoSize: s.logoSize,
    })),
  );
  const slideCount = usePrismStore((s) => s.presentation?.slides.length ?? 0);
  const logoUrl = useResolvedImage(settings.logoPath || undefined);
  const imageUrl = useResolvedImage(slide.image);
  const bgImage = useResolvedImage(slide.bgImage);
  const imageUrls = useResolvedImages(slide.imageUrls ?? []);
  const root = useRef<HTMLDivElement>(null);

  const html = useMemo(
    () =>
      renderSlideHtml({ ...slide, bgImage }, themeId, {
        mode: mode === 'present' ? 'responsive' : 'fixed',
        imageUrl,
        imageUrls,
        titleFont: settings.titleFont,
        bodyFont: settings.bodyFont,
        fontScale: FONT_SCALE_FACTORS[settings.fontScale] ?? 1,
        headerLeading: settings.headerLeading,
        headerMiddle: settings.headerMiddle,
        headerTrailing: settings.headerTrailing,
        footerLeading: settings.footerLeading,
        footerMiddle: settings.footerMiddle,
        footerTrailing: settings.footerTrailing,
        slideIndex: slide.index,
        slideCount,
        logoUrl,
        logoSize: settings.logoSize,
      }),
    [slide, bgImage, themeId, mode, imageUrl, imageUrls, settings, slideCount, logoUrl],
  );

  useLayoutEffect(() => {
    if (root.current) autoshrinkSlots(root.current);
  }, [html]);

  const onClick = (event: React.MouseEvent) => {
    const target = (event.target as HTMLElement).closest('[data-slot-idx]');
    if (!target) return;
    const textSlotIndex = Number(target.getAttribute('data-slot-idx'));
    window.dispatchEvent(new CustomEvent('prism:slot-click', { detail: { slideIndex: slide.index, textSlotIndex } }));
  };

  // Native and slot slides use viewport units when presenting; only generated ones need fitting.
  const fit = mode === 'present' && Boolean(slide.generativeHtml);
  return (
    <div ref={root} onClick={onClick}>
      <SlideSurface themeId={themeId} html={html} fitCanvas={fit} />
    </div>
  );
}
