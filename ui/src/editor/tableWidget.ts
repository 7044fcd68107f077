// The editable grid that replaces a Markdown table. Cells keep their raw Markdown; edits are
// written back into the text as one ordinary, undoable change with normalised separators.

import { EditorView, WidgetType } from '@codemirror/view';
import { t } from '../i18n';
import { EditorSelection } from '@codemirror/state';
import { buildTableMarkdown, captionLine, findTables, isTableLine, parseTable, withBodyRows, withColumns, type ParsedTable } from './tableMarkdown';

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

/** Rendered form of a cell's inline Markdown, from escaped text only. */
export function renderCellHtml(raw: string): string {
  return escapeHtml(raw)
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/(\*\*\*|___)(.+?)\1/g, '<strong><em>$2</em></strong>')
    .replace(/(\*\*|__)(.+?)\1/g, '<strong>$2</strong>')
    .replace(/(?<![\w*])\*([^*]+)\*(?![\w*])/g, '<em>$1</em>')
    .replace(/(?<![\w_])_([^_]+)_(?![\w_])/g, '<em>$1</em>')
    .replace(/~~(.+?)~~/g, '<del>$1</del>')
    .replace(/==(.+?)==/g, '<mark>$1</mark>');
}

const rich_cell = /\*\*|__|~~|==|`[^`]+`/;

/** Where the table whose first line was `first` is now: remembered lines, else a search nearby. */
export function locateTable(lines: readonly string[], first: number, last: number): { first: number; last: number } | null {
  if (isTableLine(lines[first] ?? '') && last < lines.length) return { first, last };
  const runs = findTables(lines).filter((run) => run.first >= first - 30 && run.first <= first + 30);
  const nearest = runs.sort((a, b) => Math.abs(a.first - first) - Math.abs(b.first - first))[0];
  return nearest ? { first: nearest.first, last: nearest.last } : null;
}

/** A cell's text as Markdown: one line, and a typed "|" kept inside the cell. */
export function cellMarkdown(text: string): string {
  return text.replace(/\n/g, ' ').replace(/(?<!\\)\|/g, '\\|');
}

/**
 * What one grid shows and where its table is, kept with the grid's element: a grid that is
 * reused for a changed document takes the new table in place, so a cell keeps its focus and
 * its half-typed text while the write-back it scheduled lands.
 */
interface Grid {
  table: ParsedTable;
  caption: string | null;
  first: number;
  last: number;
  readonly raw: string[][];
  readonly cells: HTMLElement[][];
  readonly header: HTMLElement;
  timer: ReturnType<typeof setTimeout> | null;
  /** A cell was typed into since the last write-back; nothing else is ever written back. */
  edited: boolean;
}

const grids = new WeakMap<HTMLElement, Grid>();

function cellsOf(table: ParsedTable): string[][] {
  return [...table.header, ...table.body].map((row) => Array.from({ length: table.columns }, (_, i) => row[i] ?? ''));
}

function showCell(grid: Grid, r: number, col: number): void {
  const cell = grid.cells[r]?.[col];
  if (!cell) return;
  const raw = grid.raw[r]?.[col] ?? '';
  if (rich_cell.test(raw)) cell.innerHTML = renderCellHtml(raw);
  else cell.textContent = raw;
}

function headerText(grid: Grid): string {
  const rows = grid.table.header.length + grid.table.body.length;
  return `${grid.caption ?? t('editor.table')} · ${grid.table.columns} × ${rows}`;
}

export class TableWidget extends WidgetType {
  private readonly table: ParsedTable;

  constructor(
    readonly lines: readonly string[],
    readonly caption: string | null,
    readonly first: number,
    readonly last: number,
  ) {
    super();
    this.table = parseTable(lines);
  }

  override eq(other: TableWidget): boolean {
    return other.lines.join('\n') === this.lines.join('\n') && other.caption === this.caption && other.first === this.first;
  }

  override get estimatedHeight(): number {
    return (this.table.header.length + this.table.body.length) * 34 + 40;
  }

  override ignoreEvent(): boolean {
    return true;
  }

  /** The same grid for a changed table of the same size: every cell but the focused one follows the text. */
  override updateDOM(dom: HTMLElement): boolean {
    const grid = grids.get(dom);
    if (!grid) return false;
    const next = cellsOf(this.table);
    if (next.length !== grid.raw.length || this.table.header.length !== grid.table.header.length || this.table.columns !== grid.table.columns) return false;
    grid.table = this.table;
    grid.caption = this.caption;
    grid.first = this.first;
    grid.last = this.last;
    grid.header.textContent = headerText(grid);
    next.forEach((row, r) =>
      row.forEach((text, col) => {
        const cell = grid.cells[r]?.[col];
        if (!cell || cell === document.activeElement) return;
        (grid.raw[r] as string[])[col] = text;
        cell.style.textAlign = this.table.aligns[col] ?? 'left';
        showCell(grid, r, col);
      }),
    );
    return true;
  }

  override destroy(dom: HTMLElement): void {
    const grid = grids.get(dom);
    if (grid?.timer != null) clearTimeout(grid.timer);
  }

  toDOM(view: EditorView): HTMLElement {
    const root = document.createElement('div');
    root.className = 'cm-md-table';
    const header = document.createElement('div');
    header.className = 'cm-md-table__header';
    const grid: Grid = {
      table: this.table,
      caption: this.caption,
      first: this.first,
      last: this.last,
      raw: cellsOf(this.table),
      cells: [],
      header,
      timer: null,
      edited: false,
    };
    grids.set(root, grid);
    header.textContent = headerText(grid);
    header.addEventListener('mousedown', (event) => {
      event.preventDefault();
      const open = root.querySelector('.cm-md-table__popover');
      if (open) open.remove();
      else root.insertBefore(popover(view, grid), header.nextSibling);
    });
    root.append(header);
    root.addEventListener('mousedown', (event) => {
      const target = event.target as HTMLElement;
      if (target.closest('th, td, button, input, .cm-md-table__header, .cm-md-table__popover')) return;
      event.preventDefault();
      const place = placeOf(view, grid);
      if (!place) return;
      view.dispatch({ selection: EditorSelection.range(view.state.doc.line(place.captionFirst + 1).from, view.state.doc.line(place.last + 1).to) });
      root.classList.add('is-selected');
      const clear = () => {
        root.classList.remove('is-selected');
        window.removeEventListener('keydown', clear, true);
        window.removeEventListener('mousedown', clear, true);
      };
      setTimeout(() => {
        window.addEventListener('keydown', clear, true);
        window.addEventListener('mousedown', clear, true);
      });
    });
    root.addEventListener('keydown', (event) => {
      if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'c') return;
      const selection = window.getSelection();
      const cell = selection?.anchorNode?.parentElement?.closest('th, td');
      if (cell && cell === selection?.focusNode?.parentElement?.closest('th, td') && !selection?.isCollapsed) return;
      event.preventDefault();
      void navigator.clipboard?.writeText(buildTableMarkdown(grid.table));
    });

    const table = document.createElement('table');
    const writeBack = () => {
      if (grid.timer !== null) clearTimeout(grid.timer);
      grid.timer = null;
      if (!grid.edited) return;
      grid.edited = false;
      const next: ParsedTable = {
        ...grid.table,
        header: grid.raw.slice(0, grid.table.header.length),
        body: grid.raw.slice(grid.table.header.length),
      };
      writeTableBack(view, grid, buildTableMarkdown(next));
    };
    grid.raw.forEach((row, r) => {
      const tr = document.createElement('tr');
      grid.cells.push([]);
      row.forEach((_text, col) => {
        const cell = document.createElement(r < grid.table.header.length ? 'th' : 'td');
        cell.contentEditable = 'true';
        cell.style.textAlign = grid.table.aligns[col] ?? 'left';
        grid.cells[r]?.push(cell);
        showCell(grid, r, col);
        cell.addEventListener('focus', () => (cell.textContent = grid.raw[r]?.[col] ?? ''));
        cell.addEventListener('input', () => {
          (grid.raw[r] as string[])[col] = cellMarkdown(cell.textContent ?? '');
          grid.edited = true;
          if (grid.timer !== null) clearTimeout(grid.timer);
          grid.timer = setTimeout(writeBack, 350);
        });
        cell.addEventListener('blur', () => {
          showCell(grid, r, col);
          writeBack();
        });
        cell.addEventListener('keydown', (event) => {
          const flat = grid.cells.flat();
          const index = flat.indexOf(cell);
          if (event.key === 'Tab') {
            event.preventDefault();
            flat[index + (event.shiftKey ? -1 : 1)]?.focus();
          } else if (event.key === 'Enter' && !event.shiftKey) {
            event.preventDefault();
            grid.cells[r + 1]?.[col]?.focus();
          } else if (event.key === 'Escape') {
            event.preventDefault();
            cell.blur();
            view.focus();
          }
        });
        tr.append(cell);
      });
      table.append(tr);
    });
    root.append(table);
    return root;
  }
}

/** Where the grid's table and its caption line are now (0-based lines); the grid remembers them. */
function placeOf(view: EditorView, grid: Grid): { first: number; last: number; captionFirst: number } | null {
  const lines = view.state.doc.toString().split('\n');
  const place = locateTable(lines, grid.first, grid.last);
  if (!place) return null;
  grid.first = place.first;
  grid.last = place.last;
  const hasCaption = place.first > 0 && /^<!-- table: .* -->$/.test((lines[place.first - 1] ?? '').trim());
  return { ...place, captionFirst: hasCaption ? place.first - 1 : place.first };
}

function replaceTable(view: EditorView, grid: Grid, markdown: string | null, caption?: string): void {
  const place = placeOf(view, grid);
  if (!place) return;
  const doc = view.state.doc;
  const from = doc.line(place.captionFirst + 1).from;
  const to = doc.line(place.last + 1).to;
  if (markdown === null) {
    // The table goes with its caption line and the line break after it.
    view.dispatch({ changes: { from, to: Math.min(doc.length, to + 1), insert: '' }, userEvent: 'delete.table' });
    return;
  }
  const keptCaption =
    caption === undefined ? (place.captionFirst < place.first ? doc.line(place.captionFirst + 1).text : null) : caption === '' ? null : captionLine(caption);
  view.dispatch({ changes: { from, to, insert: keptCaption === null ? markdown : `${keptCaption}\n${markdown}` }, userEvent: 'input.table' });
}

function popover(view: EditorView, grid: Grid): HTMLElement {
  const box = document.createElement('div');
  box.className = 'cm-md-table__popover';
  const caption = document.createElement('input');
  caption.placeholder = t('editor.table_add_caption');
  caption.value = grid.caption ?? '';
  caption.addEventListener('input', () => replaceTable(view, grid, buildTableMarkdown(grid.table), caption.value.trim()));
  box.append(caption);
  const stepper = (label: string, change: (delta: 1 | -1) => ParsedTable) => {
    const row = document.createElement('div');
    row.append(label);
    for (const [text, delta] of [
      ['−', -1],
      ['+', 1],
    ] as const) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = text;
      button.addEventListener('click', () => replaceTable(view, grid, buildTableMarkdown(change(delta))));
      row.append(button);
    }
    box.append(row);
  };
  stepper(t('editor.table_columns'), (delta) => withColumns(grid.table, grid.table.columns + delta));
  stepper(t('editor.table_rows'), (delta) => withBodyRows(grid.table, delta));
  const action = (label: string, run: () => void) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = label;
    button.addEventListener('click', run);
    box.append(button);
  };
  action(t('editor.table_copy_source'), () => void navigator.clipboard?.writeText(buildTableMarkdown(grid.table)));
  action(t('editor.table_delete'), () => replaceTable(view, grid, null));
  const outside = (event: MouseEvent) => {
    if (!box.contains(event.target as Node)) {
      box.remove();
      document.removeEventListener('mousedown', outside, true);
    }
  };
  setTimeout(() => document.addEventListener('mousedown', outside, true));
  return box;
}

function writeTableBack(view: EditorView, grid: Grid, markdown: string): void {
  const doc = view.state.doc;
  const lines = doc.toString().split('\n');
  const place = locateTable(lines, grid.first, grid.last);
  if (!place) return;
  grid.first = place.first;
  grid.last = place.last;
  const old = lines.slice(place.first, place.last + 1).join('\n');
  if (old === markdown) return;
  // A rebuilt table that would grow or shrink by more than a line is not this table any more.
  if (Math.abs(markdown.split('\n').length - (place.last - place.first + 1)) > 1) return;
  view.dispatch({
    changes: { from: doc.line(place.first + 1).from, to: doc.line(place.last + 1).to, insert: markdown },
    userEvent: 'input.table',
  });
}
