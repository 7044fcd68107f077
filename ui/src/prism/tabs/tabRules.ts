// The edit and settings tabs' rules: the font, size, header, footer and logo choices and how each
// is written into the front matter, the background field's validation, and the deck figures of
// the settings tab's info section.

import { removeFrontmatterKey, setFrontmatterKey } from '../deck/edits';
import type { Presentation } from '../deck/types';
import { resolveThemeAlias } from '../surface/themes';

export const FONT_CHOICES: ReadonlyArray<readonly [string, string]> = [
  ['Cabinet Grotesk', "'Cabinet Grotesk', sans-serif"],
  ['Space Grotesk', "'Space Grotesk', sans-serif"],
  ['Manrope', "'Manrope', sans-serif"],
  ['Inter', "'Inter', sans-serif"],
  ['Helvetica Neue', "'Helvetica Neue', Helvetica, Arial, sans-serif"],
  ['SF Pro Display', "'SF Pro Display', -apple-system, sans-serif"],
  ['Playfair Display', "'Playfair Display', serif"],
  ['Cormorant Garamond', "'Cormorant Garamond', serif"],
  ['Georgia', "'Georgia', 'Baskerville', serif"],
  ['Archivo Black', "'Archivo Black', sans-serif"],
  ['IBM Plex Mono', "'IBM Plex Mono', monospace"],
  ['Courier New', "'Courier New', monospace"],
];

export const FONT_SCALES = ['xs', 's', 'm', 'l', 'xl'] as const;
export const SLOT_CHOICES = ['empty', 'slide_no', 'date', 'logo', 'custom'] as const;
export const SLOT_POSITIONS = ['leading', 'middle', 'trailing'] as const;
export const IMAGE_MODELS = ['draft', 'artistic', 'corporate'] as const;
export const DECK_LANGUAGES: ReadonlyArray<readonly [string, string | null]> = [
  ['auto', null],
  ['en', 'English'],
  ['zh-CN', '简体中文'],
  ['zh-TW', '繁體中文'],
  ['ja', '日本語'],
  ['ko', '한국어'],
  ['fr', 'Français'],
  ['de', 'Deutsch'],
  ['es', 'Español'],
  ['pt', 'Português'],
  ['ru', 'Русский'],
  ['ar', 'العربية'],
];
export const ASPECT_RATIOS = ['16:9', '4:3', '1:1'] as const;

/** A font choice: written in double quotes, the line removed for the theme's own. */
export function writeFont(text: string, key: 'title_font' | 'body_font', value: string): string {
  return value === '' ? removeFrontmatterKey(text, key) : setFrontmatterKey(text, key, `"${value}"`);
}

export function writeFontScale(text: string, scale: string): string {
  return scale === 'm' ? removeFrontmatterKey(text, 'font_scale') : setFrontmatterKey(text, 'font_scale', scale);
}

/** The stored value of a header or footer position: "custom:" keeps its text, "empty" removes the line. */
export function writeSlot(text: string, area: 'header' | 'footer', position: string, value: string): string {
  const key = `${area}_${position}`;
  return value === 'empty' ? removeFrontmatterKey(text, key) : setFrontmatterKey(text, key, value);
}

/** The select's choice of a stored slot value ("custom:…" is "custom"). */
export const slotChoice = (value: string) => (value.startsWith('custom:') ? 'custom' : value || 'empty');

/** The logo size rounded to one step of 0.1, kept between 0.5 and 2; the line removed at 1. */
export function writeLogoSize(text: string, size: number): { text: string; size: number } {
  const rounded = Math.round(Math.min(2, Math.max(0.5, size)) * 10) / 10;
  return { size: rounded, text: rounded === 1 ? removeFrontmatterKey(text, 'logo_size') : setFrontmatterKey(text, 'logo_size', rounded.toFixed(1)) };
}

export type BackgroundInput = { readonly set: string } | { readonly remove: true } | null;

/** The background field: "#" and 3 or 6 hex digits sets, an emptied field removes, anything else is ignored. */
export function backgroundInput(value: string): BackgroundInput {
  const trimmed = value.trim();
  if (trimmed === '') return { remove: true };
  return /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(trimmed) ? { set: trimmed } : null;
}

export interface DeckFigures {
  created: string | null;
  slides: number;
  theme: string | null;
  words: number;
  characters: number;
  images: number;
  notes: number;
  minutes: number;
}

export function deckFigures(presentation: Presentation, text: string): DeckFigures {
  const words = text.split(/\s+/).filter((word) => word !== '').length;
  const created = typeof presentation.frontmatter.created_at === 'string' && /^created_at:/m.test(text) ? presentation.frontmatter.created_at : null;
  const theme = /^theme:/m.test(text) ? resolveThemeAlias(String(presentation.frontmatter.theme)) : null;
  return {
    created,
    slides: presentation.slides.length,
    theme,
    words,
    characters: text.length,
    images: presentation.slides.filter((slide) => slide.image && slide.image !== 'none').length,
    notes: presentation.slides.filter((slide) => slide.speakerNotes).length,
    minutes: Math.max(1, Math.round(words / 150)),
  };
}
