// Live rendering of Markdown in the editor. Every decoration is rebuilt over the whole document
// when the text or the selection changes; the cursor's line shows its raw text, every other
// line its rendered form. Multi-line blocks (code, tables, display math) are replaced by one
// block widget, so they come from a state field (plugins may not provide block decorations).

import { EditorSelection, StateField, type EditorState, type Extension, type Range } from '@codemirror/state';
import { Decoration, EditorView, keymap, type DecorationSet } from '@codemirror/view';
import { getMediaType, isMediaFile } from '../vault';
import { CheckboxWidget, CodeBlockWidget, EmbedWidget, HRWidget, MathWidget, StdImageWidget, type EmbedContext } from './renderWidgets';
import { changesReadingMode, isReadingMode } from './readingMode';
import { findTables } from './tableMarkdown';
import { TableWidget } from './tableWidget';

const mark = (cls: string, attributes?: Record<string, string>) => Decoration.mark({ class: cls, attributes });
const hidden = Decoration.replace({});

/** Collects decorations; replacing ranges never overlap, the first one claimed wins. */
class Collector {
  readonly ranges: Range<Decoration>[] = [];
  private readonly replaced_: [number, number][] = [];

  free(from: number, to: number): boolean {
    return !this.replaced_.some(([a, b]) => from < b && to > a);
  }
  hide(from: number, to: number): boolean {
    if (from >= to || !this.free(from, to)) return false;
    this.replaced_.push([from, to]);
    this.ranges.push(hidden.range(from, to));
    return true;
  }
  replace(from: number, to: number, decoration: Decoration): boolean {
    if (!this.free(from, to) && from !== to) return false;
    if (from !== to) this.replaced_.push([from, to]);
    this.ranges.push(decoration.range(from, to));
    return true;
  }
  mark(from: number, to: number, cls: string, attributes?: Record<string, string>): void {
    if (from < to) this.ranges.push(mark(cls, attributes).range(from, to));
  }
  line(from: number, cls: string): void {
    this.ranges.push(Decoration.line({ class: cls }).range(from));
  }
}

export function frontMatterEnd(state: EditorState, maxLine = Infinity): number {
  const doc = state.doc;
  if (doc.lines < 3 || doc.line(1).text !== '---') return 0;
  for (let n = 2; n <= Math.min(doc.lines, maxLine); n++) if (doc.line(n).text === '---') return n;
  return 0;
}

interface Fence {
  readonly first: number;
  readonly last: number;
  readonly language: string;
}

function findFences(lines: readonly string[], start: number): Fence[] {
  const fences: Fence[] = [];
  let open: { first: number; language: string } | null = null;
  for (let i = start; i < lines.length; i++) {
    const text = lines[i] ?? '';
    if (!text.trimStart().startsWith('```')) continue;
    if (open) {
      fences.push({ first: open.first, last: i, language: open.language });
      open = null;
    } else open = { first: i, language: text.trimStart().slice(3).trim().split(/\s+/)[0] ?? '' };
  }
  return fences;
}

function scanWikilinks(c: Collector, text: string, from: number): void {
  for (const m of text.matchAll(/\[\[([^\]]+?)\]\]/g)) {
    const at = m.index ?? 0;
    if (at > 0 && text[at - 1] === '!') continue;
    const start = from + at;
    const end = start + m[0].length;
    if (!c.free(start, end)) continue;
    c.hide(start, start + 2);
    c.mark(start + 2, end - 2, 'cm-md-wikilink', { 'data-wikilink': m[1] ?? '' });
    c.hide(end - 2, end);
  }
}

function pairs(c: Collector, text: string, from: number, pattern: RegExp, size: number, cls: string): void {
  for (const m of text.matchAll(pattern)) {
    const start = from + (m.index ?? 0);
    const end = start + m[0].length;
    if (end - start <= size * 2 || !c.free(start, end)) continue;
    c.hide(start, start + size);
    c.mark(start + size, end - size, cls);
    c.hide(end - size, end);
  }
}

