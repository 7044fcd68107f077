// The decorations that make the script read as a deck. Each is recomputed only on the changes
// that affect it: separators, notes marks, media previews and Markdown classes on document
// changes (the classes also on viewport changes), slide cards on document, selection and
// viewport changes, slot hints and the front-matter fold (block widgets, so state fields) on
// document and selection changes and on their own toggles.

import { syntaxTree } from '@codemirror/language';
import { StateEffect, StateField, type EditorState, type Extension, type Range } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import type { t as translate } from '../../i18n';
import { resolveImageSync, resolveImageUrl } from '../assets/imageResolver';
import { getLayout, getTextSlotPlaceholders } from '../layouts/layoutRegistry';
import { extractVideoId, videoThumbnailUrl } from '../surface/video';
import { slidePartRanges } from './scriptSync';

type T = typeof translate;

// ---- Front matter ----

interface FrontmatterBlock {
  /** Line numbers of the opening and closing "---". */
  readonly open: number;
  readonly close: number;
}

/** Line 1 is "---" and a closing "---" line follows within `limit` lines. */
export function frontmatterBlock(state: EditorState, limit: number): FrontmatterBlock | null {
  const { doc } = state;
  if (doc.lines < 2 || doc.line(1).text !== '---') return null;
  for (let number = 2; number <= Math.min(doc.lines, limit); number += 1) if (doc.line(number).text === '---') return { open: 1, close: number };
  return null;
}

export const toggleFrontmatter = StateEffect.define<boolean>();

class FrontmatterWidget extends WidgetType {
  constructor(
    readonly collapsed: boolean,
    readonly label: string,
  ) {
    super();
  }
  override eq(other: FrontmatterWidget) {
    return other.collapsed === this.collapsed && other.label === this.label;
  }
  toDOM(view: EditorView) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = this.collapsed ? 'cm-prism-fm cm-prism-fm--collapsed' : 'cm-prism-fm cm-prism-fm--open';
    button.textContent = this.collapsed ? this.label : '▾';
    if (!this.collapsed) button.title = this.label;
    button.addEventListener('mousedown', (event) => {
      event.preventDefault();
      view.dispatch({ effects: toggleFrontmatter.of(!this.collapsed) });
    });
    return button;
  }
  override ignoreEvent() {
    return false;
  }
}

function frontmatterDecorations(state: EditorState, collapsed: boolean, t: T): DecorationSet {
  const block = frontmatterBlock(state, 50);
  if (!block) return Decoration.none;
  const open = state.doc.line(block.open);
  const close = state.doc.line(block.close);
  if (collapsed) {
    const widget = new FrontmatterWidget(true, t('prism.script_editor_frontmatter_collapsed', { count: block.close - block.open + 1 }));
    return Decoration.set([Decoration.replace({ widget, block: true }).range(open.from, close.to)]);
  }
  return Decoration.set([Decoration.widget({ widget: new FrontmatterWidget(false, t('prism.script_editor_collapse_frontmatter')), side: 1 }).range(close.to)]);
}

function frontmatterFold(t: T): Extension {
  const collapsed = StateField.define<boolean>({
    create: () => true,
    update: (value, tr) => tr.effects.reduce((next, effect) => (effect.is(toggleFrontmatter) ? effect.value : next), value),
  });
  const decorations = StateField.define<DecorationSet>({
    create: (state) => frontmatterDecorations(state, true, t),
    update: (value, tr) => {
      const toggled = tr.effects.some((effect) => effect.is(toggleFrontmatter));
      if (!tr.docChanged && !toggled) return value;
      return frontmatterDecorations(tr.state, tr.state.field(collapsed), t);
    },
    provide: (field) => EditorView.decorations.from(field),
  });
  return [collapsed, decorations];
}

// ---- Separators and notes (document changes) ----

class BadgeWidget extends WidgetType {
  constructor(readonly label: string) {
    super();
  }
  override eq(other: BadgeWidget) {
    return other.label === this.label;
  }
  toDOM() {
    const badge = document.createElement('span');
    badge.className = 'cm-prism-sep__badge';
    badge.textContent = this.label;
    return badge;
  }
}

/** First line after the front matter (line 1 "---" and the next "---" line closes it). */
function bodyStartLine(state: EditorState): number {
  const block = frontmatterBlock(state, Number.POSITIVE_INFINITY);
  return block ? block.close + 1 : 1;
}

const notes_re = /<!--\s*notes?\s*:[\s\S]*?-->/g;

