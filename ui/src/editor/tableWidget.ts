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
    header.addEventListener('mousedown', (event) => {
      event.preventDefault();
      const open = root.querySelector('.cm-md-table__popover');
      if (open) open.remove();
      else root.insertBefore(this.popover(view), header.nextSibling);
    });
    root.append(header);
    root.addEventListener('mousedown', (event) => {
      const target = event.target as HTMLElement;
      if (target.closest('th, td, button, input, .cm-md-table__header, .cm-md-table__popover')) return;
      event.preventDefault();
      const place = this.place(view);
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
      void navigator.clipboard?.writeText(buildTableMarkdown(this.table));
    });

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

  /** Where this table and its caption line are now (0-based lines). */
  private place(view: EditorView): { first: number; last: number; captionFirst: number } | null {
    const lines = view.state.doc.toString().split('\n');
    const place = locateTable(lines, this.first, this.last);
    if (!place) return null;
    const hasCaption = place.first > 0 && /^<!-- table: .* -->$/.test((lines[place.first - 1] ?? '').trim());
    return { ...place, captionFirst: hasCaption ? place.first - 1 : place.first };
  }

  private replaceTable(view: EditorView, markdown: string | null, caption?: string): void {
    const place = this.place(view);
    if (!place) return;
    const doc = view.state.doc;
    const from = doc.line(place.captionFirst + 1).from;
    const to = doc.line(place.last + 1).to;
    if (markdown === null) {
      // The table goes with its caption line and the line break after it.
      view.dispatch({ changes: { from, to: Math.min(doc.length, to + 1), insert: '' }, userEvent: 'delete.table' });
      return;
    }
    const keptCaption = caption === undefined ? (place.captionFirst < place.first ? doc.line(place.captionFirst + 1).text : null) : caption === '' ? null : captionLine(caption);
    view.dispatch({ changes: { from, to, insert: keptCaption === null ? markdown : `${keptCaption}\n${markdown}` }, userEvent: 'input.table' });
  }

  private popover(view: EditorView): HTMLElement {
    const box = document.createElement('div');
    box.className = 'cm-md-table__popover';
    const caption = document.createElement('input');
    caption.placeholder = t('editor.table_add_caption');
    caption.value = this.caption ?? '';
    caption.addEventListener('input', () => this.replaceTable(view, buildTableMarkdown(this.table), caption.value.trim()));
    box.append(caption);
    const stepper = (label: string, change: (delta: 1 | -1) => ParsedTable) => {
      const row = document.createElement('div');
      row.append(label);
      for (const [text, delta] of [['−', -1], ['+', 1]] as const) {
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = text;
        button.addEventListener('click', () => this.replaceTable(view, buildTableMarkdown(change(delta))));
        row.append(button);
      }
      box.append(row);
    };
    stepper(t('editor.table_columns'), (delta) => withColumns(this.table, this.table.columns + delta));
    stepper(t('editor.table_rows'), (delta) => withBodyRows(this.table, delta));
    const action = (label: string, run: () => void) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = label;
      button.addEventListener('click', run);
      box.append(button);
    };
    action(t('editor.table_copy_source'), () => void navigator.clipboard?.writeText(buildTableMarkdown(this.table)));
    action(t('editor.table_delete'), () => this.replaceTable(view, null));
    const outside = (event: MouseEvent) => {
      if (!box.contains(event.target as Node)) {
        box.remove();
        document.removeEventListener('mousedown', outside, true);
      }
    };
    setTimeout(() => document.addEventListener('mousedown', outside, true));
    return box;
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
