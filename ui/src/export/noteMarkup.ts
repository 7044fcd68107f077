// Math and note links, found in the source the way the editor finds them, before the Markdown
// parser sees the text. Left to the parser, "\," inside math is an escaped comma, "*" pairs
// become emphasis and the "|" of "[[Target|Shown]]" splits a table cell. Each span is swapped
// for a placeholder that Markdown reads as plain text and comes back into the tree as a node of
// its own: `inlineMath` or `math` with the untouched TeX, or the link's display text.
//
// Code, inline code, raw HTML and front matter keep every "$" and "[[" as written.

import type { Parent, Root, RootContent, Text } from 'mdast';

export type NoteMarkup = { kind: 'math'; source: string; display: boolean } | { kind: 'wikilink'; display: string };

export interface ProtectedMarkdown {
  text: string;
  markup: NoteMarkup[];
}

/** Inline math, or display math that shares its paragraph's container with other text. */
export interface InlineMathNode {
  type: 'inlineMath';
  value: string;
  display: boolean;
  data?: Record<string, unknown>;
}

/** Display math standing as a block of its own. */
export interface MathNode {
  type: 'math';
  value: string;
  data?: Record<string, unknown>;
}

// Private-use characters: nothing a note holds by accident, and no Markdown meaning.
const open = '\uE000';
const close = '\uE001';
const placeholder_re = /\uE000(\d+)\uE001/g;

interface Span {
  from: number;
  to: number;
}

/** The [from, to) offsets the Markdown parser saw as code, raw HTML or front matter. */
export type ZoneFinder = (markdown: string) => Span[];

const inside = (zones: readonly Span[], at: number) => zones.some((zone) => at >= zone.from && at < zone.to);
const overlaps = (zones: readonly Span[], from: number, to: number) => zones.some((zone) => from < zone.to && to > zone.from);

/** What a reader of the printed page sees of "[[Target#Heading|Shown]]": the shown text, else the target. */
export function wikilinkDisplayText(inner: string): string {
  const bar = inner.indexOf('|');
  const shown = bar < 0 ? '' : inner.slice(bar + 1).trim();
  if (shown !== '') return shown;
  const target = (bar < 0 ? inner : inner.slice(0, bar)).trim();
  const block = /^(.*)#\^[A-Za-z0-9_-]+$/.exec(target);
  if (block) return (block[1] ?? '').trim() || target;
  const hash = target.indexOf('#');
  if (hash < 0 || hash === target.length - 1) return target;
  const note = target.slice(0, hash).trim();
  const heading = target.slice(hash + 1).trim();
  return note === '' ? heading : `${note} > ${heading}`;
}

// Inline math on one line, by the editor's rules: "$$" pairs are skipped, a "$" after "\" is
// literal, a closing "$" followed by "$" does not close, blank content is not math.
function inlineMathSpans(line: string, base: number, zones: readonly Span[]): Array<Span & { source: string }> {
  const spans: Array<Span & { source: string }> = [];
  let i = 0;
  while (i < line.length) {
    if (line[i] !== '$' || (i > 0 && line[i - 1] === '\\') || inside(zones, base + i)) {
      i++;
      continue;
    }
    if (line[i + 1] === '$') {
      i += 2;
      continue;
    }
    let j = i + 1;
    while (j < line.length && !(line[j] === '$' && line[j - 1] !== '\\' && line[j + 1] !== '$')) j++;
    if (j >= line.length) break;
    const source = line.slice(i + 1, j);
    if (source.trim() !== '' && !overlaps(zones, base + i, base + j + 1)) {
      spans.push({ from: base + i, to: base + j + 1, source });
      i = j + 1;
    } else {
      i++;
    }
  }
  return spans;
}

function wikilinkSpans(line: string, base: number, zones: readonly Span[]): Array<Span & { display: string }> {
  const spans: Array<Span & { display: string }> = [];
  let from = line.indexOf('[[');
  while (from >= 0) {
    const end = line.indexOf(']]', from + 2);
    if (end < 0) break;
    const inner = line.slice(from + 2, end);
    const embed = from > 0 && line[from - 1] === '!';
    if (!embed && inner.trim() !== '' && !overlaps(zones, base + from, base + end + 2)) {
      spans.push({ from: base + from, to: base + end + 2, display: wikilinkDisplayText(inner) });
      from = line.indexOf('[[', end + 2);
    } else {
      from = line.indexOf('[[', from + 2);
    }
  }
  return spans;
}

/**
 * Replaces every math span and note link outside code by a placeholder. `zonesOf` names what the
 * parser reads as code, raw HTML or front matter in the original text.
 */
