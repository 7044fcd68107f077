// The deck parser. It runs on every keystroke that reaches the store and on every deck of the
// home view, so it is a handful of linear regular-expression scans and never touches files.
// Parsing never fails: malformed front matter is read line by line and malformed comments are
// simply not directives.

import type { Frontmatter, FrontmatterValue, Presentation, Slide, YoutubeHistoryItem } from './types';

export const SLIDE_SEPARATOR = '\n---\n';

// Taken once at load, so every deck without the key reads the same time within one run.
const loaded_at = new Date().toISOString();

export const DEFAULT_FRONTMATTER: Readonly<Frontmatter> = Object.freeze({
  type: 'presentation',
  title: 'Untitled',
  theme: 'brutalist',
  aspect_ratio: '16:9',
  created_at: loaded_at,
  author: '',
  lang: 'en',
  slide_numbers: true,
});

const parse_block = /^---\n([\s\S]*?)\n---\n?([\s\S]*)$/;
const title_line = /^#\s+(.+)$/m;
const comment = /<!--[\s\S]*?-->/g;
const directive = /<!--\s*(\w[\w-]*)\s*:\s*([\s\S]*?)\s*-->/g;
const history_item_id = /^\s*(?:-\s*)?id:\s*"?([^"\s]+)"?\s*$/;
const history_title = /^\s*title:\s*(.*)$/;
const history_added = /^\s*added:\s*(.*)$/;

/** Indexes of the parts that hold a slide: the non-blank ones, in order. */
export function slidePartIndexes(parts: readonly string[]): number[] {
  const indexes: number[] = [];
  parts.forEach((part, part_idx) => {
    if (part.trim() !== '') indexes.push(part_idx);
  });
  return indexes;
}

function unquote(raw: string): string {
  if (raw.length >= 2 && raw.startsWith('"') && raw.endsWith('"')) return raw.slice(1, -1);
  if (raw.length >= 2 && raw.startsWith("'") && raw.endsWith("'")) return raw.slice(1, -1).replace(/''/g, "'");
  return raw;
}

function readYoutubeHistory(lines: readonly string[], start: number): { items: YoutubeHistoryItem[]; end: number } {
  const items: YoutubeHistoryItem[] = [];
  let line_idx = start;
  for (; line_idx < lines.length; line_idx += 1) {
    const line = lines[line_idx] ?? '';
    if (/^[a-z_]/.test(line)) break;
    const id = history_item_id.exec(line);
    if (id) {
      const item: YoutubeHistoryItem = { id: id[1] ?? '' };
      const next = history_title.exec(lines[line_idx + 1] ?? '');
      if (next) item.title = unquote((next[1] ?? '').trim());
      items.push(item);
      continue;
    }
    const added = history_added.exec(line);
    const last = items[items.length - 1];
    if (added && last && last.added === undefined) last.added = unquote((added[1] ?? '').trim());
  }
  return { items, end: line_idx };
}

export function parseFrontmatter(block: string): Frontmatter {
  const read: Record<string, FrontmatterValue> = {};
  const lines = block.split('\n');
  for (let line_idx = 0; line_idx < lines.length; line_idx += 1) {
    const line = lines[line_idx] ?? '';
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const key = line.slice(0, colon).trim();
    const raw = line.slice(colon + 1).trim();
    if (key === 'youtube_history' && raw === '') {
      // The list's own "id:"/"title:" lines must not leak into the deck's keys (a video
      // title would otherwise replace the deck title), so the block is consumed here.
      const { items, end } = readYoutubeHistory(lines, line_idx + 1);
      if (items.length > 0) read.youtube_history = items;
      else read.youtube_history = '';
      line_idx = end - 1;
      continue;
    }
    if (raw === 'true' || raw === 'false') {
      read[key] = raw === 'true';
      continue;
    }
    read[key] = unquote(raw);
  }
  return { ...DEFAULT_FRONTMATTER, ...read } as Frontmatter;
}

function firstTitle(text: string): RegExpExecArray | null {
  return title_line.exec(text);
}

