import { EditorSelection, EditorState, type TransactionSpec } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { alignValue, findImageTarget, readImageSettings, removeVideoDirective, writeImageSetting } from './imageSettings';
import {
  applyTableOperation,
  cycleHeading,
  formatTableRows,
  insertSpeakerNotes,
  insertTable,
  setHeading,
  tableCells,
  tableCommand,
  toggleBold,
  toggleBulletList,
  toggleItalic,
  toggleNumberedList,
  type ScriptTarget,
} from './scriptCommands';
import { cardColour, filledBlocks, mediaMatches, pendingSlotHints } from './scriptDecorations';
import { lineStart, mapOffset, minimalChange, slideContentStart, slotClickEdit } from './scriptSync';

/** A text with "|" marking the selection (one "|" a cursor, two a range). */
function harness(marked: string, marker = '|'): ScriptTarget & { text(): string; selected(): string } {
  const first = marked.indexOf(marker);
  const second = marked.indexOf(marker, first + 1);
  const doc = marked.split(marker).join('');
  let state = EditorState.create({ doc, selection: second < 0 ? EditorSelection.cursor(first) : EditorSelection.range(first, second - 1) });
  return {
    get state() {
      return state;
    },
    dispatch(transaction: TransactionSpec) {
      state = state.update(transaction).state;
    },
    text: () => state.doc.toString(),
    selected: () => state.sliceDoc(state.selection.main.from, state.selection.main.to),
  };
}

describe('store and editor follow each other', () => {
  it.each([
    ['an insertion', 'abcdef', 'abXcdef', { from: 2, to: 2, insert: 'X' }],
    ['a deletion', 'abcdef', 'abef', { from: 2, to: 4, insert: '' }],
    ['a replacement in the middle', 'slide one\n---\nslide two', 'slide one\n---\nslide 2', { from: 20, to: 23, insert: '2' }],
    ['repeated letters do not overlap prefix and suffix', 'aaa', 'aaaa', { from: 3, to: 3, insert: 'a' }],
    ['equal texts', 'same', 'same', null],
  ])('%s is one minimal change', (_name, current, next, expected) => {
    const change = minimalChange(current, next);
    expect(change).toEqual(expected);
    if (change) expect(current.slice(0, change.from) + change.insert + current.slice(change.to)).toBe(next);
  });

  it('a director change to slide 3 leaves a cursor in slide 1 where it was', () => {
    const before = '---\nt: 1\n---\n# One here\n---\n# Two\n---\n# Three';
    const after = before.replace('# Three', '# Three, punchier');
    const cursor = before.indexOf('here');
    expect(mapOffset(cursor, minimalChange(before, after)!)).toBe(cursor);
  });

  const deck = '---\ntitle: D\n---\n<!-- layout: default -->\n\n# One\n---\n\n---\n\n<!-- layout: split -->\n<!-- image: a.png -->\n\n# Four\n\nBody';
  it.each([
    [0, deck.indexOf('# One')],
    [1, deck.indexOf('# Four')],
    [5, null],
  ])('selecting slide %i puts the cursor at its title line (blank parts are no slide)', (slide, expected) => {
    expect(slideContentStart(deck, slide)).toBe(expected);
  });

  it.each([
    [
      'a slide that ends in text gets two line breaks',
      '---\nt: 1\n---\n# A\n\nBody\n---\n# B',
      0,
      { insert: { from: 22, to: 22, insert: '\n\n' }, cursor: 24 },
    ],
    ['the last slide with one trailing break gets one more', '---\nt: 1\n---\n# A\n', 0, { insert: { from: 16, to: 16, insert: '\n' }, cursor: 18 }],
    ['two breaks already there are reused', '---\nt: 1\n---\n# A\n\n\n', 0, { insert: null, cursor: 18 }],
  ])('slot click: %s', (_name, text, slide, expected) => {
    expect(slotClickEdit(text, slide)).toEqual(expected);
  });

  it('a scroll target past the end goes to the last line', () => {
    expect(lineStart('a\nb\nc', 2)).toBe(2);
    expect(lineStart('a\nb\nc', 99)).toBe(4);
  });
});

