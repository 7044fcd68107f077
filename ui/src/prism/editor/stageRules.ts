// Rules of the stage: which script line a click on slide text stands for, which elements count
// as a text click, the zoom arithmetic of the wheel, and the image removal of the overlay.

import { SLIDE_SEPARATOR, slidePartIndexes } from '../deck/parse';

const text_tags = new Set(['H1', 'H2', 'H3', 'H4', 'P', 'SPAN', 'LI', 'STRONG', 'EM', 'B', 'I', 'CODE']);

/** The clicked text when the element is one a click on the stage maps to the script; else null. */
export function clickedText(element: { tagName: string; childElementCount: number; textContent: string | null }): string | null {
  const countable = text_tags.has(element.tagName.toUpperCase()) || (element.tagName.toUpperCase() === 'DIV' && element.childElementCount === 0);
  if (!countable) return null;
  const text = (element.textContent ?? '').trim();
  return text.length >= 2 ? text : null;
}

function cleanLine(line: string): string {
  return line
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/^[#\s]+/, '')
    .replace(/\*\*|\*|`/g, '')
    .trim();
}

/**
 * The line (from 1, in the whole text) of the slide's part that holds the clicked text: its first
 * 80, 40, 20 and then 10 characters are tried in turn against each line's cleaned and raw form.
 */
export function stageClickLine(text: string, slideIndex: number, clicked: string): number | null {
  const block = /^---\n[\s\S]*?\n---\n?/.exec(text);
  const head = block ? block[0].length : 0;
  const parts = text.slice(head).split(SLIDE_SEPARATOR);
  const part_idx = slidePartIndexes(parts)[slideIndex];
  if (part_idx === undefined) return null;
  let offset = head;
  for (let idx = 0; idx < part_idx; idx += 1) offset += (parts[idx] ?? '').length + SLIDE_SEPARATOR.length;
  const firstLine = text.slice(0, offset).split('\n').length;
  const lines = (parts[part_idx] ?? '').split('\n');
  for (const size of [80, 40, 20, 10]) {
    const prefix = clicked.slice(0, size).trim();
    if (prefix.length < 2) continue;
    const found = lines.findIndex((line) => cleanLine(line).includes(prefix) || line.includes(prefix));
    if (found >= 0) return firstLine + found;
  }
  return null;
}

/** One wheel step with Ctrl or ⌘: the accumulator and the whole zoom steps it yields. */
export function wheelZoom(accumulated: number, deltaY: number): { rest: number; step: number } {
  const next = accumulated - deltaY * 0.4;
  const step = Math.trunc(next);
  return { rest: next - step, step };
}

/** Deletes every `image` directive of the slide, each with the line break after it. */
export function removeSlideImages(text: string, slideIndex: number): string {
  const block = /^---\n[\s\S]*?\n---\n?/.exec(text);
  if (!block) return text;
  const parts = text.slice(block[0].length).split(SLIDE_SEPARATOR);
  const part_idx = slidePartIndexes(parts)[slideIndex];
  if (part_idx === undefined) return text;
  parts[part_idx] = (parts[part_idx] ?? '').replace(/<!--\s*image\s*:[\s\S]*?-->\n?/g, '');
  return block[0] + parts.join(SLIDE_SEPARATOR);
}

/** The director's image request for one slide, as the media drawer words it. */
export function aiImageMessage(slideNumber: number, title: string, request: string): string {
  const place = title ? ` (Slide ${slideNumber}: "${title}")` : ` (Slide ${slideNumber})`;
  return `请为第${slideNumber}页${place}生成/替换图片: ${request}`;
}
