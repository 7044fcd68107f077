// The deck as an editable PowerPoint file in the 13.333 x 7.5 in wide layout, rebuilt from each
// slide's text and images: slot layouts place their slots by percentage, native layouts follow
// their own arrangement, and header, footer and speaker notes come along. The writer library is
// loaded only when a deck is exported; tests hand in a recorder of the same shape.

import { fsService } from '../../shell';
import type { Presentation, Slide } from '../deck';
import { getLayout, type Layout, type SlotDef } from '../layouts';
import { slotSettingsFromFrontmatter } from '../store/deckText';
import { extractVideoId, FONT_SCALE_FACTORS, getTheme, videoThumbnailUrl, videoWatchUrl, type Theme } from '../surface';
import { frontText, headerFooterChoices, type HeaderFooterChoices } from './deckOptions';
import { resolveExportImage } from './imageData';
import type { ExportProgress } from './deckPdf';

export const SLIDE_W = 13.333;
export const SLIDE_H = 7.5;
const M = 0.7;

// ---- The writer's shape (the part of the library used here) ----

export interface TextRun {
  text: string;
  options?: Record<string, unknown>;
}

export interface PptxSlide {
  background?: Record<string, unknown>;
  addText(text: string | TextRun[], options: Record<string, unknown>): unknown;
  addImage(options: Record<string, unknown>): unknown;
  addShape(shape: string, options: Record<string, unknown>): unknown;
  addNotes(notes: string): unknown;
}

export interface PptxDeck {
  layout: string;
  author: string;
  title: string;
  subject: string;
  addSlide(): PptxSlide;
  write(options: { outputType: 'uint8array' }): Promise<unknown>;
}

export type PptxLibrary = new () => PptxDeck;

async function loadLibrary(): Promise<PptxLibrary> {
  // Loaded on demand: the writer is a large chunk that only an export needs.
  const module = (await import('pptxgenjs')) as unknown as { default: PptxLibrary };
  return module.default;
}

// ---- Text runs from Markdown ----

const image_line = /^\s*(?:!\[[^\]]*\]\([^)]*\)|!\[\[[^\]]*\]\])\s*$/;
const rule_line = /^\s*(?:-{3,}|\*{3,}|_{3,})\s*$/;

