// The script editor's live side: the CodeMirror view over the deck text and its two-way link
// with the Vovov store.
//
// Editor → store: every document change is handed to `setScriptContent` 50 ms after the last
// one; every selection or document change the editor did not make for the store reports the
// slide under the cursor. Store → editor: a text that differs from the editor's document and
// from what the editor last handed over arrives as one minimal change; a slide chosen elsewhere
// moves the cursor to that slide's content; a scroll target puts the cursor on its line. Changes
// made for the store carry the `from_store` annotation, so they are never reported back.

import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { markdown } from '@codemirror/lang-markdown';
import { Annotation, Compartment, EditorSelection, EditorState, type Extension } from '@codemirror/state';
import { searchKeymap } from '@codemirror/search';
import { EditorView, keymap, placeholder } from '@codemirror/view';
import { searchPhrases } from '../../editor';
import type { t as translate } from '../../i18n';
import { getSlideIndexAtPosition } from '../deck/parse';
import { usePrismStore } from '../prismStore';
import { scriptDecorations, separatorDecorations, setFocusMode } from './scriptDecorations';
import { lineStart, minimalChange, slideContentStart, slotClickEdit } from './scriptSync';
import { useScriptUiStore } from './scriptUiStore';

export const from_store = Annotation.define<boolean>();

const HAND_OVER_MS = 50;
const FLOAT_DELAY_MS = 150;

const empty_placeholder = ['# Presentation Title', '', '---', '', '# Slide 1', '', 'Content...'].join('\n');

function scriptTheme(dark: boolean): Extension {
  return EditorView.theme(
    {
      '&': { height: '100%', backgroundColor: dark ? '#1A1A1A' : '#EAEAEA', color: dark ? '#E5E5E5' : '#1A1A1A', fontSize: '15px' },
      '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.7' },
      '.cm-content': { padding: '16px 12px 16px 40px', caretColor: dark ? '#E5E5E5' : '#1A1A1A' },
      '.cm-cursor': { borderLeftColor: dark ? '#E5E5E5' : '#1A1A1A' },
      '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection': {
        backgroundColor: dark ? 'rgba(124,106,239,0.35)' : 'rgba(124,106,239,0.25)',
      },
      '.cm-placeholder': { color: dark ? '#6A6A6A' : '#8A8A8A' },
    },
    { dark },
  );
}

export interface ScriptController {
  readonly view: EditorView;
  setDark(dark: boolean): void;
  setFocusMode(on: boolean): void;
  destroy(): void;
}

