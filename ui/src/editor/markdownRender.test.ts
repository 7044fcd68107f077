// @vitest-environment jsdom
import { EditorSelection, EditorState, type TransactionSpec } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { describe, expect, it } from 'vitest';
import { frontMatterClose, frontMatterSummary } from './frontmatterFold';
import { markdownRenderExtension, tableParts } from './markdownRender';
import { toggleTaskAt } from './renderWidgets';
import { locateTable } from './tableWidget';
import { parseTable } from './tableMarkdown';

// The root class each widget draws, so a test reads what the user would see in the editor.
const widget_classes = ['cm-md-table', 'cm-md-code-card', 'cm-md-math-block', 'cm-md-math-inline', 'cm-md-checkbox', 'cm-md-hr'];

/** What the editor shows for `doc` with the cursor at `cursor`: line texts, line classes, marks, widgets. */
function render(doc: string, cursor = doc.length): { text: string[]; marks: Record<string, string[]>; widgets: string[]; lines: string[] } {
  const parent = document.createElement('div');
  document.body.append(parent);
  const view = new EditorView({
    state: EditorState.create({ doc, selection: EditorSelection.cursor(cursor), extensions: markdownRenderExtension(null, '/v', '/v/n.md') }),
    parent,
  });
  try {
    const isWidget = (el: Element) => widget_classes.some((name) => el.classList.contains(name));
    const result = { text: [] as string[], marks: {} as Record<string, string[]>, widgets: [] as string[], lines: [] as string[] };
    for (const el of view.contentDOM.querySelectorAll('*')) {
      if (isWidget(el)) {
        result.widgets.push(widget_classes.find((name) => el.classList.contains(name)) ?? '');
        continue;
      }
      if (el.closest(widget_classes.map((name) => `.${name}`).join(','))) continue;
      const own = [...el.classList].filter((name) => name.startsWith('cm-md-'));
      if (el.classList.contains('cm-line')) {
        result.text.push(el.textContent ?? '');
        const number = view.state.doc.lineAt(view.posAtDOM(el)).number;
        for (const name of own) result.lines.push(`${number}:${name}`);
      } else {
        for (const name of own) (result.marks[name] ??= []).push(el.textContent ?? '');
      }
    }
    return result;
  } finally {
    view.destroy();
    parent.remove();
  }
}

describe('live rendering', () => {
  it('shows the cursor line raw and renders the others', () => {
    const doc = '# Title\n**bold** and *it*\n**raw here**';
    const out = render(doc);
    expect(out.text).toEqual(['Title', 'bold and it', '**raw here**']);
    expect(out.marks['cm-md-bold']).toEqual(['bold']);
    expect(out.marks['cm-md-italic']).toEqual(['it']);
    expect(out.lines).toEqual(['1:cm-md-h1']);
  });

  it.each([
    ['a table', '| a | b |\n|---|---|\n| 1 | 2 |\n\nend', ['cm-md-table']],
    ['a table on the cursor line', '| a | b |\n|---|---|\n| 1 | 2 |', ['cm-md-table']],
    ['a table inside fenced code', '```\n| a | b |\n|---|---|\n```\nend', ['cm-md-code-card']],
    ['a code block, cursor outside', '```js\nx\n```\nend', ['cm-md-code-card']],
    ['display math', '$$\nx^2\n$$\nend', ['cm-md-math-block']],
    ['inline math between two dollars', '$5 and $6\nend', ['cm-md-math-inline']],
    ['an escaped dollar opens nothing', '\\$5 and 6\nend', []],
    ['a task box', '  - [X] done\nend', ['cm-md-checkbox']],
    ['a rule', '---\nend', ['cm-md-hr']],
  ])('%s', (_label, doc, widgets) => {
    expect(render(doc, doc.length).widgets).toEqual(widgets);
  });

  it('shows a fenced block raw while the cursor is inside it', () => {
    const doc = '```js\nx\n```\nend';
    const out = render(doc, 7);
    expect(out.widgets).toEqual([]);
    expect(out.lines).toEqual(['1:cm-md-code-fence-line', '2:cm-md-code-block-line', '3:cm-md-code-fence-line']);
  });

  it('styles wikilinks, links and tags with the attributes the click handlers read', () => {
    const out = render('see [[Plan#Top|the plan]] and [site](https://a.example) #tag-1\nend');
    expect(out.marks['cm-md-wikilink']).toEqual(['Plan#Top|the plan']);
    expect(out.marks['cm-md-link-text']).toEqual(['site']);
    expect(out.marks['cm-md-tag']).toEqual(['tag-1']);
  });
});

describe('task boxes', () => {
  it.each([
    ['  - [X] done', '  - [ ] done'],
    ['- [ ] todo', '- [x] todo'],
  ])('%j toggles to %j', (line, expected) => {
    const target = {
      state: EditorState.create({ doc: line }),
      dispatch(transaction: TransactionSpec) {
        target.state = target.state.update(transaction).state;
      },
    };
    toggleTaskAt(target, 0);
    expect(target.state.doc.toString()).toBe(expected);
  });
});