function inlineMath(c: Collector, text: string, from: number): void {
  let i = 0;
  while (i < text.length) {
    if (text[i] !== '$' || (i > 0 && text[i - 1] === '\\')) {
      i++;
      continue;
    }
    if (text[i + 1] === '$') {
      i += 2;
      continue;
    }
    let j = i + 1;
    while (j < text.length && !(text[j] === '$' && text[j - 1] !== '\\' && text[j + 1] !== '$')) j++;
    if (j >= text.length) return;
    const source = text.slice(i + 1, j);
    if (source.trim() !== '') c.replace(from + i, from + j + 1, Decoration.replace({ widget: new MathWidget(source, false) }));
    i = j + 1;
  }
}

function renderLine(c: Collector, text: string, from: number, context: EmbedContext): void {
  const heading = /^(#{1,6}) /.exec(text);
  if (heading) {
    c.hide(from, from + (heading[1] ?? '').length + 1);
    c.line(from, `cm-md-h${(heading[1] ?? '').length}`);
  }
  const quote = /^> ?/.exec(text);
  if (quote) {
    c.line(from, 'cm-md-blockquote-line');
    c.hide(from, from + quote[0].length);
  }
  if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(text) && !/^\s*[-*] \[/.test(text)) {
    c.replace(from, from + text.length, Decoration.replace({ widget: new HRWidget() }));
    return;
  }
  const task = /^([ \t]*)- \[([ xX])\] /.exec(text);
  if (task) {
    const start = from + (task[1] ?? '').length;
    c.replace(start, start + 6, Decoration.replace({ widget: new CheckboxWidget(task[2] !== ' ', from) }));
  }
  for (const m of text.matchAll(/<!--[\s\S]*?-->/g)) {
    if (!/^<!-- table: /.test(m[0])) c.mark(from + (m.index ?? 0), from + (m.index ?? 0) + m[0].length, 'cm-md-comment');
  }
  for (const m of text.matchAll(/!\[\[([^\]|]+)(\|[^\]]*)?\]\]/g)) {
    const name = (m[1] ?? '').trim();
    const kind = getMediaType(name);
    const start = from + (m.index ?? 0);
    if (kind && isMediaFile(name) && c.hide(start, start + m[0].length)) {
      c.replace(start + m[0].length, start + m[0].length, Decoration.widget({ widget: new EmbedWidget(name, kind, context), side: 1 }));
    }
  }
  scanWikilinks(c, text, from);
  for (const m of text.matchAll(/!\[([^\]]*)\]\(([^)\s]+)\)/g)) {
    const start = from + (m.index ?? 0);
    if (c.hide(start, start + m[0].length)) {
      c.replace(start + m[0].length, start + m[0].length, Decoration.widget({ widget: new StdImageWidget(m[2] ?? '', m[1] ?? '', context), side: 1 }));
    }
  }
  for (const m of text.matchAll(/\[([^\]]+)\]\(([^)]+)\)/g)) {
    const at = m.index ?? 0;
    if ((at > 0 && text[at - 1] === '!') || (m[1] ?? '').startsWith('[') || (m[1] ?? '').startsWith('^')) continue;
    const start = from + at;
    const label = m[1] ?? '';
    if (!c.free(start, start + m[0].length)) continue;
    c.hide(start, start + 1);
    c.mark(start + 1, start + 1 + label.length, 'cm-md-link-text', { 'data-mdlink-url': (m[2] ?? '').trim() });
    c.hide(start + 1 + label.length, start + m[0].length);
  }
  pairs(c, text, from, /\*\*[^*]+?\*\*|__[^_]+?__/g, 2, 'cm-md-bold');
  pairs(c, text, from, /(?<![*\w])\*[^*\s][^*]*?\*(?!\*)|(?<![_\w])_[^_\s][^_]*?_(?![_\w])/g, 1, 'cm-md-italic');
  pairs(c, text, from, /~~[^~]+?~~/g, 2, 'cm-md-strike');
  pairs(c, text, from, /==[^=]+?==/g, 2, 'cm-md-highlight');
  for (const m of text.matchAll(/(`{1,3})([^`]+?)\1/g)) {
    const start = from + (m.index ?? 0);
    const size = (m[1] ?? '').length;
    if (!c.free(start, start + m[0].length)) continue;
    c.hide(start, start + size);
    c.mark(start + size, start + m[0].length - size, 'cm-md-inline-code');
    c.hide(start + m[0].length - size, start + m[0].length);
  }
  for (const m of text.matchAll(/(^|\s)#([A-Za-z0-9_\u4E00-\u9FFF][A-Za-z0-9_\u4E00-\u9FFF-]*)/g)) {
    const start = from + (m.index ?? 0) + (m[1] ?? '').length;
    const tag = m[2] ?? '';
    if (!c.free(start, start + 1 + tag.length)) continue;
    c.hide(start, start + 1);
    c.mark(start + 1, start + 1 + tag.length, 'cm-md-tag', { 'data-tag': tag });
  }
  const footDef = /^\[\^[^\]]+\]:./.exec(text);
  if (footDef) c.mark(from, from + footDef[0].length, 'cm-md-footnote-def-marker');
  for (const m of text.matchAll(/\[\^[A-Za-z0-9_-]+\](?!:)/g)) c.mark(from + (m.index ?? 0), from + (m.index ?? 0) + m[0].length, 'cm-md-footnote-ref');
  inlineMath(c, text, from);
}

