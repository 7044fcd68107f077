// The script editor's text commands: the toolbars and the formatting menu call these. Each takes
// anything with a state and a dispatch (a live editor or a test harness) and answers whether it
// changed the text. Table commands work on the block of "|" lines around the cursor's line.

import { EditorSelection, type EditorState, type TransactionSpec } from '@codemirror/state';

export interface ScriptTarget {
  readonly state: EditorState;
  dispatch(transaction: TransactionSpec): void;
}

const format = (transaction: TransactionSpec): TransactionSpec => ({ ...transaction, userEvent: 'input.format', scrollIntoView: true });

/** Heading level k on the cursor's line: a leading "#" run of one to three is replaced, else the prefix is added. */
export function setHeading(view: ScriptTarget, level: number): boolean {
  const line = view.state.doc.lineAt(view.state.selection.main.head);
  const prefix = `${'#'.repeat(level)} `;
  const present = /^#{1,3} /.exec(line.text);
  view.dispatch(format({ changes: { from: line.from, to: line.from + (present?.[0].length ?? 0), insert: prefix } }));
  return true;
}

/** The floating toolbar's H: none → "# " → "## " → "### " → none. */
export function cycleHeading(view: ScriptTarget): boolean {
  const line = view.state.doc.lineAt(view.state.selection.main.head);
  const present = /^(#{1,3}) /.exec(line.text);
  const level = present ? (present[1]?.length ?? 0) : 0;
  const insert = level >= 3 ? '' : `${'#'.repeat(level + 1)} `;
  view.dispatch(format({ changes: { from: line.from, to: line.from + (present?.[0].length ?? 0), insert } }));
  return true;
}

/**
 * Wraps the selection in `marker`, or unwraps a selection that already starts and ends with it;
 * without a selection inserts the marker around `placeholder`, which stays selected.
 */
export function toggleWrap(view: ScriptTarget, marker: string, placeholder = 'text', isWrapped?: (text: string) => boolean): boolean {
  const { from, to } = view.state.selection.main;
  if (from === to) {
    view.dispatch(
      format({
        changes: { from, insert: `${marker}${placeholder}${marker}` },
        selection: EditorSelection.range(from + marker.length, from + marker.length + placeholder.length),
      }),
    );
    return true;
  }
  const text = view.state.sliceDoc(from, to);
  const wrapped = isWrapped ? isWrapped(text) : text.length > marker.length * 2 && text.startsWith(marker) && text.endsWith(marker);
  const next = wrapped ? text.slice(marker.length, text.length - marker.length) : `${marker}${text}${marker}`;
  view.dispatch(format({ changes: { from, to, insert: next }, selection: EditorSelection.range(from, from + next.length) }));
  return true;
}

export const toggleBold = (view: ScriptTarget) => toggleWrap(view, '**');
/** A selection that starts with "**" is bold, not italic: it gets wrapped again. */
export const toggleItalic = (view: ScriptTarget) =>
  toggleWrap(view, '*', 'text', (text) => text.length > 2 && text.startsWith('*') && !text.startsWith('**') && text.endsWith('*'));
export const toggleStrike = (view: ScriptTarget) => toggleWrap(view, '~~');

export function inlineCode(view: ScriptTarget): boolean {
  const { from, to } = view.state.selection.main;
  if (from === to) {
    view.dispatch(format({ changes: { from, insert: '`code`' }, selection: EditorSelection.range(from + 1, from + 5) }));
    return true;
  }
  const text = view.state.sliceDoc(from, to);
  view.dispatch(format({ changes: { from, to, insert: `\`${text}\`` }, selection: EditorSelection.range(from, from + text.length + 2) }));
  return true;
}

export function codeBlock(view: ScriptTarget): boolean {
  const { from, to } = view.state.selection.main;
  const insert = '\n```\n\n```\n';
  view.dispatch(format({ changes: { from, to, insert }, selection: EditorSelection.cursor(from + 5) }));
  return true;
}

export function toggleBlockquote(view: ScriptTarget): boolean {
  const line = view.state.doc.lineAt(view.state.selection.main.head);
  const change = line.text.startsWith('> ') ? { from: line.from, to: line.from + 2, insert: '' } : { from: line.from, insert: '> ' };
  view.dispatch(format({ changes: change }));
  return true;
}

function selectedLines(state: EditorState): { from: number; text: string }[] {
  const { from, to } = state.selection.main;
  const first = state.doc.lineAt(from).number;
  const last = state.doc.lineAt(to).number;
  const lines: { from: number; text: string }[] = [];
  for (let number = first; number <= last; number += 1) {
    const line = state.doc.line(number);
    lines.push({ from: line.from, text: line.text });
  }
  return lines;
}

/** On each selected line: removes "- " or "* ", or adds "- ". */
export function toggleBulletList(view: ScriptTarget): boolean {
  const changes = selectedLines(view.state).map((line) => {
    const marker = /^[-*] /.exec(line.text);
    return marker ? { from: line.from, to: line.from + 2, insert: '' } : { from: line.from, insert: '- ' };
  });
  view.dispatch(format({ changes }));
  return true;
}

/** On each selected line: removes "N. ", or adds "k. " counting from 1 over the selection. */
export function toggleNumberedList(view: ScriptTarget): boolean {
  const changes = selectedLines(view.state).map((line, idx) => {
    const marker = /^\d+\. /.exec(line.text);
    return marker ? { from: line.from, to: line.from + marker[0].length, insert: '' } : { from: line.from, insert: `${idx + 1}. ` };
  });
  view.dispatch(format({ changes }));
  return true;
}

export function insertText(view: ScriptTarget, insert: string, select?: { from: number; to: number }): boolean {
  const { from, to } = view.state.selection.main;
  const selection = select ? EditorSelection.range(from + select.from, from + select.to) : EditorSelection.cursor(from + insert.length);
  view.dispatch(format({ changes: { from, to, insert }, selection }));
  return true;
}

export const insertSlideBreak = (view: ScriptTarget) => insertText(view, '\n\n---\n\n');

const notes_text = 'Speaker notes here';
export function insertSpeakerNotes(view: ScriptTarget): boolean {
  const insert = `\n<!-- notes: ${notes_text} -->\n`;
  const at = insert.indexOf(notes_text);
  return insertText(view, insert, { from: at, to: at + notes_text.length });
}

export const insertImageDirective = (view: ScriptTarget, reference: string) => insertText(view, `\n<!-- image: ${reference} -->\n`);

export function insertTable(view: ScriptTarget): boolean {
  const insert = '\n| Column 1 | Column 2 |\n|----------|----------|\n|          |          |\n';
  const at = insert.indexOf('Column 1');
  return insertText(view, insert, { from: at, to: at });
}

// ---- Tables ----

/** The cells of a table line: the cells between its bars, trimmed (the last dropped when empty). */
export function tableCells(line: string): string[] {
  const cells = line.trim().split('|').slice(1);
  if (cells.length > 0 && (cells[cells.length - 1] ?? '').trim() === '') cells.pop();
  return cells.map((cell) => cell.trim());
}

const isSeparatorRow = (cells: readonly string[]) => cells.length > 0 && cells.every((cell) => /^[-:\s]*$/.test(cell));
const isDashRow = (cells: readonly string[]) => cells.length > 0 && cells.every((cell) => /^:?-+:?$/.test(cell) || /^[-:]+$/.test(cell));

/** The table written back: columns as wide as their longest cell (at least 3), the dash row redrawn. */
export function formatTableRows(rows: readonly (readonly string[])[]): string[] {
  const columns = Math.max(0, ...rows.map((row) => row.length));
  const widths = Array.from({ length: columns }, (_, col) =>
    Math.max(3, ...rows.map((row, idx) => (idx === 1 && isDashRow(row) ? 0 : (row[col] ?? '').length))),
  );
  return rows.map((row, idx) => {
    if (idx === 1 && isDashRow(row)) return `| ${widths.map((width) => '-'.repeat(width)).join(' | ')} |`;
    return `| ${widths.map((width, col) => (row[col] ?? '').padEnd(width)).join(' | ')} |`;
  });
}

export type TableOperation = 'add-row' | 'remove-row' | 'add-column' | 'remove-column' | 'format';

/**
 * The new rows of a table after an operation, with `cursorRow` the row the cursor is on;
 * null when the operation does not apply (removing one of two rows, a column of single cells).
 */
export function applyTableOperation(rows: readonly (readonly string[])[], operation: TableOperation, cursorRow: number): string[][] | null {
  const copy = rows.map((row) => [...row]);
  switch (operation) {
    case 'format':
      return copy;
    case 'add-row': {
      const width = Math.max(0, ...rows.map((row) => row.length));
      return [...copy, Array.from({ length: width }, () => '')];
    }
    case 'remove-row': {
      if (rows.length <= 2) return null;
      const target = cursorRow <= 1 ? rows.length - 1 : cursorRow;
      if (isSeparatorRow(rows[target] ?? [])) return null;
      copy.splice(target, 1);
      return copy;
    }
    case 'add-column':
      return copy.map((row, idx) => [...row, isDashRow(row) && idx > 0 ? '---' : idx === 0 ? `Col ${row.length + 1}` : '']);
    case 'remove-column':
      if (rows.every((row) => row.length <= 1)) return null;
      return copy.map((row) => row.slice(0, -1));
  }
}

/** Runs a table operation on the "|" block around the cursor's line; false outside a table. */
export function tableCommand(view: ScriptTarget, operation: TableOperation): boolean {
  const { doc } = view.state;
  const cursorLine = doc.lineAt(view.state.selection.main.head).number;
  const isTableLine = (number: number) => doc.line(number).text.trim().startsWith('|');
  if (!isTableLine(cursorLine)) return false;
  let first = cursorLine;
  while (first > 1 && isTableLine(first - 1)) first -= 1;
  let last = cursorLine;
  while (last < doc.lines && isTableLine(last + 1)) last += 1;
  const rows: string[][] = [];
  for (let number = first; number <= last; number += 1) rows.push(tableCells(doc.line(number).text));
  const next = applyTableOperation(rows, operation, cursorLine - first);
  if (!next) return false;
  const from = doc.line(first).from;
  const to = doc.line(last).to;
  const lines = formatTableRows(next);
  const row = Math.min(cursorLine - first, lines.length - 1);
  const cursor = from + lines.slice(0, row).reduce((sum, line) => sum + line.length + 1, 0) + 2;
  view.dispatch(format({ changes: { from, to, insert: lines.join('\n') }, selection: EditorSelection.cursor(cursor) }));
  return true;
}