describe('formatting commands', () => {
  it.each([
    ['bold wraps a selection', toggleBold, 'a |word| b', 'a **word** b', '**word**'],
    ['bold unwraps a wrapped selection', toggleBold, 'a |**word**| b', 'a word b', 'word'],
    ['bold without a selection inserts a selected placeholder', toggleBold, 'a | b', 'a **text** b', 'text'],
    ['italic wraps', toggleItalic, '|word|', '*word*', '*word*'],
    ['italic unwraps', toggleItalic, '|*word*|', 'word', 'word'],
    ['italic treats bold as not italic', toggleItalic, '|**word**|', '***word***', '***word***'],
    ['heading cycles none → #', cycleHeading, 'Ti|tle', '# Title', ''],
    ['heading cycles ### → none', cycleHeading, '### Ti|tle', 'Title', ''],
  ])('%s', (_name, command, marked, text, selected) => {
    const view = harness(marked);
    command(view);
    expect(view.text()).toBe(text);
    expect(view.selected()).toBe(selected);
  });

  it.each([
    [1, '## Old', '# Old'],
    [3, 'Plain', '### Plain'],
  ])('heading level %i replaces a leading run or adds the prefix', (level, line, expected) => {
    const view = harness(`${line}|`);
    setHeading(view, level);
    expect(view.text()).toBe(expected);
  });

  it.each([
    ['bullets added on each line', toggleBulletList, '|a\nb|', '- a\n- b'],
    ['bullets removed', toggleBulletList, '|- a\n* b|', 'a\nb'],
    ['numbers counted over the selection', toggleNumberedList, '|a\nb\nc|', '1. a\n2. b\n3. c'],
    ['numbers removed', toggleNumberedList, '|1. a\n12. b|', 'a\nb'],
  ])('%s', (_name, command, marked, expected) => {
    const view = harness(marked);
    command(view);
    expect(view.text()).toBe(expected);
  });

  it('speaker notes select their placeholder words; a table puts the cursor on "Column 1"', () => {
    const notes = harness('x|');
    insertSpeakerNotes(notes);
    expect(notes.text()).toBe('x\n<!-- notes: Speaker notes here -->\n');
    expect(notes.selected()).toBe('Speaker notes here');
    const table = harness('|');
    insertTable(table);
    expect(table.text()).toBe('\n| Column 1 | Column 2 |\n|----------|----------|\n|          |          |\n');
    expect(table.text().slice(table.state.selection.main.head).startsWith('Column 1')).toBe(true);
  });
});

describe('table commands', () => {
  const rows = [tableCells('| Name | Role |'), tableCells('|---|:-:|'), tableCells('| Ada | Lead |'), tableCells('| Bo | Dev |')];

  it('reads the cells between the bars and writes columns at their widest (at least 3)', () => {
    expect(tableCells('  | a |  b |  ')).toEqual(['a', 'b']);
    expect(
      formatTableRows([
        ['a', 'Long cell'],
        ['---', '---'],
        ['bb', ''],
      ]),
    ).toEqual(['| a   | Long cell |', '| --- | --------- |', '| bb  |           |']);
  });

  it.each([
    ['removing with the cursor on the header removes the last row', 'remove-row', 0, ['Name', '---', 'Ada']],
    ['removing with the cursor on a row removes that row', 'remove-row', 2, ['Name', '---', 'Bo']],
    ['adding a row appends empty cells', 'add-row', 2, ['Name', '---', 'Ada', 'Bo', '']],
  ] as const)('%s', (_name, operation, cursor, firsts) => {
    expect(applyTableOperation(rows, operation, cursor)?.map((row) => row[0])).toEqual(firsts);
  });

  it('a column added to a two-cell header is "Col 3", dashes below, empty elsewhere', () => {
    expect(applyTableOperation(rows, 'add-column', 0)?.map((row) => row[2])).toEqual(['Col 3', '---', '', '']);
  });

  it.each([
    ['a two-row table keeps its rows', [['a'], ['---']], 'remove-row'],
    ['the separator row is never removed', [['a'], ['b'], ['---']], 'remove-row'],
    ['single cells keep their column', [['a'], ['---']], 'remove-column'],
  ] as const)('%s', (_name, table, operation) => {
    expect(applyTableOperation(table, operation, 2)).toBeNull();
  });

  it('works on the "|" block around the cursor and does nothing outside a table', () => {
    const view = harness('Intro\n| a | b |\n|---|---|\n| c| d |\nOutro‸', '‸');
    expect(tableCommand(view, 'format')).toBe(false);
    const inside = harness('Intro\n| a | b |\n|---|---|\n| ‸c| d |\nOut', '‸');
    expect(tableCommand(inside, 'format')).toBe(true);
    expect(inside.text()).toBe('Intro\n| a   | b   |\n| --- | --- |\n| c   | d   |\nOut');
  });
});