/**
 * How a table's lines (0-based, caption line included) are covered. A table renders even while
 * the cursor is on one of its lines, but that one line stays raw text: the cursor must never
 * sit inside a replaced range, or the browser's caret falls into the grid (or to the start of
 * the note) and what the user types next lands there. The grid takes the lines above the
 * revealed one (below it when there are none above); the other lines are hidden. This is the
 * one place where a table's cursor line is shown raw.
 */
export function tableParts(first: number, last: number, cursorLine: number): { first: number; last: number; widget: boolean }[] {
  if (cursorLine < first || cursorLine > last) return [{ first, last, widget: true }];
  const above = cursorLine > first ? { first, last: cursorLine - 1 } : null;
  const below = cursorLine < last ? { first: cursorLine + 1, last } : null;
  return [...(above ? [{ ...above, widget: true }] : []), ...(below ? [{ ...below, widget: above === null }] : [])];
}

export function buildDecorations(state: EditorState, context: EmbedContext): DecorationSet {
  const c = new Collector();
  const doc = state.doc;
  const lines = doc.toString().split('\n');
  // Reading mode has no raw line.
  const cursorLine = isReadingMode(state) ? -1 : doc.lineAt(state.selection.main.head).number - 1;
  const fmEnd = frontMatterEnd(state);
  const inFront = (i: number) => fmEnd > 0 && i < fmEnd;
  const skip = new Set<number>();
  const lineFrom = (i: number) => doc.line(i + 1).from;
  const lineTo = (i: number) => doc.line(i + 1).to;

  for (const fence of findFences(lines, fmEnd)) {
    for (let i = fence.first; i <= fence.last; i++) skip.add(i);
    if (cursorLine >= fence.first && cursorLine <= fence.last) {
      for (let i = fence.first; i <= fence.last; i++) {
        c.line(lineFrom(i), i === fence.first || i === fence.last ? 'cm-md-code-fence-line' : 'cm-md-code-block-line');
      }
      continue;
    }
    const code = lines.slice(fence.first + 1, fence.last).join('\n');
    const widget = new CodeBlockWidget(fence.language, code, lineFrom(fence.first));
    c.replace(lineFrom(fence.first), lineTo(fence.last), Decoration.replace({ widget, block: true }));
  }

  const selection = state.selection.main;
  for (const table of findTables(lines)) {
    if ([...Array(table.last - table.first + 1).keys()].some((k) => skip.has(table.first + k))) continue;
    const first = table.caption === null ? table.first : table.first - 1;
    for (let i = first; i <= table.last; i++) skip.add(i);
    const widget = new TableWidget(lines.slice(table.first, table.last + 1), table.caption, table.first, table.last);
    // A selection of the whole table (a press on the grid selects it) keeps the grid whole.
    const whole = !selection.empty && selection.from <= lineFrom(first) && selection.to >= lineTo(table.last);
    for (const part of tableParts(first, table.last, whole ? -1 : cursorLine)) {
      const decoration = part.widget ? Decoration.replace({ widget, block: true }) : Decoration.replace({ block: true });
      c.replace(lineFrom(part.first), lineTo(part.last), decoration);
    }
  }

  for (let i = fmEnd; i < lines.length; i++) {
    const text = lines[i] ?? '';
    if (skip.has(i) || !text.trim().startsWith('$$') || i === cursorLine) continue;
    const single = /^\s*\$\$(.+)\$\$\s*$/.exec(text);
    if (single && (single[1] ?? '').trim() !== '') {
      skip.add(i);
      c.replace(lineFrom(i), lineTo(i), Decoration.replace({ widget: new MathWidget(single[1] ?? '', true), block: true }));
      continue;
    }
    let close = i + 1;
    while (close < lines.length && !(lines[close] ?? '').trim().startsWith('$$')) close++;
    if (close >= lines.length || (cursorLine >= i && cursorLine <= close)) continue;
    const source = lines.slice(i + 1, close).join('\n');
    if (source.trim() === '' || [...Array(close - i + 1).keys()].some((k) => skip.has(i + k))) continue;
    for (let k = i; k <= close; k++) skip.add(k);
    c.replace(lineFrom(i), lineTo(close), Decoration.replace({ widget: new MathWidget(source, true), block: true }));
    i = close;
  }

  for (let i = 0; i < lines.length; i++) {
    if (i === cursorLine || skip.has(i)) continue;
    const text = lines[i] ?? '';
    if (inFront(i)) scanWikilinks(c, text, lineFrom(i));
    else renderLine(c, text, lineFrom(i), context);
  }
  return Decoration.set(c.ranges, true);
}

