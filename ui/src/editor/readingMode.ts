// Reading mode as the editor's own state: while it is on, no line counts as the cursor's line, so
// the live rendering shows every line rendered (a note's first heading, where the cursor rests
// after loading, would otherwise stay raw). It changes without rebuilding the editor.

import { StateEffect, StateField, type EditorState, type Extension, type Transaction } from '@codemirror/state';

export const setReadingMode = StateEffect.define<boolean>();

const reading_mode = StateField.define<boolean>({
  create: () => false,
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(setReadingMode)) value = effect.value;
    return value;
  },
});

export function readingModeExtension(initial: boolean): Extension {
  return reading_mode.init(() => initial);
}

export function isReadingMode(state: EditorState): boolean {
  return state.field(reading_mode, false) ?? false;
}

export function changesReadingMode(tr: Transaction): boolean {
  return tr.effects.some((effect) => effect.is(setReadingMode));
}