describe('image settings', () => {
  const text = '---\nt: 1\n---\n# A\n---\n<!-- layout: split -->\n<!-- image: /p/x.png -->\n# B';
  const target = findImageTarget(text, '/p/x.png')!;

  it.each([
    [
      'Contain then Cover leaves no image-fit',
      [
        ['image-fit', 'contain'],
        ['image-fit', 'cover'],
      ],
      '',
    ],
    ['Left with Center writes "left center"', [['image-align', alignValue('left', 'center')]], '<!-- image-align: left center -->'],
    [
      'Center with Center removes image-align',
      [
        ['image-align', 'left top'],
        ['image-align', alignValue('center', 'center')],
      ],
      '',
    ],
    ['a caption is written after the image', [['image-title', 'Dawn']], '<!-- image-title: Dawn -->'],
  ])('%s', (_name, writes, line) => {
    let next = text;
    for (const [key, value] of writes) next = writeImageSetting(next, findImageTarget(next, '/p/x.png')!, key!, value!);
    expect(next).toBe(line === '' ? text : text.replace('<!-- image: /p/x.png -->', `<!-- image: /p/x.png -->\n${line}`));
  });

  it('reads the current values of the slide holding the image', () => {
    const set = writeImageSetting(writeImageSetting(text, target, 'image-opacity', '0.5'), target, 'image-fit', 'contain');
    expect(readImageSettings(set, findImageTarget(set, '/p/x.png')!)).toMatchObject({ fit: 'contain', opacity: 0.5, alignH: 'center', alignV: 'center' });
    expect(findImageTarget(text, '/elsewhere.png')).toBeNull();
  });

  it('removes a video with the line break before it', () => {
    const video = '---\nt: 1\n---\n# A\n<!-- video: https://youtu.be/abcdefghijk -->\n';
    expect(removeVideoDirective(video, findImageTarget(video, 'https://youtu.be/abcdefghijk')!)).toBe('---\nt: 1\n---\n# A\n');
  });
});

describe('decoration rules', () => {
  it('finds Markdown images, image and video directives and embeds, skipping none and object URLs', () => {
    const text =
      '![a](pic.png) <!-- image: none --> <!-- image: blob:x --> <!-- video: https://youtu.be/abcdefghijk --> ![[cover.jpg]] <!-- image: assets/b.png -->';
    expect(mediaMatches(text).map((match) => [match.value, match.video])).toEqual([
      ['pic.png', false],
      ['https://youtu.be/abcdefghijk', true],
      ['cover.jpg', false],
      ['assets/b.png', false],
    ]);
  });

  it.each([
    ['a title and two paragraphs', '<!-- layout: x -->\n# T\n\nOne\n\nTwo', 3],
    ['paragraphs only', 'One\n\nTwo', 2],
    ['a heading further down still counts once', 'One\n\n## Two', 3],
    ['comments only', '<!-- layout: x -->', 0],
  ])('filled blocks: %s', (_name, part, expected) => {
    expect(filledBlocks(part)).toBe(expected);
  });

  it('shows the empty slots of the slot layout under the cursor only', () => {
    const text = '---\nt: 1\n---\n<!-- layout: kpi-stats_014 -->\n# Revenue\n---\n# Other';
    const hints = pendingSlotHints(text, text.indexOf('Revenue'));
    expect(hints?.hints[0]).toBe('Metric');
    expect(hints?.at).toBe(text.indexOf('\n---\n# Other'));
    expect(pendingSlotHints(text, text.indexOf('Other'))).toBeNull();
  });

  it('slide cards run from violet to sand', () => {
    expect([cardColour(0, 3), cardColour(2, 3), cardColour(0, 1)]).toEqual(['124, 106, 239', '200, 169, 126', '124, 106, 239']);
  });
});
