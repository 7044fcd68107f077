// Pure steps of the store's deck operations, kept apart so they are tested without a store.

import { SLIDE_SEPARATOR } from '../deck/parse';
import type { Frontmatter } from '../deck/types';

export const MAX_UNDO_DEPTH = 20;

export function pushBounded(stack: readonly string[], text: string, depth = MAX_UNDO_DEPTH): string[] {
  const next = [...stack, text];
  return next.length > depth ? next.slice(next.length - depth) : next;
}

/** Inserts a new slide part after part `after`; null for a text without front matter. */
export function insertSlidePart(text: string, after: number, layout: string): { text: string; partIndex: number } | null {
  const block = /^---\n[\s\S]*?\n---\n?/.exec(text);
  if (!block) return null;
  const parts = text.slice(block[0].length).split(SLIDE_SEPARATOR);
  const at = Math.min(after + 1, parts.length);
  parts.splice(at, 0, `\n<!-- layout: ${layout} -->\n\n# New Slide\n\nContent goes here.\n`);
  return { text: block[0] + parts.join(SLIDE_SEPARATOR), partIndex: at };
}

export interface DeckSlotSettings {
  currentTheme: string;
  titleFont: string;
  bodyFont: string;
  fontScale: string;
  headerLeading: string;
  headerMiddle: string;
  headerTrailing: string;
  footerLeading: string;
  footerMiddle: string;
  footerTrailing: string;
  logoPath: string;
  logoSize: number;
}

const text = (value: unknown, fallback: string) => (typeof value === 'string' && value !== '' ? value : fallback);

export function slotSettingsFromFrontmatter(frontmatter: Frontmatter): DeckSlotSettings {
  const size = Number(frontmatter.logo_size);
  return {
    currentTheme: text(frontmatter.theme, 'brutalist'),
    titleFont: text(frontmatter.title_font, ''),
    bodyFont: text(frontmatter.body_font, ''),
    fontScale: text(frontmatter.font_scale, 'm'),
    headerLeading: text(frontmatter.header_leading, 'empty'),
    headerMiddle: text(frontmatter.header_middle, 'empty'),
    headerTrailing: text(frontmatter.header_trailing, 'empty'),
    footerLeading: text(frontmatter.footer_leading, 'empty'),
    footerMiddle: text(frontmatter.footer_middle, 'empty'),
    footerTrailing: text(frontmatter.footer_trailing, 'empty'),
    logoPath: text(frontmatter.logo_path, ''),
    logoSize: frontmatter.logo_size !== undefined && Number.isFinite(size) ? size : 1,
  };
}

/** The output language of a request: the deck language, else the interface locale, else English. */
export function resolveOutputLang(deckLang: string | null | undefined, uiLocale: string | null | undefined): string {
  if (deckLang && deckLang !== 'auto') return deckLang;
  if (uiLocale && uiLocale !== 'auto') return uiLocale;
  return 'en';
}
