// Text commands of the document editor: the formatting bar and the key map both call these, so
// a marker inserted from a button and from a key behave alike. They take anything with a state
// and a dispatch (a live editor or a test harness).

import { EditorSelection, type EditorState, type TransactionSpec } from '@codemirror/state';

export interface EditorTarget {
  readonly state: EditorState;
  dispatch(transaction: TransactionSpec): void;
}

/** Wraps the selection and keeps it selected inside the markers; empty: inserts "text" wrapped. */
export function wrapSelection(view: EditorTarget, before: string, after: string): boolean {
  const { from, to } = view.state.selection.main;
  const inner = from === to ? 'text' : view.state.sliceDoc(from, to);
  view.dispatch({
    changes: { from, to, insert: `${before}${inner}${after}` },
    selection: EditorSelection.range(from + before.length, from + before.length + inner.length),
    userEvent: 'input.format',
  });
  return true;
}

export function insertAtCursor(view: EditorTarget, text: string): boolean {
  const { from, to } = view.state.selection.main;
  view.dispatch({ changes: { from, to, insert: text }, selection: EditorSelection.cursor(from + text.length), userEvent: 'input' });
  return true;
}

export function insertLinePrefix(view: EditorTarget, prefix: string): boolean {
  const line = view.state.doc.lineAt(view.state.selection.main.head);
  const change = line.text.startsWith(prefix) ? { from: line.from, to: line.from + prefix.length, insert: '' } : { from: line.from, insert: prefix };
  view.dispatch({ changes: change, userEvent: 'input.format' });
  return true;
}

const comment_open = '<!-- ';
const comment_close = ' -->';

function isComment(text: string): boolean {
  return text.startsWith(comment_open) && text.endsWith(comment_close) && text.length >= comment_open.length + comment_close.length;
}

export function toggleComment(view: EditorTarget): boolean {
  const { from, to } = view.state.selection.main;
  let start = from;
  let end = to;
  if (from === to) {
    const line = view.state.doc.lineAt(from);
    start = line.from;
    end = line.to;
  }
  const text = view.state.sliceDoc(start, end);
  const unwrap = isComment(text);
  const replaced = unwrap ? text.slice(comment_open.length, text.length - comment_close.length) : `${comment_open}${text}${comment_close}`;
  // A bare cursor stays on the same character of the line's text.
  const shift = unwrap ? -comment_open.length : comment_open.length;
  const cursor = Math.min(Math.max(start, from + shift), start + replaced.length);
  view.dispatch({
    changes: { from: start, to: end, insert: replaced },
    selection: from === to ? EditorSelection.cursor(cursor) : EditorSelection.range(start, start + replaced.length),
    userEvent: 'input.format',
  });
  return true;
}

export function selectWord(view: EditorTarget): boolean {
  const { from, to, head } = view.state.selection.main;
  if (from !== to) return false;
  const line = view.state.doc.lineAt(head);
  let start = head - line.from;
  let end = start;
  while (start > 0 && /\w/.test(line.text[start - 1] ?? '')) start--;
  while (end < line.text.length && /\w/.test(line.text[end] ?? '')) end++;
  view.dispatch({ selection: EditorSelection.range(line.from + start, line.from + end) });
  return true;
}

export function selectLine(view: EditorTarget): boolean {
  const line = view.state.doc.lineAt(view.state.selection.main.head);
  view.dispatch({ selection: EditorSelection.range(line.from, line.to) });
  return true;
}

export function breakAfterLine(view: EditorTarget): boolean {
  const line = view.state.doc.lineAt(view.state.selection.main.head);
  view.dispatch({ changes: { from: line.to, insert: '\n' }, selection: EditorSelection.cursor(line.to + 1), userEvent: 'input' });
  return true;
}

export function breakBeforeLine(view: EditorTarget): boolean {
  const line = view.state.doc.lineAt(view.state.selection.main.head);
  view.dispatch({ changes: { from: line.from, insert: '\n' }, selection: EditorSelection.cursor(line.from), userEvent: 'input' });
  return true;
}

/** Swaps the cursor's line with its neighbour, keeping the column. */
export function swapLine(view: EditorTarget, direction: -1 | 1): boolean {
  const { doc } = view.state;
  const head = view.state.selection.main.head;
  const line = doc.lineAt(head);
  const otherNumber = line.number + direction;
  if (otherNumber < 1 || otherNumber > doc.lines) return false;
  const other = doc.line(otherNumber);
  const first = direction < 0 ? other : line;
  const second = direction < 0 ? line : other;
  const column = head - line.from;
  const movedFrom = direction < 0 ? first.from : first.from + second.length + 1;
  view.dispatch({
    changes: { from: first.from, to: second.to, insert: `${second.text}\n${first.text}` },
    selection: EditorSelection.cursor(movedFrom + Math.min(column, line.length)),
    userEvent: 'move.line',
  });
  return true;
}

export function indentLine(view: EditorTarget): boolean {
  return insertAt(view, '  ');
}

function insertAt(view: EditorTarget, text: string): boolean {
  const line = view.state.doc.lineAt(view.state.selection.main.head);
  view.dispatch({ changes: { from: line.from, insert: text }, userEvent: 'input.indent' });
  return true;
}

export function outdentLine(view: EditorTarget): boolean {
  const line = view.state.doc.lineAt(view.state.selection.main.head);
  const spaces = /^ {0,2}/.exec(line.text)?.[0].length ?? 0;
  if (spaces === 0) return false;
  view.dispatch({ changes: { from: line.from, to: line.from + spaces, insert: '' }, userEvent: 'delete.dedent' });
  return true;
}

export const table_template = '\n| Column 1 | Column 2 | Column 3 |\n| -------- | -------- | -------- |\n| Cell | Cell | Cell |\n';

/** The editor's own key bindings, ahead of the component's defaults. */
export function editorKeyBindings(): { key: string; run: (view: EditorTarget) => boolean; preventDefault?: boolean }[] {
  return [
    { key: 'Mod-b', run: (v) => wrapSelection(v, '**', '**') },
    { key: 'Mod-i', run: (v) => wrapSelection(v, '*', '*') },
    { key: 'Mod-k', run: (v) => wrapSelection(v, '[', '](url)') },
    { key: 'Mod-Shift-k', run: (v) => wrapSelection(v, '[[', ']]') },
    { key: 'Mod-e', run: (v) => wrapSelection(v, '`', '`') },
    { key: 'Mod-Shift-x', run: (v) => wrapSelection(v, '~~', '~~') },
    { key: 'Mod-d', run: selectWord, preventDefault: true },
    { key: 'Mod-l', run: selectLine, preventDefault: true },
    { key: 'Mod-/', run: toggleComment },
    { key: 'Mod-Enter', run: breakAfterLine },
    { key: 'Shift-Mod-Enter', run: breakBeforeLine },
    { key: 'Alt-ArrowUp', run: (v) => swapLine(v, -1) },
    { key: 'Alt-ArrowDown', run: (v) => swapLine(v, 1) },
    { key: 'Mod-]', run: indentLine },
    { key: 'Mod-[', run: outdentLine, preventDefault: true },
  ];
}