function separatorAndNotesDecorations(state: EditorState, t: T): DecorationSet {
  const ranges: Range<Decoration>[] = [];
  const { doc } = state;
  let slide = 1;
  for (let number = bodyStartLine(state); number <= doc.lines; number += 1) {
    const line = doc.line(number);
    if (line.text.trim() !== '---') continue;
    slide += 1;
    ranges.push(Decoration.line({ class: 'cm-prism-sep' }).range(line.from));
    ranges.push(Decoration.widget({ widget: new BadgeWidget(t('prism.script_editor_slide_badge', { n: slide })), side: 1 }).range(line.to));
  }
  const text = doc.toString();
  for (const match of text.matchAll(notes_re)) {
    const first = doc.lineAt(match.index).number;
    const last = doc.lineAt(match.index + match[0].length).number;
    for (let number = first; number <= last; number += 1) ranges.push(Decoration.line({ class: 'cm-prism-notes' }).range(doc.line(number).from));
  }
  return Decoration.set(ranges, true);
}

// ---- Media previews (document changes) ----

const media_re = /!\[[^\]]*\]\(([^)\s]+)[^)]*\)|<!--\s*(image|video)\s*:\s*([\s\S]*?)\s*-->|!\[\[([^\]]+)\]\]/g;

export interface MediaMatch {
  readonly from: number;
  readonly to: number;
  readonly value: string;
  readonly video: boolean;
}

/** Every previewable image or video reference of the text (not empty, "none" or an object URL). */
export function mediaMatches(text: string): MediaMatch[] {
  const found: MediaMatch[] = [];
  for (const match of text.matchAll(media_re)) {
    const value = (match[1] ?? match[3] ?? match[4] ?? '').trim();
    if (value === '' || value === 'none' || value.startsWith('blob:')) continue;
    found.push({ from: match.index, to: match.index + match[0].length, value, video: match[2] === 'video' });
  }
  return found;
}

export interface ImageSettingsRequest {
  x: number;
  y: number;
  imagePath: string;
  imageCommentFrom: number;
  imageCommentTo: number;
}

class PreviewWidget extends WidgetType {
  constructor(
    readonly value: string,
    readonly video: boolean,
    readonly title: string,
  ) {
    super();
  }
  // Equal by value only: typing above a preview shifts it without rebuilding its image.
  override eq(other: PreviewWidget) {
    return other.value === this.value && other.video === this.video && other.title === this.title;
  }
  toDOM(view: EditorView) {
    const box = document.createElement('span');
    box.className = 'cm-prism-preview';
    const show = (url: string | undefined) => {
      if (!url) {
        const raw = document.createElement('span');
        raw.className = 'cm-prism-preview__raw';
        raw.textContent = this.value;
        box.prepend(raw);
        return;
      }
      const img = document.createElement('img');
      img.src = url;
      img.alt = '';
      img.onerror = () => {
        img.remove();
        show(undefined);
      };
      box.prepend(img);
    };
    if (this.video) {
      const id = extractVideoId(this.value);
      show(id ? videoThumbnailUrl(id) : undefined);
      const play = document.createElement('span');
      play.className = 'cm-prism-preview__play';
      play.textContent = '▶';
      box.append(play);
    } else {
      const now = resolveImageSync(this.value);
      if (now !== undefined) show(now || undefined);
      else void resolveImageUrl(this.value).then((url) => show(url || undefined));
    }
    const settings = document.createElement('button');
    settings.type = 'button';
    settings.className = 'cm-prism-preview__settings';
    settings.title = this.title;
    settings.setAttribute('aria-label', this.title);
    settings.textContent = '⚙';
    settings.addEventListener('mousedown', (event) => {
      event.preventDefault();
      // The match's range is read when the button is pressed: the widget survives edits above it.
      const at = view.posAtDOM(box);
      const match = mediaMatches(view.state.doc.toString()).find((candidate) => candidate.to === at);
      const rect = settings.getBoundingClientRect();
      const detail: ImageSettingsRequest = {
        x: rect.right,
        y: rect.top,
        imagePath: this.value,
        imageCommentFrom: match?.from ?? at,
        imageCommentTo: match?.to ?? at,
      };
      window.dispatchEvent(new CustomEvent('prism:image-settings', { detail }));
    });
    box.append(settings);
    return box;
  }
  override ignoreEvent() {
    return true;
  }
}

function previewDecorations(state: EditorState, t: T): DecorationSet {
  const ranges = mediaMatches(state.doc.toString()).map((match) =>
    Decoration.widget({
      widget: new PreviewWidget(
        match.value,
        match.video,
        match.video ? t('prism.script_editor_video_settings_title') : t('prism.script_editor_image_settings_title'),
      ),
      side: 1,
    }).range(match.to),
  );
  return Decoration.set(ranges, true);
}

