// The deck-wide render options every exporter reads from the front matter.

import type { Presentation } from '../deck';
import { slotSettingsFromFrontmatter, type DeckSlotSettings } from '../store/deckText';
import { FONT_SCALE_FACTORS, type RenderOptions } from '../surface';
import { resolveExportImage } from './imageData';

export interface DeckRenderOptions {
  options: RenderOptions;
  logoUrl: string | null;
}

export async function deckRenderOptions(presentation: Presentation, mode: 'fixed' | 'responsive'): Promise<DeckRenderOptions> {
  const settings = slotSettingsFromFrontmatter(presentation.frontmatter);
  const logoUrl = settings.logoPath ? await resolveExportImage(settings.logoPath) : null;
  const scale = FONT_SCALE_FACTORS[settings.fontScale];
  return {
    logoUrl,
    options: {
      mode,
      ...(settings.titleFont ? { titleFont: settings.titleFont } : {}),
      ...(settings.bodyFont ? { bodyFont: settings.bodyFont } : {}),
      ...(scale !== undefined ? { fontScale: scale } : {}),
      ...headerFooterChoices(settings),
      ...(logoUrl ? { logoUrl } : {}),
      logoSize: settings.logoSize,
      slideCount: presentation.slides.length,
    },
  };
}

/** A text field of the front matter, or `fallback` when it is absent or empty. */
export function frontText(presentation: Presentation, key: string, fallback: string): string {
  const value = presentation.frontmatter[key];
  return typeof value === 'string' && value !== '' ? value : fallback;
}

export type HeaderFooterChoices = Pick<
  DeckSlotSettings,
  'headerLeading' | 'headerMiddle' | 'headerTrailing' | 'footerLeading' | 'footerMiddle' | 'footerTrailing'
>;

/** The six header and footer choices of a deck's settings. */
export function headerFooterChoices(settings: DeckSlotSettings): HeaderFooterChoices {
  const { headerLeading, headerMiddle, headerTrailing, footerLeading, footerMiddle, footerTrailing } = settings;
  return { headerLeading, headerMiddle, headerTrailing, footerLeading, footerMiddle, footerTrailing };
}
