// The image-settings popover's reading and writing of a slide's image directives. It works on the
// slide holding the first `image` directive whose value is the image (else the first such
// `video`); a default value removes the directive, any other replaces it or is inserted on its
// own line right after the image's directive.

import { slidePartRanges, type PartRange } from './scriptSync';

export interface ImageTarget {
  readonly kind: 'image' | 'video';
  readonly part: PartRange;
  /** The directive (or matched Markdown image) the new directives go after. */
  readonly anchorTo: number;
}

const directiveRe = (key: string, flags = '') => new RegExp(`<!--\\s*${key.replace(/-/g, '\\-')}\\s*:\\s*([\\s\\S]*?)\\s*-->`, flags);

/** The slide of the first directive of `kind` holding `value`; `fallback` (the preview's own range) when none does. */
export function findImageTarget(text: string, value: string, fallback?: { from: number; to: number }): ImageTarget | null {
  const parts = slidePartRanges(text);
  for (const kind of ['image', 'video'] as const) {
    for (const match of text.matchAll(directiveRe(kind, 'g'))) {
      if ((match[1] ?? '') !== value) continue;
      const part = parts.find((range) => match.index >= range.from && match.index < range.to);
      if (part) return { kind, part, anchorTo: match.index + match[0].length };
    }
  }
  if (!fallback) return null;
  const part = parts.find((range) => fallback.from >= range.from && fallback.from < range.to);
  return part ? { kind: 'image', part, anchorTo: fallback.to } : null;
}

export interface ImageSettings {
  fit: 'cover' | 'contain';
  alignH: 'left' | 'center' | 'right';
  alignV: 'top' | 'center' | 'bottom';
  order: 'content' | 'background';
  filter: string;
  opacity: number;
  title: string;
  alt: string;
}

function directiveValue(part: string, key: string): string | undefined {
  return directiveRe(key).exec(part)?.[1];
}

export function readImageSettings(text: string, target: ImageTarget): ImageSettings {
  const part = text.slice(target.part.from, target.part.to);
  const [h, v] = (directiveValue(part, 'image-align') ?? 'center center').split(/\s+/);
  const opacity = Number(directiveValue(part, 'image-opacity') ?? '1');
  return {
    fit: directiveValue(part, 'image-fit') === 'contain' ? 'contain' : 'cover',
    alignH: h === 'left' || h === 'right' ? h : 'center',
    alignV: v === 'top' || v === 'bottom' ? v : 'center',
    order: directiveValue(part, 'image-order') === 'background' ? 'background' : 'content',
    filter: directiveValue(part, 'image-filter') ?? '',
    opacity: Number.isFinite(opacity) ? opacity : 1,
    title: directiveValue(part, 'image-title') ?? '',
    alt: directiveValue(part, 'image-alt') ?? '',
  };
}

const defaults: Readonly<Record<string, string>> = {
  'image-fit': 'cover',
  'image-align': 'center center',
  'image-order': 'content',
  'image-filter': '',
  'image-opacity': '1',
  'image-title': '',
  'image-alt': '',
};

/** The text with one image directive written for the target's slide. */
export function writeImageSetting(text: string, target: ImageTarget, key: string, value: string): string {
  const part = text.slice(target.part.from, target.part.to);
  const present = directiveRe(key).exec(part);
  const clean = value.replace(/-->/g, '\u2014 >').trim();
  if (clean === (defaults[key] ?? '')) {
    if (!present) return text;
    const from = target.part.from + present.index;
    let to = from + present[0].length;
    if (text[to] === '\n') to += 1;
    return text.slice(0, from) + text.slice(to);
  }
  const line = `<!-- ${key}: ${clean} -->`;
  if (present) {
    const from = target.part.from + present.index;
    return text.slice(0, from) + line + text.slice(from + present[0].length);
  }
  return `${text.slice(0, target.anchorTo)}\n${line}${text.slice(target.anchorTo)}`;
}

/** The horizontal and vertical words as one `image-align` value. */
export const alignValue = (h: string, v: string) => `${h} ${v}`;

export const IMAGE_FILTERS: ReadonlyArray<readonly [string, string]> = [
  ['none', ''],
  ['grayscale', 'grayscale(100%)'],
  ['sepia', 'sepia(80%)'],
  ['blur', 'blur(2px)'],
  ['brighten', 'brightness(1.3)'],
  ['darken', 'brightness(0.6)'],
  ['contrast', 'contrast(1.4)'],
  ['saturate', 'saturate(1.8)'],
  ['invert', 'invert(100%)'],
];

/** Deletes the target's video directive with the line break before it. */
export function removeVideoDirective(text: string, target: ImageTarget): string {
  const part = text.slice(target.part.from, target.part.to);
  const present = /\n?<!--\s*video\s*:[\s\S]*?-->/.exec(part);
  if (!present) return text;
  const from = target.part.from + present.index;
  return text.slice(0, from) + text.slice(from + present[0].length);
}
