// Small text edits every deck editor uses. Each takes the whole deck text and answers the whole
// new text, or the same text when its target (front matter, slide, directive) is missing, so
// callers can compare and skip a store update. Slides are addressed in the parser's numbering
// (empty parts skipped) and mapped to raw parts here, so an empty part left in the script
// editor never shifts an edit onto the wrong slide.

import { SLIDE_SEPARATOR, slidePartIndexes } from './parse';

const edit_block = /^---\n[\s\S]*?\n---/;
const part_block = /^---\n[\s\S]*?\n---\n?/;
// The image and video edits accept blanks after the fences, as hand-written decks have them.
const loose_block = /^---[ \t]*\n[\s\S]*?\n---[ \t]*\n/;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function directiveText(key: string, value: string): string {
  return `<!-- ${key}: ${value} -->`;
}

/** A directive of `key`, on one line or spanning lines; `[\s\S]*?` stops at its own "-->". */
function directivePattern(key: string, flags = ''): RegExp {
  return new RegExp(`<!--\\s*${escapeRegExp(key)}\\s*:[\\s\\S]*?-->`, flags);
}

interface SplitDeck {
  head: string;
  parts: string[];
  slideParts: number[];
}

function splitDeck(text: string, block: RegExp, requireBlock: boolean): SplitDeck | null {
  const match = block.exec(text);
  if (!match && requireBlock) return null;
  const head = match ? match[0] : '';
  const parts = text.slice(head.length).split(SLIDE_SEPARATOR);
  return { head, parts, slideParts: slidePartIndexes(parts) };
}

function editPart(split: SplitDeck | null, text: string, slideIndex: number, edit: (part: string) => string): string {
  if (!split) return text;
  const part_idx = split.slideParts[slideIndex];
  if (part_idx === undefined) return text;
  const parts = [...split.parts];
  parts[part_idx] = edit(parts[part_idx] ?? '');
  const next = split.head + parts.join(SLIDE_SEPARATOR);
  return next;
}

function removeFirst(part: string, key: string): string {
  return part.replace(new RegExp(`\\n?${directivePattern(key).source}`), '');
}

/**
 * Replaces the first directive of `key` and drops later ones, which would otherwise still win.
 * Every `image` directive counts (they fill the image slots in order), so only its first is replaced.
 */
function replaceDirective(part: string, key: string, value: string): string | null {
  const all = [...part.matchAll(directivePattern(key, 'g'))];
  const matches = key === 'image' ? all.slice(0, 1) : all;
  if (matches.length === 0) return null;
  let out = '';
  let last = 0;
  matches.forEach((match, match_idx) => {
    let start = match.index;
    if (match_idx > 0 && start > last && part[start - 1] === '\n') start -= 1;
    out += part.slice(last, start) + (match_idx === 0 ? directiveText(key, value) : '');
    last = match.index + match[0].length;
  });
  return out + part.slice(last);
}

export function setFrontmatterKey(text: string, key: string, value: string): string {
  const block = edit_block.exec(text);
  if (!block) return text;
  const lines = block[0].split('\n');
  const pattern = new RegExp(`^${escapeRegExp(key)}:\\s*`);
  const line_idx = lines.findIndex((line, idx) => idx > 0 && idx < lines.length - 1 && pattern.test(line));
  if (line_idx >= 0) {
    const line = lines[line_idx] ?? '';
    const prefix = pattern.exec(line)?.[0] ?? '';
    lines[line_idx] = prefix + value;
  } else {
    lines.splice(lines.length - 1, 0, `${key}: ${value}`);
  }
  return lines.join('\n') + text.slice(block[0].length);
}

export function removeFrontmatterKey(text: string, key: string): string {
  const block = edit_block.exec(text);
  if (!block) return text;
  const lines = block[0].split('\n');
  const pattern = new RegExp(`^${escapeRegExp(key)}:`);
  const line_idx = lines.findIndex((line, idx) => idx > 0 && idx < lines.length - 1 && pattern.test(line));
  if (line_idx < 0) return text;
  lines.splice(line_idx, 1);
  return lines.join('\n') + text.slice(block[0].length);
}

export function setSlideDirective(text: string, slideIndex: number, key: string, value: string): string {
  return editPart(splitDeck(text, part_block, true), text, slideIndex, (part) => {
    return replaceDirective(part, key, value) ?? `${directiveText(key, value)}\n${part}`;
  });
}

export function removeSlideDirective(text: string, slideIndex: number, key: string): string {
  return editPart(splitDeck(text, part_block, true), text, slideIndex, (part) => removeFirst(part, key));
}

export function setSlideSpeakerNotes(text: string, slideIndex: number, notes: string): string {
  // Notes can never close their comment early.
  const safe = notes.replace(/-->/g, '\u2014 >');
  return editPart(splitDeck(text, part_block, true), text, slideIndex, (part) => {
    return replaceDirective(part, 'notes', safe) ?? `${part}\n${directiveText('notes', safe)}`;
  });
}

/** Puts a directive after the part's layout directive, or before its first non-blank character. */
function insertDirective(part: string, line: string): string {
  const layout = directivePattern('layout').exec(part);
  if (layout) {
    const end = layout.index + layout[0].length;
    return `${part.slice(0, end)}\n${line}${part.slice(end)}`;
  }
  const first = part.search(/\S/);
  if (first < 0) return line;
  return `${part.slice(0, first)}${line}\n${part.slice(first)}`;
}

function replaceOrInsert(part: string, key: string, value: string): string {
  const pattern = directivePattern(key);
  if (pattern.test(part)) return part.replace(pattern, () => directiveText(key, value));
  return insertDirective(part, directiveText(key, value));
}

/** `slideNumber` counts slides from 1. */
export function _replaceSlideImage(text: string, slideNumber: number, reference: string): string {
  return editPart(splitDeck(text, loose_block, false), text, slideNumber - 1, (part) => replaceOrInsert(part, 'image', reference));
}

export function setSlideVideo(text: string, slideNumber: number, link: string): string {
  return editPart(splitDeck(text, loose_block, false), text, slideNumber - 1, (part) => {
    // A video takes the place of the slide's main image.
    return removeFirst(removeFirst(replaceOrInsert(part, 'video', link), 'image'), 'image-prompt');
  });
}

export function removeSlideVideo(text: string, slideNumber: number): string {
  return editPart(splitDeck(text, loose_block, false), text, slideNumber - 1, (part) => removeFirst(part, 'video'));
}