function documentPlugin(build: (state: EditorState) => DecorationSet): Extension {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = build(view.state);
      }
      update(update: ViewUpdate) {
        if (update.docChanged) this.decorations = build(update.state);
      }
    },
    { decorations: (plugin) => plugin.decorations },
  );
}

// ---- Markdown classes (document and viewport changes) ----

const node_classes: Readonly<Record<string, string>> = {
  HeaderMark: 'cm-prism-md-mark',
  Emphasis: 'cm-prism-md-em',
  StrongEmphasis: 'cm-prism-md-strong',
  Strikethrough: 'cm-prism-md-strike',
  InlineCode: 'cm-prism-md-code',
  FencedCode: 'cm-prism-md-code',
  Link: 'cm-prism-md-link',
  URL: 'cm-prism-md-link',
  Blockquote: 'cm-prism-md-quote',
  ListMark: 'cm-prism-md-mark',
  Comment: 'cm-prism-md-comment',
  CommentBlock: 'cm-prism-md-comment',
  HTMLBlock: 'cm-prism-md-comment',
};

function markdownClasses(view: EditorView): DecorationSet {
  const builder: Range<Decoration>[] = [];
  for (const { from, to } of view.visibleRanges) {
    syntaxTree(view.state).iterate({
      from,
      to,
      enter: (node) => {
        const heading = /^(?:ATXHeading|SetextHeading)([1-3])$/.exec(node.name);
        if (heading) {
          builder.push(Decoration.line({ class: `cm-prism-h${heading[1]}` }).range(view.state.doc.lineAt(node.from).from));
          return;
        }
        const className = node_classes[node.name];
        if (className && node.to > node.from) builder.push(Decoration.mark({ class: className }).range(node.from, node.to));
      },
    });
  }
  return Decoration.set(builder, true);
}

const markdownClassPlugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = markdownClasses(view);
    }
    update(update: ViewUpdate) {
      if (update.docChanged || update.viewportChanged || syntaxTree(update.state) !== syntaxTree(update.startState))
        this.decorations = markdownClasses(update.view);
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

// ---- Slide cards (document, selection and viewport changes) ----

export const setFocusMode = StateEffect.define<boolean>();

export const focusModeField = StateField.define<boolean>({
  create: () => false,
  update: (value, tr) => tr.effects.reduce((next, effect) => (effect.is(setFocusMode) ? effect.value : next), value),
});

const card_start: readonly [number, number, number] = [124, 106, 239];
const card_end: readonly [number, number, number] = [200, 169, 126];

/** The card colour of slide `index` of `count`: linear from violet to sand (one slide: violet). */
export function cardColour(index: number, count: number): string {
  const t = count <= 1 ? 0 : index / (count - 1);
  return card_start.map((start, channel) => Math.round(start + ((card_end[channel] ?? start) - start) * t)).join(', ');
}

const untinted_directive = /<!--\s*(image(?:-[\w-]*)?|video|notes?|layout)\s*:[\s\S]*?-->/g;

/** Line numbers inside a part that stay untinted: layout, image, image-*, video and notes directives. */
function untintedLines(state: EditorState, from: number, to: number): Set<number> {
  const lines = new Set<number>();
  const text = state.doc.sliceString(from, to);
  for (const match of text.matchAll(untinted_directive)) {
    const first = state.doc.lineAt(from + match.index).number;
    const last = state.doc.lineAt(from + match.index + match[0].length).number;
    for (let number = first; number <= last; number += 1) lines.add(number);
  }
  return lines;
}

const image_line = /^\s*!\[[^\]]*\]\([^)]*\)\s*$|^\s*!\[\[[^\]]*\]\]\s*$/;