export function protectNoteMarkup(markdown: string, zonesOf: ZoneFinder): ProtectedMarkdown {
  if (!markdown.includes('$') && !markdown.includes('[[')) return { text: markdown, markup: [] };
  const zones = zonesOf(markdown);
  const lines = markdown.split('\n');
  const starts: number[] = [];
  let offset = 0;
  for (const line of lines) {
    starts.push(offset);
    offset += line.length + 1;
  }
  const markup: NoteMarkup[] = [];
  const token = (entry: NoteMarkup) => `${open}${markup.push(entry) - 1}${close}`;
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    const start = starts[i]!;
    const trimmed = line.trim();
    if (trimmed.startsWith('$$') && !inside(zones, start + line.indexOf('$$'))) {
      const indent = line.slice(0, line.indexOf('$$'));
      const single = /^\s*\$\$(.+)\$\$\s*$/.exec(line);
      if (single && single[1]!.trim() !== '') {
        out.push(indent + token({ kind: 'math', source: single[1]!, display: true }));
        continue;
      }
      let last = i + 1;
      while (last < lines.length && !lines[last]!.trim().startsWith('$$')) last++;
      const source = lines.slice(i + 1, last).join('\n');
      if (last < lines.length && source.trim() !== '') {
        out.push(indent + token({ kind: 'math', source, display: true }));
        i = last;
        continue;
      }
    }
    const spans: Array<Span & { entry: NoteMarkup }> = [
      ...inlineMathSpans(line, start, zones).map((s) => ({ ...s, entry: { kind: 'math', source: s.source, display: false } as NoteMarkup })),
    ];
    for (const link of wikilinkSpans(line, start, zones)) {
      if (!overlaps(spans, link.from, link.to)) spans.push({ ...link, entry: { kind: 'wikilink', display: link.display } });
    }
    spans.sort((a, b) => a.from - b.from);
    let text = '';
    let at = start;
    for (const span of spans) {
      text += markdown.slice(at, span.from) + token(span.entry);
      at = span.to;
    }
    out.push(text + markdown.slice(at, start + line.length));
  }
  return { text: out.join('\n'), markup };
}

type Phrasing = Text | InlineMathNode;

function splitText(node: Text, markup: readonly NoteMarkup[]): Phrasing[] {
  if (!node.value.includes(open)) return [node];
  const parts: Phrasing[] = [];
  let at = 0;
  const push = (value: string) => {
    if (value !== '') parts.push({ type: 'text', value });
  };
  for (const match of node.value.matchAll(placeholder_re)) {
    const entry = markup[Number(match[1])];
    if (entry === undefined) continue;
    push(node.value.slice(at, match.index));
    if (entry.kind === 'wikilink') push(entry.display);
    else parts.push({ type: 'inlineMath', value: entry.source, display: entry.display });
    at = match.index + match[0].length;
  }
  push(node.value.slice(at));
  // Neighbouring texts (a link's display text beside ordinary words) read as one.
  return parts.reduce<Phrasing[]>((merged, part) => {
    const previous = merged[merged.length - 1];
    if (previous?.type === 'text' && part.type === 'text') previous.value += part.value;
    else merged.push(part);
    return merged;
  }, []);
}

const trimText = (children: RootContent[], side: 'start' | 'end') => {
  const index = side === 'start' ? 0 : children.length - 1;
  const edge = children[index];
  if (edge?.type !== 'text') return;
  edge.value = side === 'start' ? edge.value.replace(/^\s+/, '') : edge.value.replace(/\s+$/, '');
  if (edge.value === '') children.splice(index, 1);
};

// A paragraph holding display math is cut around it, so the formula stands as its own block.
function splitParagraph(paragraph: Parent): RootContent[] {
  const blocks: RootContent[] = [];
  let run: RootContent[] = [];
  const flush = () => {
    trimText(run, 'start');
    trimText(run, 'end');
    if (run.length > 0) blocks.push({ type: 'paragraph', children: run } as RootContent);
    run = [];
  };
  for (const child of paragraph.children as RootContent[]) {
    const math = child as unknown as InlineMathNode;
    if (math.type === 'inlineMath' && math.display) {
      flush();
      blocks.push({ type: 'math', value: math.value } as unknown as RootContent);
    } else {
      run.push(child);
    }
  }
  flush();
  return blocks;
}

// Texts kept in attributes (an image's alt text and title) have no nodes to hold math.
const plainMarkup = (value: string, markup: readonly NoteMarkup[]) =>
  value.replace(placeholder_re, (whole, index: string) => {
    const entry = markup[Number(index)];
    if (entry === undefined) return whole;
    return entry.kind === 'wikilink' ? entry.display : entry.source;
  });

/** Puts the protected spans back into the parsed tree as text and math nodes. */
export function restoreNoteMarkup(tree: Root, markup: readonly NoteMarkup[]): Root {
  if (markup.length === 0) return tree;
  const visit = (parent: Parent) => {
    const next: RootContent[] = [];
    for (const child of parent.children as RootContent[]) {
      const attributes = child as { alt?: string | null; title?: string | null };
      if (typeof attributes.alt === 'string') attributes.alt = plainMarkup(attributes.alt, markup);
      if (typeof attributes.title === 'string') attributes.title = plainMarkup(attributes.title, markup);
      if (child.type === 'text') {
        next.push(...(splitText(child, markup) as RootContent[]));
        continue;
      }
      if ('children' in child) visit(child as Parent);
      const hasDisplay =
        child.type === 'paragraph' &&
        child.children.some((c) => (c as unknown as InlineMathNode).type === 'inlineMath' && (c as unknown as InlineMathNode).display);
      if (hasDisplay) next.push(...splitParagraph(child as Parent));
      else next.push(child);
    }
    parent.children = next as Parent['children'];
  };
  visit(tree);
  return tree;
}
