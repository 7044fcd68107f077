// @vitest-environment jsdom
import { EditorSelection, EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { afterEach, describe, expect, it } from 'vitest';
import { markdownRenderExtension } from './markdownRender';
import { readingModeExtension, setReadingMode } from './readingMode';

let view: EditorView | null = null;
afterEach(() => {
  view?.destroy();
  view = null;
});

/** An editor over `doc` with the cursor at `cursor`; answers the texts of its lines as shown. */
function open(doc: string, cursor: number, reading: boolean): () => string[] {
  const parent = document.createElement('div');
  document.body.append(parent);
  view = new EditorView({
    state: EditorState.create({
      doc,
      selection: EditorSelection.cursor(cursor),
      extensions: [markdownRenderExtension(null, '/v', '/v/n.md'), readingModeExtension(reading)],
    }),
    parent,
  });
  return () => [...view!.contentDOM.querySelectorAll('.cm-line')].map((line) => line.textContent ?? '');
}

describe('reading mode', () => {
  it.each([
    ['the heading the cursor rests on after loading', '# Project Alpha\n\nText.', 0, ['Project Alpha', '', 'Text.']],
    ['emphasis on the cursor line', 'a **b** c', 3, ['a b c']],
    ['display math around the cursor', '$$\nx^2\n$$\nend', 4, ['end']],
  ])('renders %s', (_name, doc, cursor, shown) => {
    const lines = open(doc, cursor, true);
    expect(lines()).toEqual(shown);
  });

  it('shows the cursor line raw again once reading mode ends, and renders it when it comes back', () => {
    const lines = open('# Project Alpha\n\nText.', 0, false);
    expect(lines()[0]).toBe('# Project Alpha');
    view!.dispatch({ effects: setReadingMode.of(true) });
    expect(lines()[0]).toBe('Project Alpha');
    view!.dispatch({ effects: setReadingMode.of(false) });
    expect(lines()[0]).toBe('# Project Alpha');
  });
});