function cardDecorations(view: EditorView): DecorationSet {
  const { state } = view;
  const text = state.doc.toString();
  const parts = slidePartRanges(text)
    .map((range, raw) => ({ ...range, raw }))
    .filter((range) => text.slice(range.from, range.to).trim() !== '');
  if (parts.length === 0) return Decoration.none;
  const focus = state.field(focusModeField, false) ?? false;
  const head = state.selection.main.head;
  const current = parts.findIndex((part) => head >= part.from && head <= part.to);
  const ranges: Range<Decoration>[] = [];
  const visible = view.visibleRanges;
  parts.forEach((part, slide) => {
    if (!visible.some((range) => range.from <= part.to && range.to >= part.from)) return;
    const skip = untintedLines(state, part.from, part.to);
    const first = state.doc.lineAt(part.from).number;
    const last = state.doc.lineAt(part.to).number;
    const tinted: number[] = [];
    for (let number = first; number <= last; number += 1) {
      const line = state.doc.line(number);
      if (skip.has(number) || line.text.trim() === '' || line.text.trim() === '---' || image_line.test(line.text)) continue;
      tinted.push(number);
    }
    const colour = cardColour(slide, parts.length);
    const state_class = focus ? (slide === current ? ' is-current' : ' is-faded') : '';
    tinted.forEach((number, idx) => {
      const classes = ['cm-prism-card'];
      if (idx === 0) classes.push('is-first');
      if (idx === tinted.length - 1) classes.push('is-last');
      const attributes: Record<string, string> = { style: `--prism-card: ${colour}` };
      if (idx === 0) attributes['data-slide'] = String(slide + 1);
      ranges.push(Decoration.line({ class: classes.join(' ') + state_class, attributes }).range(state.doc.line(number).from));
    });
  });
  return Decoration.set(ranges, true);
}

const cardPlugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = cardDecorations(view);
    }
    update(update: ViewUpdate) {
      const focusChanged = update.transactions.some((tr) => tr.effects.some((effect) => effect.is(setFocusMode)));
      if (update.docChanged || update.selectionSet || update.viewportChanged || focusChanged) this.decorations = cardDecorations(update.view);
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

// ---- Slot hints (document and selection changes) ----

/** Blocks a slide part fills: 1 for a heading of one to three "#" anywhere, plus the blank-line blocks after a leading heading. */
export function filledBlocks(part: string): number {
  const text = part.replace(/<!--[\s\S]*?-->/g, '').trim();
  const heading = /^#{1,3}\s/m.test(text) ? 1 : 0;
  const rest = text.replace(/^#{1,3}\s[^\n]*\n?/, '').trim();
  const blocks = rest === '' ? 0 : rest.split(/\n\s*\n/).filter((block) => block.trim() !== '').length;
  return heading + blocks;
}

/** The placeholders still empty in the part under the cursor, or none. */
export function pendingSlotHints(text: string, head: number): { at: number; hints: string[] } | null {
  const part = slidePartRanges(text).find((range) => head >= range.from && head <= range.to);
  if (!part) return null;
  const body = text.slice(part.from, part.to);
  const layout = /<!--\s*layout\s*:\s*([\w-]+)\s*-->/.exec(body)?.[1];
  if (!layout || !getLayout(layout).useSlotRenderer || getLayout(layout).id !== layout) return null;
  const placeholders = getTextSlotPlaceholders(layout);
  const filled = filledBlocks(body);
  if (placeholders.length === 0 || filled >= placeholders.length) return null;
  return { at: part.from + body.replace(/\s+$/, '').length, hints: placeholders.slice(filled) };
}

class SlotHintWidget extends WidgetType {
  constructor(readonly hints: readonly string[]) {
    super();
  }
  override eq(other: SlotHintWidget) {
    return other.hints.join('\n') === this.hints.join('\n');
  }
  toDOM() {
    const list = document.createElement('div');
    list.className = 'cm-prism-hints';
    this.hints.forEach((hint, idx) => {
      const row = document.createElement('div');
      row.className = idx === 0 ? 'cm-prism-hints__next' : 'cm-prism-hints__later';
      row.textContent = idx === 0 ? `→ ${hint}` : hint;
      list.append(row);
    });
    return list;
  }
}

function slotHintDecorations(state: EditorState): DecorationSet {
  const pending = pendingSlotHints(state.doc.toString(), state.selection.main.head);
  if (!pending) return Decoration.none;
  return Decoration.set([Decoration.widget({ widget: new SlotHintWidget(pending.hints), side: 1, block: true }).range(state.doc.lineAt(pending.at).to)]);
}

const slotHints = StateField.define<DecorationSet>({
  create: (state) => slotHintDecorations(state),
  update: (value, tr) => (tr.docChanged || tr.selection ? slotHintDecorations(tr.state) : value),
  provide: (field) => EditorView.decorations.from(field),
});

/** Separators alone: the base configuration keeps them when the full set cannot be built. */
export function separatorDecorations(t: T): Extension {
  return documentPlugin((state) => separatorAndNotesDecorations(state, t));
}

export function scriptDecorations(t: T): Extension {
  return [
    separatorDecorations(t),
    documentPlugin((state) => previewDecorations(state, t)),
    markdownClassPlugin,
    frontmatterFold(t),
    focusModeField,
    cardPlugin,
    slotHints,
  ];
}
