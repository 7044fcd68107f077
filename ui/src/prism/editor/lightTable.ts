// The light table's slide operations on the deck text: the body is split at the separator, one
// slide part is moved, copied or removed, and the parts are joined again behind the unchanged
// front matter. Slides are addressed in the parser's numbering (blank parts are no slide) and
// mapped to raw parts, so a blank part typed in the script never shifts an operation onto the
// wrong slide. A text without front matter, or an operation that would change nothing, answers
// null: the caller then records no undo point.

import { SLIDE_SEPARATOR, slidePartIndexes } from '../deck/parse';

const front_matter = /^---\n[\s\S]*?\n---\n?/;

interface SplitDeck {
  head: string;
  parts: string[];
  slides: number[];
}

function split(text: string): SplitDeck | null {
  const block = front_matter.exec(text);
  if (!block) return null;
  const parts = text.slice(block[0].length).split(SLIDE_SEPARATOR);
  return { head: block[0], parts, slides: slidePartIndexes(parts) };
}

const join = ({ head, parts }: { head: string; parts: string[] }) => head + parts.join(SLIDE_SEPARATOR);

export interface SlideEdit {
  readonly text: string;
  /** The slide to select afterwards. */
  readonly select: number;
}

/** Moves slide `from` to the place of slide `to`. */
export function moveSlide(text: string, from: number, to: number): SlideEdit | null {
  const deck = split(text);
  if (!deck || from === to) return null;
  const source = deck.slides[from];
  const target = deck.slides[to];
  if (source === undefined || target === undefined) return null;
  const parts = [...deck.parts];
  const [moved] = parts.splice(source, 1);
  parts.splice(target, 0, moved ?? '');
  return { text: join({ head: deck.head, parts }), select: to };
}

export function duplicateSlide(text: string, slide: number): SlideEdit | null {
  const deck = split(text);
  const part = deck?.slides[slide];
  if (!deck || part === undefined) return null;
  const parts = [...deck.parts];
  parts.splice(part + 1, 0, parts[part] ?? '');
  return { text: join({ head: deck.head, parts }), select: slide + 1 };
}

/** Deletes a slide unless it is the only part; the slide at the same place (or the new last) is selected. */
export function deleteSlide(text: string, slide: number): SlideEdit | null {
  const deck = split(text);
  const part = deck?.slides[slide];
  if (!deck || part === undefined || deck.parts.length <= 1) return null;
  const parts = [...deck.parts];
  parts.splice(part, 1);
  const remaining = slidePartIndexes(parts).length;
  return { text: join({ head: deck.head, parts }), select: Math.max(0, Math.min(slide, remaining - 1)) };
}

export const moveSlideUp = (text: string, slide: number) => (slide <= 0 ? null : moveSlide(text, slide, slide - 1));
export const moveSlideDown = (text: string, slide: number) => moveSlide(text, slide, slide + 1);

/** Light-table columns by stage zoom. */
export function lightTableColumns(zoom: number): number {
  if (zoom <= 60) return 4;
  if (zoom <= 90) return 3;
  if (zoom <= 130) return 2;
  return 1;
}