describe('front matter', () => {
  const withFront = (inner: number) => ['---', ...Array.from({ length: inner }, (_, i) => `k${i}: v`), '---', 'body'].join('\n');
  it.each([
    [3, 5],
    [48, 50],
    [60, 0],
  ])('a block of %i fields closes on line %i (0: not front matter)', (inner, close) => {
    expect(frontMatterClose(EditorState.create({ doc: withFront(inner) }))).toBe(close);
  });

  it('summarises the type and the fields, skipping comments and blanks', () => {
    expect(frontMatterSummary(['type: note', '# comment', '', 'tags: [a]'])).toBe('frontmatter  type: note · 2 fields');
    expect(frontMatterSummary(['a: 1'])).toBe('frontmatter  1 fields');
  });
});

describe('table write-back placement', () => {
  it('follows a table that moved a few lines, and gives up far away', () => {
    const lines = ['x', 'y', '| a | b |', '|---|---|', '| 1 | 2 |'];
    expect(locateTable(lines, 0, 2)).toEqual({ first: 2, last: 4 });
    expect(locateTable(lines, 2, 4)).toEqual({ first: 2, last: 4 });
    expect(locateTable([...Array(40).fill('x'), ...lines.slice(2)], 0, 2)).toBeNull();
  });
});

describe('a table while the cursor is on one of its lines', () => {
  it.each([
    ['outside the table', 9, [{ first: 2, last: 5, widget: true }]],
    ['on its last line', 5, [{ first: 2, last: 4, widget: true }]],
    ['on its first line', 2, [{ first: 3, last: 5, widget: true }]],
    [
      'on a middle line',
      3,
      [
        { first: 2, last: 2, widget: true },
        { first: 4, last: 5, widget: false },
      ],
    ],
  ])('%s: the grid never covers the cursor line', (_label, cursor, parts) => {
    expect(tableParts(2, 5, cursor)).toEqual(parts);
  });

  const middle = '| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\nend';
  it.each([
    ['the separator being typed', 'x\n| a | b |\n|--', -1, ['x', '|--']],
    ['the first body row being typed', 'x\n| a | b |\n|---|---|\n| 1 |', -1, ['x', '| 1 |']],
    ['a middle row under the cursor', middle, middle.indexOf('| 1'), ['| 1 | 2 |', 'end']],
  ])('renders the grid and keeps %s as text', (_label, doc, cursor, text) => {
    const out = render(doc, cursor < 0 ? doc.length : cursor);
    expect(out.widgets).toEqual(['cm-md-table']);
    expect(out.text).toEqual(text);
  });
});

describe('table cells', () => {
  function grid(doc: string) {
    const parent = document.createElement('div');
    document.body.append(parent);
    const view = new EditorView({
      state: EditorState.create({ doc, selection: EditorSelection.cursor(doc.length), extensions: markdownRenderExtension(null, '/v', '/v/n.md') }),
      parent,
    });
    // jsdom focuses no editable element without a tab index; a browser focuses every cell.
    const cells = () => [...view.contentDOM.querySelectorAll<HTMLElement>('.cm-md-table th, .cm-md-table td')].map((cell) => ((cell.tabIndex = 0), cell));
    return { view, cells, done: () => (view.destroy(), parent.remove()) };
  }
  function typeIn(cell: HTMLElement, text: string) {
    cell.focus();
    cell.textContent = text;
    cell.dispatchEvent(new Event('input'));
  }
  const doc = '| a | b |\n|---|---|\n| 1 | 2 |\n\nend';

  it('writes nothing back when a cell is entered and left without typing', () => {
    const { view, cells, done } = grid(doc);
    cells()[2]?.focus();
    cells()[2]?.blur();
    expect(view.state.doc.toString()).toBe(doc);
    done();
  });

  it('writes a typed cell back on leaving it, a typed "|" staying inside the cell', () => {
    const { view, cells, done } = grid(doc);
    const cell = cells()[2]!;
    typeIn(cell, '1|x');
    cell.blur();
    const text = view.state.doc.toString();
    expect(text).toBe('| a | b |\n| ---------- | ---------- |\n| 1\\|x | 2 |\n\nend');
    expect(parseTable(text.split('\n').slice(0, 3)).body).toEqual([['1\\|x', '2']]);
    done();
  });

  it('keeps the focused cell, and what is typed in it, when its own write-back lands', () => {
    const { view, cells, done } = grid(doc);
    const cell = cells()[2]!;
    typeIn(cell, '10');
    // The write-back of the first input lands; the user goes on typing in the same cell.
    cell.blur();
    typeIn(cell, '100');
    view.dispatch({ changes: { from: view.state.doc.length, insert: '!' } });
    expect(cells()[2]).toBe(cell);
    expect(document.activeElement).toBe(cell);
    expect(cell.textContent).toBe('100');
    cell.blur();
    expect(view.state.doc.toString()).toBe('| a | b |\n| ---------- | ---------- |\n| 100 | 2 |\n\nend!');
    done();
  });
});
