// The deck editor's window-wide keys: present (⌘/Ctrl-Shift-F), save (⌘/Ctrl-S), the store's
// undo and redo (⌘/Ctrl-Z, with Shift redo) outside the script editor and text fields, and the
// arrows for the previous and next slide outside editable fields.

import { usePrismStore } from '../prismStore';
import { saveNow } from './deckSave';
import { useEditorViewStore } from './editorViewStore';

export type EditorKeyAction = 'present' | 'save' | 'undo' | 'redo' | 'previous' | 'next' | null;

export interface KeyLike {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** What a key does; `inEditable` is true inside the script editor, a text area or an input. */
export function editorKeyAction(event: KeyLike, inEditable: boolean): EditorKeyAction {
  const mod = event.metaKey || event.ctrlKey;
  const key = event.key.toLowerCase();
  if (mod && event.shiftKey && key === 'f') return 'present';
  if (mod && !event.shiftKey && key === 's') return 'save';
  if (mod && key === 'z' && !inEditable) return event.shiftKey ? 'redo' : 'undo';
  if (!mod && !event.shiftKey && !event.altKey && !inEditable && event.key === 'ArrowLeft') return 'previous';
  if (!mod && !event.shiftKey && !event.altKey && !inEditable && event.key === 'ArrowRight') return 'next';
  return null;
}

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target.closest('.cm-editor, textarea, input, select, [contenteditable="true"]') !== null;
}

/** The stage's present button sends the same key the person would press. */
export function requestPresent(): void {
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, shiftKey: true }));
}

export function installEditorKeys(): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (useEditorViewStore.getState().presenting) return;
    const action = editorKeyAction(event, isEditable(event.target));
    if (!action) return;
    event.preventDefault();
    const store = usePrismStore.getState();
    switch (action) {
      case 'present':
        useEditorViewStore.getState().setPresenting(true);
        break;
      case 'save':
        void saveNow();
        break;
      case 'undo':
        store.popUndo();
        break;
      case 'redo':
        store.popRedo();
        break;
      case 'previous':
        store.prevSlide();
        break;
      case 'next':
        store.nextSlide();
        break;
    }
  };
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}
