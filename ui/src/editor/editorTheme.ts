// The editor's look: a centred column of serif text, no gutters, gold caret and selection.

import type { Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';

export function editorTheme(dark: boolean, fontSize: number, lineHeight: number): Extension {
  const gold = dark ? '#C8A97E' : '#8B6914';
  return EditorView.theme(
    {
      '&': { height: '100%', fontSize: `${fontSize}px`, backgroundColor: 'transparent' },
      '.cm-scroller': {
        fontFamily: "Baskerville, 'Libre Baskerville', 'Noto Serif CJK SC', 'Songti SC', 'Source Han Serif', serif",
        lineHeight: String(lineHeight),
      },
      '.cm-content': { maxWidth: '720px', margin: '0 auto', padding: '2rem 3rem', caretColor: gold },
      '.cm-gutters': { display: 'none' },
      '.cm-activeLine': { backgroundColor: dark ? 'rgba(255,255,255,0.025)' : 'rgba(0,0,0,0.025)' },
      '.cm-cursor, .cm-dropCursor': { borderLeftColor: gold },
      '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection': { backgroundColor: `${gold}55` },
      '.cm-placeholder': { fontStyle: 'italic' },
    },
    { dark },
  );
}