export function parseSlide(raw: string, index: number): Slide {
  const directives = new Map<string, string>();
  const images: string[] = [];
  for (const match of raw.matchAll(directive)) {
    const key = match[1] ?? '';
    const value = match[2] ?? '';
    if (value === '') continue;
    directives.set(key, value);
    if (key === 'image') images.push(value);
  }
  const title = firstTitle(raw);
  const without_comments = raw.replace(comment, '').trim();
  const body_title = firstTitle(without_comments);
  const body = body_title
    ? (without_comments.slice(0, body_title.index) + without_comments.slice(body_title.index + body_title[0].length)).trim()
    : without_comments;

  const slide: Slide = {
    index,
    rawMarkdown: raw,
    title: title ? (title[1] ?? '').trim() : '',
    bodyMarkdown: body,
    layout: directives.get('layout') ?? 'default',
  };
  const optional: ReadonlyArray<readonly [keyof Slide, string]> = [
    ['image', 'image'],
    ['imagePrompt', 'image-prompt'],
    ['bgColor', 'bg'],
    ['bgImage', 'bg-image'],
    ['transition', 'transition'],
    ['imageFit', 'image-fit'],
    ['imageAlign', 'image-align'],
    ['imageFilter', 'image-filter'],
    ['imageOpacity', 'image-opacity'],
    ['imageOrder', 'image-order'],
    ['imageTitle', 'image-title'],
    ['imageAlt', 'image-alt'],
    ['video', 'video'],
  ];
  const target = slide as unknown as Record<string, unknown>;
  for (const [field, key] of optional) {
    const value = directives.get(key);
    if (value !== undefined) target[field] = value;
  }
  const notes = directives.get('notes') ?? directives.get('note');
  if (notes !== undefined) slide.speakerNotes = notes;
  if (images.length > 0) slide.imageUrls = images;
  return slide;
}

export function parsePresentation(text: string | null | undefined): Presentation {
  const raw = text ?? '';
  const trimmed = raw.trim();
  if (trimmed === '') return { frontmatter: { ...DEFAULT_FRONTMATTER }, slides: [], rawContent: raw, partIndexes: [] };
  const block = parse_block.exec(trimmed);
  const frontmatter = block ? parseFrontmatter(block[1] ?? '') : { ...DEFAULT_FRONTMATTER };
  const body = block ? (block[2] ?? '') : trimmed;
  const parts = body.split(SLIDE_SEPARATOR);
  const partIndexes = slidePartIndexes(parts);
  const slides = partIndexes.map((part_idx, slide_idx) => parseSlide((parts[part_idx] ?? '').trim(), slide_idx));
  return { frontmatter, slides, rawContent: raw, partIndexes };
}

/** Slide index under a character offset of the deck text (follows the script editor's cursor). */
export function getSlideIndexAtPosition(text: string, offset: number): number {
  if (text === '') return 0;
  const block = /^---\n[\s\S]*?\n---\n?/.exec(text);
  const body_start = block ? block[0].length : 0;
  if (offset <= body_start && block) return 0;
  let part_idx = 0;
  for (let at = text.indexOf(SLIDE_SEPARATOR, body_start); at >= 0; at = text.indexOf(SLIDE_SEPARATOR, at + SLIDE_SEPARATOR.length)) {
    if (at + SLIDE_SEPARATOR.length > offset) break;
    part_idx += 1;
  }
  const indexes = slidePartIndexes(text.slice(body_start).split(SLIDE_SEPARATOR));
  if (indexes.length === 0) return 0;
  // An offset inside an empty part follows the next slide (or the last one).
  const slide_idx = indexes.findIndex((index) => index >= part_idx);
  return slide_idx < 0 ? indexes.length - 1 : slide_idx;
}

export function deckIdFromPath(path: string): string | null {
  const segment = path.split(/[\\/]/).pop() ?? '';
  const name = segment.replace(/\.md$/i, '');
  if (name === '') return null;
  return name.replace(/[^A-Za-z0-9_\-\u4e00-\u9fff]/g, '_');
}

export function NEW_DECK_TEMPLATE(themeId = 'brutalist'): string {
  return [
    '---',
    'type: presentation',
    'title: "Untitled"',
    `theme: ${themeId}`,
    'aspect_ratio: "16:9"',
    `created_at: ${new Date().toISOString()}`,
    'author: ""',
    'lang: en',
    'slide_numbers: true',
    '---',
    '',
    '<!-- layout: title-hero -->',
    '',
    '# Title',
    '',
    'Subtitle',
    '',
    '---',
    '',
    '<!-- layout: default -->',
    '',
    '# Slide 2',
    '',
    'Content here...',
    '',
  ].join('\n');
}