export function createScriptController(parent: HTMLElement, options: { dark: boolean; t: typeof translate }): ScriptController {
  const theme = new Compartment();
  let lastHanded = usePrismStore.getState().scriptContent;
  let lastReported = usePrismStore.getState().currentSlideIndex;
  let handTimer: ReturnType<typeof setTimeout> | null = null;
  let floatTimer: ReturnType<typeof setTimeout> | null = null;

  const handOver = (view: EditorView) => {
    handTimer = null;
    const text = view.state.doc.toString();
    lastHanded = text;
    if (usePrismStore.getState().scriptContent !== text) usePrismStore.getState().setScriptContent(text);
  };

  const placeFloating = (view: EditorView) => {
    floatTimer = null;
    const { from, to } = view.state.selection.main;
    if (from === to || !view.hasFocus) return;
    const at = view.coordsAtPos(from);
    if (!at) return;
    useScriptUiStore.getState().showFloating({ x: Math.max(8, Math.min(at.left, window.innerWidth - 220)), y: Math.max(8, at.top - 38) });
  };

  const sync = EditorView.updateListener.of((update) => {
    const external = update.transactions.some((tr) => tr.annotation(from_store) === true);
    if (update.docChanged && !external) {
      if (handTimer !== null) clearTimeout(handTimer);
      handTimer = setTimeout(() => handOver(update.view), HAND_OVER_MS);
    }
    if ((update.docChanged || update.selectionSet) && !external) {
      const slide = getSlideIndexAtPosition(update.state.doc.toString(), update.state.selection.main.head);
      if (slide !== lastReported) {
        lastReported = slide;
        usePrismStore.getState().setCurrentSlideIndex(slide);
      }
    }
    if (update.selectionSet || update.focusChanged) {
      if (floatTimer !== null) clearTimeout(floatTimer);
      const { from, to } = update.state.selection.main;
      if (from === to || !update.view.hasFocus) useScriptUiStore.getState().hideFloating();
      else floatTimer = setTimeout(() => placeFloating(update.view), FLOAT_DELAY_MS);
    }
  });

  const base: Extension[] = [
    history(),
    keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap]),
    EditorView.lineWrapping,
    placeholder(empty_placeholder),
    markdown(),
    searchPhrases(options.t),
    theme.of(scriptTheme(options.dark)),
    EditorView.contentAttributes.of({ 'aria-label': options.t('prism.script_editor_label') }),
    sync,
  ];
  const doc = usePrismStore.getState().scriptContent;
  let state: EditorState;
  try {
    state = EditorState.create({ doc, extensions: [...base, scriptDecorations(options.t)] });
  } catch (err) {
    console.error('[Vovov] the script editor starts without its decorations:', err);
    state = EditorState.create({ doc, extensions: [...base, separatorDecorations(options.t)] });
  }
  const view = new EditorView({ state, parent });

  const applyText = (text: string) => {
    const current = view.state.doc.toString();
    if (text === current || text === lastHanded) return;
    const change = minimalChange(current, text);
    lastHanded = text;
    if (change) view.dispatch({ changes: change, annotations: [from_store.of(true)] });
  };

  const moveToSlide = (index: number) => {
    if (index === lastReported) return;
    lastReported = index;
    const at = slideContentStart(view.state.doc.toString(), index);
    if (at === null) return;
    view.dispatch({ selection: EditorSelection.cursor(at), effects: EditorView.scrollIntoView(at, { y: 'center' }), annotations: [from_store.of(true)] });
  };

  const scrollToLine = (line: number) => {
    const at = lineStart(view.state.doc.toString(), line);
    view.dispatch({ selection: EditorSelection.cursor(at), effects: EditorView.scrollIntoView(at, { y: 'center' }), annotations: [from_store.of(true)] });
    view.focus();
    usePrismStore.getState().setScriptScrollTarget(null);
  };

  const unsubscribe = usePrismStore.subscribe((next, prev) => {
    if (next.scriptContent !== prev.scriptContent) applyText(next.scriptContent);
    if (next.currentSlideIndex !== prev.currentSlideIndex) moveToSlide(next.currentSlideIndex);
    if (next.scriptScrollTarget !== null && next.scriptScrollTarget !== prev.scriptScrollTarget) scrollToLine(next.scriptScrollTarget);
  });
  const pendingTarget = usePrismStore.getState().scriptScrollTarget;
  if (pendingTarget !== null) scrollToLine(pendingTarget);

  const onSlotClick = (event: Event) => {
    const detail = (event as CustomEvent<{ slideIndex?: number }>).detail;
    if (typeof detail?.slideIndex !== 'number') return;
    const edit = slotClickEdit(view.state.doc.toString(), detail.slideIndex);
    if (!edit) return;
    view.dispatch({ changes: edit.insert ?? undefined, selection: EditorSelection.cursor(edit.cursor), scrollIntoView: true, userEvent: 'input' });
    view.focus();
  };
  window.addEventListener('prism:slot-click', onSlotClick);

  return {
    view,
    setDark: (dark) => view.dispatch({ effects: theme.reconfigure(scriptTheme(dark)) }),
    setFocusMode: (on) => view.dispatch({ effects: setFocusMode.of(on) }),
    destroy: () => {
      // A change typed within the last 50 ms still reaches the store.
      if (handTimer !== null) {
        clearTimeout(handTimer);
        handOver(view);
      }
      if (floatTimer !== null) clearTimeout(floatTimer);
      unsubscribe();
      window.removeEventListener('prism:slot-click', onSlotClick);
      useScriptUiStore.getState().hideFloating();
      view.destroy();
    },
  };
}
