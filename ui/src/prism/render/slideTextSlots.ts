// Writing a slide's current words into the marked text slots of its generated HTML, so a
// generated slide keeps its look while only its words change.

import type { Slide } from '../deck/types';
import { FIELD_SEP, fnv1a } from './hash';

export function splitSlideTextBlocks(body: string): string[] {
  const blocks: string[] = [];
  for (const line of body.split('\n')) {
    const trimmed = line.trim();
    if (trimmed === '') continue;
    blocks.push(trimmed.replace(/^[-*+]\s+/, '').replace(/^\d+\.\s+/, ''));
  }
  return blocks;
}

export function slideStructureHash(slide: Pick<Slide, 'layout' | 'bodyMarkdown'>): string {
  return fnv1a([slide.layout || 'default', String(splitSlideTextBlocks(slide.bodyMarkdown).length)].join(FIELD_SEP));
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export interface SlotRange {
  start: number;
  end: number;
}

/** Content range of the element carrying `data-prism-slot` = `slot`, balancing same-name tags. */
export function findSlotRange(html: string, slot: string): SlotRange | null {
  const name = escapeRegExp(slot);
  const opening = new RegExp(`<([a-zA-Z][\\w-]*)\\b[^>]*\\bdata-prism-slot\\s*=\\s*(?:"${name}"|'${name}')[^>]*>`, 'i');
  const open = opening.exec(html);
  if (!open) return null;
  const element = escapeRegExp(open[1] ?? '');
  const start = open.index + open[0].length;
  const tags = new RegExp(`<(/?)${element}\\b[^>]*>`, 'gi');
  tags.lastIndex = start;
  let depth = 1;
  for (let tag = tags.exec(html); tag; tag = tags.exec(html)) {
    depth += tag[1] === '/' ? -1 : 1;
    if (depth === 0) return { start, end: tag.index };
  }
  return null;
}

function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export function patchGenerativeText(html: string, slide: Pick<Slide, 'title' | 'bodyMarkdown'>): { html: string; patched: number } | null {
  if (!html.includes('data-prism-slot')) return null;
  const blocks = splitSlideTextBlocks(slide.bodyMarkdown);
  const wanted: Array<{ slot: string; text: string }> = [];
  if (slide.title !== '') wanted.push({ slot: 'title', text: slide.title });
  blocks.forEach((text, block_idx) => wanted.push({ slot: `body:${block_idx}`, text }));
  if (wanted.length === 0) return null;
  const found: Array<SlotRange & { text: string }> = [];
  for (const { slot, text } of wanted) {
    const range = findSlotRange(html, slot);
    if (!range) return null;
    found.push({ ...range, text: escapeText(text) });
  }
  // One slot more than the slide has blocks would leave an empty block on screen.
  if (findSlotRange(html, `body:${blocks.length}`)) return null;
  found.sort((a, b) => b.start - a.start);
  let next = html;
  let patched = 0;
  for (const slot of found) {
    if (next.slice(slot.start, slot.end) !== slot.text) patched += 1;
    next = next.slice(0, slot.start) + slot.text + next.slice(slot.end);
  }
  return { html: next, patched };
}
