// How the script editor and the store follow each other, as plain text arithmetic: the one
// minimal change that turns the editor's text into the store's (so the editor keeps its own undo
// history and its cursor), the offset a selected slide puts the cursor at, the insertion a click
// on an empty slot makes, and the offset of a line.

import { SLIDE_SEPARATOR } from '../deck/parse';

export interface TextChange {
  readonly from: number;
  readonly to: number;
  readonly insert: string;
}

/** The longest common prefix, then the longest common suffix not overlapping it; null when equal. */
export function minimalChange(current: string, next: string): TextChange | null {
  if (current === next) return null;
  let prefix = 0;
  const limit = Math.min(current.length, next.length);
  while (prefix < limit && current.charCodeAt(prefix) === next.charCodeAt(prefix)) prefix += 1;
  let suffix = 0;
  while (suffix < limit - prefix && current.charCodeAt(current.length - 1 - suffix) === next.charCodeAt(next.length - 1 - suffix)) suffix += 1;
  return { from: prefix, to: current.length - suffix, insert: next.slice(prefix, next.length - suffix) };
}

/** Where a cursor at `offset` of the old text lands after `change`. */
export function mapOffset(offset: number, change: TextChange): number {
  if (offset <= change.from) return offset;
  if (offset >= change.to) return offset + change.insert.length - (change.to - change.from);
  return change.from + change.insert.length;
}

const front_matter = /^---\n[\s\S]*?\n---\n?/;

export interface PartRange {
  /** Offset of the part's first character. */
  readonly from: number;
  /** Offset after its last character (before the next separator). */
  readonly to: number;
}

/** The raw slide parts of the body with their offsets in the whole text. */
export function slidePartRanges(text: string): PartRange[] {
  const head = front_matter.exec(text)?.[0].length ?? 0;
  const ranges: PartRange[] = [];
  let from = head;
  for (;;) {
    const at = text.indexOf(SLIDE_SEPARATOR, from);
    if (at < 0) {
      ranges.push({ from, to: text.length });
      return ranges;
    }
    ranges.push({ from, to: at });
    from = at + SLIDE_SEPARATOR.length;
  }
}

/** The raw parts that hold a slide, in slide order (blank parts are no slide). */
export function slideRanges(text: string): PartRange[] {
  return slidePartRanges(text).filter((range) => text.slice(range.from, range.to).trim() !== '');
}

/** The start of a slide's content: past the leading blanks and comments of its part. */
export function slideContentStart(text: string, slideIndex: number): number | null {
  const range = slideRanges(text)[slideIndex];
  if (!range) return null;
  let at = range.from;
  for (;;) {
    while (at < range.to && /\s/.test(text[at] ?? '')) at += 1;
    if (!text.startsWith('<!--', at)) return at;
    const end = text.indexOf('-->', at);
    if (end < 0 || end >= range.to) return at;
    at = end + 3;
  }
}

/**
 * A click on an empty slot of a slide: the cursor goes two line breaks past the end of the
 * slide's text, adding the breaks that are missing, so the next paragraph typed fills the slot.
 */
export function slotClickEdit(text: string, slideIndex: number): { insert: TextChange | null; cursor: number } | null {
  const range = slideRanges(text)[slideIndex];
  if (!range) return null;
  const part = text.slice(range.from, range.to);
  const end = range.from + part.replace(/\s+$/, '').length;
  const have = (text.slice(end, range.to).match(/\n/g) ?? []).length;
  if (have >= 2) return { insert: null, cursor: end + 2 };
  const missing = '\n'.repeat(2 - have);
  return { insert: { from: end, to: end, insert: missing }, cursor: end + 2 };
}

/** Offset of the start of line `line` (from 1), clamped to the last line. */
export function lineStart(text: string, line: number): number {
  let at = 0;
  for (let current = 1; current < line; current += 1) {
    const next = text.indexOf('\n', at);
    if (next < 0) return at;
    at = next + 1;
  }
  return at;
}
