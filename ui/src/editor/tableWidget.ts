// The editable grid that replaces a Markdown table. Cells keep their raw Markdown; edits are
// written back into the text as one ordinary, undoable change with normalised separators.

import { EditorView, WidgetType } from '@codemirror/view';
import { t } from '../i18n';
import { buildTableMarkdown, findTables, isTableLine, parseTable, type ParsedTable } from './tableMarkdown';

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

  toDOM(view: EditorView): HTMLElement {
    const root = document.createElement('div');
    root.className = 'cm-md-table';
    const header = document.createElement('div');
    header.className = 'cm-md-table__header';
    const rows = this.table.header.length + this.table.body.length;
    header.textContent = `${this.caption ?? t('editor.table')} · ${this.table.columns} × ${rows}`;
    root.append(header);

    const grid = document.createElement('table');
    const cells: HTMLElement[][] = [];
    let timer: ReturnType<typeof setTimeout> | null = null;
    const raw: string[][] = [...this.table.header, ...this.table.body].map((row) =>
      Array.from({ length: this.table.columns }, (_, i) => row[i] ?? ''),
    );
    const writeBack = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      const next: ParsedTable = {
        ...this.table,
        header: raw.slice(0, this.table.header.length),
        body: raw.slice(this.table.header.length),
      };
      this.writeBack(view, buildTableMarkdown(next));
    };
    raw.forEach((row, r) => {
      const tr = document.createElement('tr');
      cells.push([]);
      row.forEach((_text, col) => {
        const cell = document.createElement(r < this.table.header.length ? 'th' : 'td');
        cell.contentEditable = 'true';
        cell.style.textAlign = this.table.aligns[col] ?? 'left';
        const show = () => {
          if (rich_cell.test(raw[r]?.[col] ?? '')) cell.innerHTML = renderCellHtml(raw[r]?.[col] ?? '');
          else cell.textContent = raw[r]?.[col] ?? '';
        };
        show();
        cell.addEventListener('focus', () => (cell.textContent = raw[r]?.[col] ?? ''));
        cell.addEventListener('input', () => {
          (raw[r] as string[])[col] = (cell.textContent ?? '').replace(/\|/g, '\\|').replace(/\n/g, ' ');
          if (timer !== null) clearTimeout(timer);
          timer = setTimeout(writeBack, 350);
        });
        cell.addEventListener('blur', () => {
          (raw[r] as string[])[col] = (cell.textContent ?? '').replace(/\n/g, ' ');
          show();
          writeBack();
        });
        cell.addEventListener('keydown', (event) => {
          const flat = cells.flat();
          const index = flat.indexOf(cell);
          if (event.key === 'Tab') {
            event.preventDefault();
            flat[index + (event.shiftKey ? -1 : 1)]?.focus();
          } else if (event.key === 'Enter' && !event.shiftKey) {
            event.preventDefault();
            cells[r + 1]?.[col]?.focus();
          } else if (event.key === 'Escape') {
            event.preventDefault();
            cell.blur();
            view.focus();
          }
        });
        tr.append(cell);
        cells[r]?.push(cell);
      });
      grid.append(tr);
    });
    root.append(grid);
    return root;
  }

  private writeBack(view: EditorView, markdown: string): void {
    const doc = view.state.doc;
    const lines = doc.toString().split('\n');
    const place = locateTable(lines, this.first, this.last);
    if (!place) return;
    const old = lines.slice(place.first, place.last + 1).join('\n');
    if (old === markdown) return;
    // A rebuilt table that would grow or shrink by more than a line is not this table any more.
    if (Math.abs(markdown.split('\n').length - (place.last - place.first + 1)) > 1) return;
    view.dispatch({
      changes: { from: doc.line(place.first + 1).from, to: doc.line(place.last + 1).to, insert: markdown },
      userEvent: 'input.table',
    });
  }
}
