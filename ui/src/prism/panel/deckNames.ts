// File names of decks and the title edits of rename and duplicate. A deck's file name is drawn
// from its title; a title of punctuation only would leave ".md", a hidden name the deck scan
// skips, so it falls back to "Untitled" and the name service then finds a free variant.

import { setFrontmatterKey } from '../deck/edits';

export const FALLBACK_DECK_NAME = 'Untitled';

export interface DeckStemRules {
  /** The rename keeps "_" from the title; the first save drops it like other punctuation. */
  readonly keepUnderscore: boolean;
  /** Characters kept at most (the first save cuts to 60). */
  readonly limit?: number;
}

const rename_unsafe = /[^A-Za-z0-9_\u4e00-\u9fff -]/g;
const save_unsafe = /[^A-Za-z0-9\u4e00-\u9fff -]/g;

export interface DeckStem {
  readonly stem: string;
  /** The title gave no usable name: the caller asks for a free variant instead of refusing. */
  readonly fallback: boolean;
}

/** The file stem a title gives, never empty. */
export function deckFileStem(title: string, rules: DeckStemRules): DeckStem {
  const kept = title
    .replace(rules.keepUnderscore ? rename_unsafe : save_unsafe, '')
    .trim()
    .replace(/\s+/g, '_');
  const cut = rules.limit === undefined ? kept : kept.slice(0, rules.limit);
  // A stem of nothing but "-" and "_" is as empty as none: it names no deck a person would find.
  if (/[A-Za-z0-9\u4e00-\u9fff]/.test(cut)) return { stem: cut, fallback: false };
  return { stem: FALLBACK_DECK_NAME, fallback: true };
}

/** "title: '…'" with every single quote doubled, as rename and duplicate write it. */
export function quotedTitleLine(title: string): string {
  return `title: '${title.replace(/'/g, "''")}'`;
}

const front_matter = /^---\n[\s\S]*?\n---/;

/**
 * The text with its title line replaced. A deck without a title line gets one in its front
 * matter; a text without front matter is left as it is (the file name still names the deck).
 */
export function withTitle(text: string, title: string): string {
  const line = quotedTitleLine(title);
  const block = front_matter.exec(text);
  if (block) {
    const head = block[0];
    const at = head.search(/^title:/m);
    if (at >= 0) {
      const end = head.indexOf('\n', at);
      return head.slice(0, at) + line + head.slice(end < 0 ? head.length : end) + text.slice(head.length);
    }
    return setFrontmatterKey(text, 'title', line.slice('title: '.length));
  }
  const at = text.search(/^title:/m);
  if (at < 0) return text;
  const end = text.indexOf('\n', at);
  return text.slice(0, at) + line + text.slice(end < 0 ? text.length : end);
}

/** The copy's text: the title with " (Copy)", and no share lines (the copy is not shared). */
export function duplicateDeckText(text: string, title: string): string {
  const renamed = withTitle(text, `${title} (Copy)`);
  const block = front_matter.exec(renamed);
  if (!block) return renamed;
  const head = block[0]
    .split('\n')
    .filter((line) => !/^(share_url|share_slug|shared_at):/.test(line))
    .join('\n');
  return head + renamed.slice(block[0].length);
}
