import { EditorSelection, EditorState, type TransactionSpec } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { breakBeforeLine, insertLinePrefix, outdentLine, selectWord, swapLine, toggleComment, wrapSelection, type EditorTarget } from './editorCommands';

/** "|" marks the cursor, "[" and "]" a selection. */
function harness(marked: string): EditorTarget & { text(): string } {
  const anchor = marked.indexOf('[');
  const cursor = marked.indexOf('|');
  const doc = marked.replace(/[[\]|]/g, '');
  const selection = anchor >= 0 ? EditorSelection.single(anchor, marked.indexOf(']') - 1) : EditorSelection.single(cursor < 0 ? 0 : cursor);
  const target = {
    state: EditorState.create({ doc, selection }),
    dispatch(transaction: TransactionSpec) {
      target.state = target.state.update(transaction).state;
    },
    text() {
      const { from, to } = target.state.selection.main;
      const d = target.state.doc.toString();
      return from === to ? `${d.slice(0, from)}|${d.slice(from)}` : `${d.slice(0, from)}[${d.slice(from, to)}]${d.slice(to)}`;
    },
  };
  return target;
}

describe('editor text commands', () => {
  it.each([
    ['wrap selection', 'a [bc] d', (v: EditorTarget) => wrapSelection(v, '**', '**'), 'a **[bc]** d'],
    ['wrap nothing inserts text', 'a |', (v: EditorTarget) => wrapSelection(v, '[', '](url)'), 'a [[text]](url)'],
    ['comment a line', 'x|y\nz', toggleComment, '<!-- x|y -->\nz'],
    ['uncomment a line', '<!-- x|y -->', toggleComment, 'x|y'],
    ['uncomment a selection', '[<!-- ab -->]', toggleComment, '[ab]'],
    ['comment a selection', 'q [ab] r', toggleComment, 'q [<!-- ab -->] r'],
    ['select a word', 'foo ba|r_1 baz', selectWord, 'foo [bar_1] baz'],
    ['prefix on', 'ab|c', (v: EditorTarget) => insertLinePrefix(v, '## '), '## ab|c'],
    ['prefix off', '## ab|c', (v: EditorTarget) => insertLinePrefix(v, '## '), 'ab|c'],
    ['swap up keeps column', 'one\ntw|o', (v: EditorTarget) => swapLine(v, -1), 'tw|o\none'],
    ['swap down keeps column', 'o|ne\ntwo\nthree', (v: EditorTarget) => swapLine(v, 1), 'two\no|ne\nthree'],
    ['outdent up to two spaces', '   a|', outdentLine, ' a|'],
    ['break before line', 'ab|c', breakBeforeLine, '|\nabc'],
  ])('%s', (_label, start, command, expected) => {
    const v = harness(start);
    command(v);
    expect(v.text()).toBe(expected);
  });
});