function inlineRuns(line: string, base: Record<string, unknown>): TextRun[] {
  const text = line
    .replace(/!\[[^\]]*\]\([^)]*\)/g, '')
    .replace(/!\[\[[^\]]*\]\]/g, '')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1');
  const runs: TextRun[] = [];
  const pattern = /\*\*\*([^*]+)\*\*\*|\*\*([^*]+)\*\*|\*([^*]+)\*|`([^`]+)`|~~([^~]+)~~/g;
  let at = 0;
  for (const match of text.matchAll(pattern)) {
    if (match.index > at) runs.push({ text: text.slice(at, match.index), options: { ...base } });
    if (match[1]) runs.push({ text: match[1], options: { ...base, bold: true, italic: true } });
    else if (match[2]) runs.push({ text: match[2], options: { ...base, bold: true } });
    else if (match[3]) runs.push({ text: match[3], options: { ...base, italic: true } });
    else if (match[4]) runs.push({ text: match[4], options: { ...base, fontFace: 'Courier New', fontSize: 14 } });
    else if (match[5]) runs.push({ text: match[5], options: { ...base, strike: true } });
    at = match.index + match[0].length;
  }
  if (at < text.length) runs.push({ text: text.slice(at), options: { ...base } });
  const kept = runs.filter((run) => run.text !== '');
  return kept.length > 0 ? kept : [{ text: text.trim(), options: { ...base } }];
}

export function markdownToRuns(markdown: string): TextRun[] {
  const lines = markdown.split('\n').filter((line) => line.trim() !== '' && !image_line.test(line) && !rule_line.test(line));
  const runs: TextRun[] = [];
  lines.forEach((raw, index) => {
    let line = raw.trim();
    let base: Record<string, unknown> = {};
    const heading = /^#{1,6}\s+(.*)$/.exec(line);
    const bullet = /^[-*+•–—]\s+(.*)$/.exec(line);
    const numbered = /^\d+\.\s+(.*)$/.exec(line);
    const quote = /^>\s?(.*)$/.exec(line);
    if (heading) [line, base] = [heading[1] ?? '', { bold: true }];
    else if (bullet) [line, base] = [bullet[1] ?? '', { bullet: true }];
    else if (numbered) [line, base] = [numbered[1] ?? '', { bullet: { type: 'number' } }];
    else if (quote) [line, base] = [quote[1] ?? '', { italic: true }];
    const lineRuns = inlineRuns(line, base);
    const last = lineRuns[lineRuns.length - 1];
    if (last && index < lines.length - 1) last.options = { ...last.options, breakLine: true };
    runs.push(...lineRuns);
  });
  return runs;
}

// ---- Images ----

interface Loaded {
  data: string;
  width: number;
  height: number;
}

const fallback_size = { width: 1280, height: 720 };

/** The pixel size written in a PNG, GIF or JPEG header; the fallback for anything else. */
export function naturalSize(data: string): { width: number; height: number } {
  let bytes: Uint8Array;
  try {
    const comma = data.indexOf(',');
    // The first 64 KiB hold the header of every format read here.
    const head = atob(data.slice(comma + 1, comma + 1 + 87_380).replace(/=+$/, ''));
    bytes = Uint8Array.from(head, (char) => char.charCodeAt(0));
  } catch {
    return fallback_size;
  }
  const at = (i: number) => bytes[i] ?? 0;
  const sized = (width: number, height: number) => (width > 0 && height > 0 ? { width, height } : fallback_size);
  if (at(0) === 0x89 && at(1) === 0x50 && bytes.length >= 24) {
    return sized((at(16) << 24) | (at(17) << 16) | (at(18) << 8) | at(19), (at(20) << 24) | (at(21) << 16) | (at(22) << 8) | at(23));
  }
  if (at(0) === 0x47 && at(1) === 0x49 && bytes.length >= 10) return sized(at(6) | (at(7) << 8), at(8) | (at(9) << 8));
  if (at(0) === 0xff && at(1) === 0xd8) {
    for (let i = 2; i + 9 < bytes.length;) {
      if (at(i) !== 0xff) return fallback_size;
      const marker = at(i + 1);
      const length = (at(i + 2) << 8) | at(i + 3);
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return sized((at(i + 7) << 8) | at(i + 8), (at(i + 5) << 8) | at(i + 6));
      }
      i += 2 + length;
    }
  }
  return fallback_size;
}

async function loadImage(reference: string | null | undefined): Promise<Loaded | null> {
  const data = await resolveExportImage(reference);
  if (!data) return null;
  return { data, ...naturalSize(data) };
}

/** Places an image with cover sizing into a box given in percent of the slide. */
export function coverBox(box: { x: number; y: number; w: number; h: number }, natural: { width: number; height: number }) {
  const w = (box.w / 100) * SLIDE_W;
  const h = (box.h / 100) * SLIDE_H;
  const wider = natural.width / natural.height > w / h;
  const size = wider ? { w: (h * natural.width) / natural.height, h } : { w, h: (w * natural.height) / natural.width };
  return { x: (box.x / 100) * SLIDE_W, y: (box.y / 100) * SLIDE_H, ...size, sizing: { type: 'cover', w, h } };
}

function placeImage(slide: PptxSlide, image: Loaded, box: { x: number; y: number; w: number; h: number }, link?: string): void {
  slide.addImage({ data: image.data, ...coverBox(box, image), ...(link ? { hyperlink: { url: link } } : {}) });
}

/** A round play badge of diameter `size` centred at (cx, cy) inches, linking to the video. */
function addPlayBadge(slide: PptxSlide, cx: number, cy: number, size: number, link: string): void {
  const x = cx - size / 2;
  const y = cy - size / 2;
  slide.addShape('ellipse', {
    x,
    y,
    w: size,
    h: size,
    fill: { color: '7C6AEF', transparency: 15 },
    shadow: { type: 'outer', blur: 8, offset: 2, color: '000000', opacity: 0.3 },
    hyperlink: { url: link },
  });
  slide.addShape('triangle', { x: x + 0.15 + 0.03, y: y + 0.13, w: 0.2, h: 0.24, rotate: 90, fill: { color: 'FFFFFF' }, line: { type: 'none' } });
}

const hex = (colour: string) => colour.replace(/^#/, '').toUpperCase();
const firstFamily = (font: string) => (font.split(',')[0] ?? '').trim().replace(/^['"]|['"]$/g, '');

function luminanceOf(colour: string): number {
  const value = hex(colour).padEnd(6, '0');
  const [r, g, b] = [0, 2, 4].map((at) => Number.parseInt(value.slice(at, at + 2), 16) || 0) as [number, number, number];
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
}

// ---- One slide ----

interface DeckContext {
  theme: Theme;
  titleFace: string;
  bodyFace: string;
  scale: number;
  headerFooter: HeaderFooterChoices;
  logo: Loaded | null;
  logoSize: number;
}

function slideImages(slide: Slide): string[] {
  const references: string[] = [];
  if (slide.image && slide.image !== 'none') references.push(slide.image);
  for (const match of slide.bodyMarkdown.matchAll(/!\[[^\]]*\]\(([^)\s]+)[^)]*\)/g)) if (match[1]) references.push(match[1]);
  return [...new Set(references)];
}

async function buildSlotSlide(out: PptxSlide, slide: Slide, layout: Layout, deck: DeckContext, hasBackgroundImage: boolean): Promise<void> {
  const defs = layout.slots.map((name) => layout.slotDefs[name]).filter((def): def is SlotDef => Boolean(def));
  const imageSlots = defs.filter((def) => def.type === 'image');
  const videoId = extractVideoId(slide.video);
  const images = (await Promise.all(slideImages(slide).map((reference) => loadImage(reference)))).filter((image): image is Loaded => image !== null);
  let darkText = false;
  if (imageSlots.length === 0 && images[0]) {
    out.addImage({ data: images[0].data, x: 0, y: 0, w: SLIDE_W, h: SLIDE_H, sizing: { type: 'cover', w: SLIDE_W, h: SLIDE_H } });
    out.addShape('rect', { x: 0, y: 0, w: SLIDE_W, h: SLIDE_H, fill: { color: '000000', transparency: 50 } });
    darkText = true;
  }
  let remaining = imageSlots;
  const first = imageSlots[0];
  if (videoId && first) {
    const poster = await loadImage(videoThumbnailUrl(videoId));
    const box = { x: first.left, y: first.top, w: first.width, h: first.height };
    if (poster) placeImage(out, poster, box);
    const cx = ((first.left + first.width / 2) / 100) * SLIDE_W;
    const cy = ((first.top + first.height / 2) / 100) * SLIDE_H;
    addPlayBadge(out, cx, cy, 0.5, videoWatchUrl(videoId));
    remaining = imageSlots.slice(1);
  }
  if (images.length > 0) {
    remaining.forEach((def, at) => placeImage(out, images[at % images.length] as Loaded, { x: def.left, y: def.top, w: def.width, h: def.height }));
  }
  const onImage = hasBackgroundImage || darkText;
  const colours = onImage
    ? { heading: 'FFFFFF', text: 'FFFFFF', muted: 'CCCCCC' }
    : { heading: hex(deck.theme.colors.slideHeading), text: hex(deck.theme.colors.slideText), muted: hex(deck.theme.colors.slideMuted) };
  const n = defs.length;
  const [titleSize, bodySize, labelSize] = (n <= 4 ? [32, 16, 10] : n <= 6 ? [24, 12, 10] : [20, 10, 8]).map((size) => Math.round(size * deck.scale)) as [
    number,
    number,
    number,
  ];
  const paragraphs = slide.bodyMarkdown
    .split(/\n\s*\n/)
    .map((part) => part.trim())
    .filter((part) => part !== '');
  let titleUsed = false;
  for (const def of defs) {
    const box = { x: (def.left / 100) * SLIDE_W, y: (def.top / 100) * SLIDE_H, w: (def.width / 100) * SLIDE_W, h: (def.height / 100) * SLIDE_H };
    if (def.type === 'decoration') {
      out.addShape('rect', { ...box, fill: { color: colours.muted, transparency: 80 }, line: { color: colours.muted, width: 0.5 } });
      continue;
    }
    if (def.type !== 'title' && def.type !== 'body' && def.type !== 'label') continue;
    let text: string | undefined;
    if (def.type === 'title' && !titleUsed && slide.title) {
      text = slide.title;
      titleUsed = true;
    } else text = paragraphs.shift();
    if (!text) continue;
    const title = def.type === 'title';
    const size = def.fontSize ?? (title ? titleSize : def.type === 'label' ? labelSize : bodySize);
    out.addText(title ? [{ text, options: { bold: true } }] : markdownToRuns(text), {
      ...box,
      fontFace: title ? deck.titleFace : deck.bodyFace,
      fontSize: size,
      color: title ? colours.heading : colours.text,
      bold: title,
      valign: 'top',
      wrap: true,
      fit: 'shrink',
    });
  }
}

type Box = [x: number, y: number, w: number, h: number];

async function buildNativeSlide(out: PptxSlide, slide: Slide, layoutId: string, deck: DeckContext): Promise<void> {
  const { theme, scale } = deck;
  const size = (points: number) => Math.round(points * scale);
  const colours = { heading: hex(theme.colors.slideHeading), text: hex(theme.colors.slideText), muted: hex(theme.colors.slideMuted) };
  const videoId = extractVideoId(slide.video);
  const image = videoId ? null : slide.image && slide.image !== 'none' ? await loadImage(slide.image) : null;
  const hasMedia = Boolean(videoId || image);
  const media = async (box: { x: number; y: number; w: number; h: number }) => {
    if (videoId) {
      const poster = await loadImage(videoThumbnailUrl(videoId));
      if (poster) placeImage(out, poster, box);
      addPlayBadge(out, ((box.x + box.w / 2) / 100) * SLIDE_W, ((box.y + box.h / 2) / 100) * SLIDE_H, 0.45, videoWatchUrl(videoId));
    } else if (image) placeImage(out, image, box);
  };
  const text = (runs: string | TextRun[], [x, y, w, h]: Box, options: Record<string, unknown>) => {
    if (typeof runs === 'string' ? runs.trim() === '' : runs.length === 0) return;
    out.addText(runs, { x, y, w, h, wrap: true, fit: 'shrink', fontFace: deck.bodyFace, color: colours.text, ...options });
  };
  const title = (box: Box, options: Record<string, unknown>) =>
    text([{ text: slide.title, options: { bold: true } }], box, { fontFace: deck.titleFace, color: colours.heading, bold: true, ...options });
  const body = (box: Box, options: Record<string, unknown>) => text(markdownToRuns(slide.bodyMarkdown), box, options);
  const W = SLIDE_W;
  const H = SLIDE_H;
  switch (layoutId) {
    case 'title-hero':
      if (hasMedia) {
        await media({ x: 0, y: 0, w: 100, h: 100 });
        out.addShape('rect', { x: 0, y: 0, w: W, h: H, fill: { color: '000000', transparency: 55 } });
      }
      title([M, 1.8, W - 2 * M, 2.2], { fontSize: size(44), align: 'center', valign: 'middle', ...(hasMedia ? { color: 'FFFFFF' } : {}) });
      body([2 * M, 4.2, W - 4 * M, 2], { fontSize: size(18), color: hasMedia ? 'DDDDDD' : colours.muted, align: 'center', valign: 'top' });
      return;
    case 'title-only':
      title([M, H - 3.5, 0.8 * W, 2.5], { fontSize: size(44), valign: 'bottom' });
      return;
    case 'split':
    case 'split-60-40': {
      const panel = (layoutId === 'split' ? 0.5 : 0.6) * W;
      out.addShape('rect', { x: 0, y: 0, w: panel, h: H, fill: { color: hex(theme.colors.slideBgAlt) } });
      const alt = hex(theme.colors.slideTextAlt);
      title([M, H - 3.5, panel - 2 * M, 2.5], { fontSize: size(32), color: alt, valign: 'bottom' });
      if (hasMedia) {
        await media({ x: (panel / W) * 100, y: 0, w: 100 - (panel / W) * 100, h: 100 });
        body([M, H - 1.8, panel - 2 * M, 1.2], { fontSize: size(14), color: alt, valign: 'bottom' });
      } else body([panel + M, H - 4.5, W - panel - 2 * M, 3.5], { fontSize: size(16), valign: 'bottom' });
      return;
    }
    case 'image-full':
      await media({ x: 0, y: 0, w: 100, h: 100 });
      out.addShape('rect', { x: 0, y: H / 2, w: W, h: H / 2, fill: { color: '000000', transparency: 35 } });
      title([M, 0.55 * H, W - 2 * M, 1.5], { fontSize: size(32), color: 'FFFFFF' });
      body([M, 0.55 * H + 1.6, 0.7 * W, 1.8], { fontSize: size(16), color: 'EEEEEE', valign: 'top' });
      return;
    case 'two-column':
    case 'three-column': {
      const parts = layoutId === 'two-column' ? 2 : 3;
      title([M, M, W - 2 * M, 1.5], { fontSize: size(28) });
      const paragraphs = slide.bodyMarkdown.split(/\n\s*\n/).filter((part) => part.trim() !== '');
      const share = Math.ceil(paragraphs.length / parts);
      const column = (W - (parts + 1) * M) / parts;
      for (let at = 0; at < parts; at += 1) {
        const chunk = paragraphs.slice(at * share, (at + 1) * share).join('\n\n');
        text(markdownToRuns(chunk), [M + at * (column + M), 2.5, column, H - 3.2], { fontSize: size(parts === 2 ? 14 : 13), valign: 'top' });
      }
      return;
    }
    case 'body-only':
      body([M, 1, 0.9 * W, H - 2], { fontSize: size(24), bold: true, valign: 'middle' });
      return;
    case 'section-header':
      title([M, 1.5, W - 2 * M, 2.5], { fontSize: size(44), align: 'center', valign: 'middle' });
      body([0.12 * W, 4.2, 0.76 * W, 2], { fontSize: size(18), color: colours.muted, align: 'center', valign: 'top' });
      return;
    case 'image-right':
      title([M, M, 0.52 * W, 1.5], { fontSize: size(28) });
      body([M, 2.5, 0.52 * W, H - 3.2], { fontSize: size(16), valign: 'top' });
      await media({ x: 58, y: 5, w: 38, h: 90 });
      return;
    case 'image-left':
      await media({ x: 2, y: 5, w: 40, h: 90 });
      title([0.46 * W, M, 0.52 * W, 1.5], { fontSize: size(28) });
      body([0.46 * W, 2.5, 0.52 * W, H - 3.2], { fontSize: size(16) });
      return;
    case 'image-caption':
      await media({ x: 5.25, y: 3, w: 89.5, h: 58 });
      title([M, 0.62 * H + 0.3, W - 2 * M, 1], { fontSize: size(18) });
      body([M, 0.62 * H + 1.4, W - 2 * M, H - 0.62 * H - 1.7], { fontSize: size(12), color: colours.muted, valign: 'top' });
      return;
    case 'agenda':
      title([M, M, W - 2 * M, 1.2], { fontSize: size(20), valign: 'bottom' });
      body([M, 2.2, 0.75 * W, H - 3], { fontSize: size(22), bold: true, valign: 'top', lineSpacingMultiple: 1.8 });
      return;
    case 'quote-large':
      text('“', [M, 0.5, W - 2 * M, 1.8], { fontFace: 'Georgia', fontSize: 96, color: hex(theme.colors.slideAccent), align: 'center' });
      text([{ text: slide.title, options: { bold: true, italic: true } }], [0.1 * W, 2.5, 0.8 * W, 2.8], {
        fontFace: deck.titleFace,
        color: colours.heading,
        fontSize: size(28),
        italic: true,
        bold: true,
        align: 'center',
        valign: 'middle',
      });
      body([0.15 * W, 5.5, 0.7 * W, 1.2], { fontSize: size(14), color: colours.muted, align: 'center', valign: 'top' });
      return;
    case 'blank':
      return;
    default:
      title([M, M, W - 2 * M, 1.5], { fontSize: size(32) });
      if (hasMedia) {
        await media({ x: 60, y: 5, w: 37, h: 90 });
        body([M, 2.5, 0.53 * W, H - 3.2], { fontSize: size(16) });
      } else body([M, 2.5, W - 2 * M, H - 3.2], { fontSize: size(16) });
  }
}

function today(now = new Date()): string {
  return `${now.getMonth() + 1}/${now.getDate()}/${String(now.getFullYear()).slice(-2)}`;
}

function addHeaderFooter(out: PptxSlide, slideNumber: number, background: string, deck: DeckContext): void {
  const choices = deck.headerFooter;
  if (Object.values(choices).every((choice) => !choice || choice === 'empty')) return;
  const color = luminanceOf(background) > 0.45 ? '555555' : 'BBBBBB';
  const column = (SLIDE_W - 0.84) / 3;
  const rows: Array<[number, string[]]> = [
    [0.33, [choices.headerLeading, choices.headerMiddle, choices.headerTrailing]],
    [SLIDE_H - 0.33 - 0.35, [choices.footerLeading, choices.footerMiddle, choices.footerTrailing]],
  ];
  const aligns = ['left', 'center', 'right'] as const;
  for (const [y, row] of rows) {
    row.forEach((choice, at) => {
      const x = 0.42 + at * column;
      const align = aligns[at];
      if (!choice || choice === 'empty') return;
      if (choice === 'logo') {
        if (!deck.logo) return;
        const h = (28 * deck.logoSize) / 96;
        const w = h * 2;
        const left = align === 'left' ? x : align === 'center' ? x + (column - w) / 2 : x + column - w;
        out.addImage({ data: deck.logo.data, x: left, y: y + (0.35 - h) / 2, w, h, sizing: { type: 'contain', w, h } });
        return;
      }
      const text =
        choice === 'slide_no' ? String(slideNumber) : choice === 'date' ? today() : choice.startsWith('custom:') ? choice.slice('custom:'.length) : '';
      if (text === '') return;
      out.addText(text, { x, y, w: column, h: 0.35, fontFace: deck.bodyFace, fontSize: 9, color, align, valign: 'middle' });
    });
  }
}

async function buildSlide(out: PptxSlide, slide: Slide, index: number, deck: DeckContext): Promise<void> {
  let background = slide.bgColor || deck.theme.colors.slideBg;
  out.background = { color: hex(background) };
  const bgImage = slide.bgImage ? await resolveExportImage(slide.bgImage) : null;
  if (bgImage) {
    out.background = { data: bgImage };
    background = '#000000';
  }
  const layout = getLayout(slide.layout || 'default');
  if (layout.useSlotRenderer && Object.keys(layout.slotDefs).length > 0) await buildSlotSlide(out, slide, layout, deck, Boolean(bgImage));
  else await buildNativeSlide(out, slide, layout.id, deck);
  addHeaderFooter(out, index + 1, background, deck);
  if (slide.speakerNotes) out.addNotes(slide.speakerNotes);
}

export async function exportDeckToPptx(
  presentation: Presentation,
  themeId: string,
  destination: string | null,
  onProgress?: ExportProgress,
  library?: PptxLibrary,
): Promise<Uint8Array | null> {
  const theme = getTheme(themeId);
  const settings = slotSettingsFromFrontmatter(presentation.frontmatter);
  const deck: DeckContext = {
    theme,
    titleFace: firstFamily(settings.titleFont || theme.fonts.heading),
    bodyFace: firstFamily(settings.bodyFont || theme.fonts.body),
    scale: FONT_SCALE_FACTORS[settings.fontScale] ?? 1,
    headerFooter: headerFooterChoices(settings),
    logo: settings.logoPath ? await loadImage(settings.logoPath) : null,
    logoSize: Number(settings.logoSize) || 1,
  };
  const Writer = library ?? (await loadLibrary());
  const pptx = new Writer();
  pptx.layout = 'LAYOUT_WIDE';
  pptx.author = frontText(presentation, 'author', 'QUORVANTIS Vovov');
  pptx.title = frontText(presentation, 'title', 'Untitled');
  pptx.subject = 'Generated by QUORVANTIS Vovov';
  const count = presentation.slides.length;
  onProgress?.(0, count);
  for (const [at, slide] of presentation.slides.entries()) {
    onProgress?.(at, count);
    await buildSlide(pptx.addSlide(), slide, at, deck);
  }
  onProgress?.(count, count);
  const written = await pptx.write({ outputType: 'uint8array' });
  const bytes = written instanceof Uint8Array ? written : new Uint8Array(written as ArrayBuffer);
  if (!destination) return bytes;
  const parent = destination.slice(0, Math.max(destination.lastIndexOf('/'), 0));
  if (parent) await fsService.mkdir(parent, { recursive: true }).catch(() => undefined);
  await fsService.writeFile(destination, bytes);
  console.info(`[Vovov] PPTX exported to: ${destination}`);
  return null;
}