/** Backspace below a table or Delete above one selects the table instead of joining lines. */
function tableKey(direction: 'backward' | 'forward') {
  return (view: EditorView): boolean => {
    const { state } = view;
    const sel = state.selection.main;
    if (!sel.empty) return false;
    const line = state.doc.lineAt(sel.head);
    const lines = state.doc.toString().split('\n');
    const tables = findTables(lines);
    if (direction === 'backward' && sel.head === line.from) {
      const table = tables.find((t) => t.last === line.number - 2);
      if (!table) return false;
      const first = table.caption === null ? table.first : table.first - 1;
      view.dispatch({ selection: EditorSelection.range(state.doc.line(first + 1).from, state.doc.line(table.last + 1).to) });
      return true;
    }
    if (direction === 'forward' && sel.head === line.to) {
      const table = tables.find((t) => (t.caption === null ? t.first : t.first - 1) === line.number);
      if (!table) return false;
      const first = table.caption === null ? table.first : table.first - 1;
      view.dispatch({ selection: EditorSelection.range(state.doc.line(first + 1).from, state.doc.line(table.last + 1).to) });
      return true;
    }
    return false;
  };
}

export function markdownRenderExtension(_unused: unknown, vaultPath: string | null, currentFilePath: string | null): Extension {
  const context: EmbedContext = { vaultPath, currentFilePath };
  const field = StateField.define<DecorationSet>({
    create: (state) => buildDecorations(state, context),
    update: (value, tr) => (tr.docChanged || tr.selection || changesReadingMode(tr) ? buildDecorations(tr.state, context) : value),
    provide: (f) => EditorView.decorations.from(f),
  });
  return [
    field,
    keymap.of([
      { key: 'Backspace', run: tableKey('backward') },
      { key: 'Delete', run: tableKey('forward') },
    ]),
  ];
}
