import { EditorSelection, EditorState, type TransactionSpec } from '@codemirror/state';
import type { Decoration } from '@codemirror/view';
import { describe, expect, it } from 'vitest';
import { frontMatterClose, frontMatterSummary } from './frontmatterFold';
import { buildDecorations } from './markdownRender';
import { toggleTaskAt } from './renderWidgets';
import { locateTable } from './tableWidget';

interface Seen {
  readonly from: number;
  readonly to: number;
  readonly kind: string;
}

/** What the renderer does to `doc` with the cursor at `cursor`: hidden text, classes and widgets. */
function render(doc: string, cursor = doc.length): { hidden: string[]; marks: Record<string, string[]>; widgets: string[]; lines: string[] } {
  const state = EditorState.create({ doc, selection: EditorSelection.cursor(cursor) });
  const seen: Seen[] = [];
  const set = buildDecorations(state, { vaultPath: '/v', currentFilePath: '/v/n.md' });
  const result = { hidden: [] as string[], marks: {} as Record<string, string[]>, widgets: [] as string[], lines: [] as string[] };
  set.between(0, doc.length, (from, to, value: Decoration) => {
    seen.push({ from, to, kind: '' });
    const shape = value.spec as { class?: string; widget?: { constructor: { name: string } }; block?: boolean };
    if (shape.widget) result.widgets.push(shape.widget.constructor.name);
    else if (from === to && shape.class) result.lines.push(`${state.doc.lineAt(from).number}:${shape.class}`);
    else if (shape.class) (result.marks[shape.class] ??= []).push(doc.slice(from, to));
    else result.hidden.push(doc.slice(from, to));
  });
  return result;
}

describe('live rendering', () => {
  it('shows the cursor line raw and renders the others', () => {
    const doc = '# Title\n**bold** and *it*\n**raw here**';
    const out = render(doc);
    expect(out.hidden).toEqual(['# ', '**', '**', '*', '*']);
    expect(out.marks['cm-md-bold']).toEqual(['bold']);
    expect(out.marks['cm-md-italic']).toEqual(['it']);
    expect(out.lines).toEqual(['1:cm-md-h1']);
  });

  it.each([
    ['a table', '| a | b |\n|---|---|\n| 1 | 2 |\n\nend', ['TableWidget']],
    ['a table on the cursor line', '| a | b |\n|---|---|\n| 1 | 2 |', ['TableWidget']],
    ['a table inside fenced code', '```\n| a | b |\n|---|---|\n```\nend', ['CodeBlockWidget']],
    ['a code block, cursor outside', '```js\nx\n```\nend', ['CodeBlockWidget']],
    ['display math', '$$\nx^2\n$$\nend', ['MathWidget']],
    ['inline math between two dollars', '$5 and $6\nend', ['MathWidget']],
    ['an escaped dollar opens nothing', '\\$5 and 6\nend', []],
    ['a task box', '  - [X] done\nend', ['CheckboxWidget']],
    ['a rule', '---\nend', ['HRWidget']],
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
