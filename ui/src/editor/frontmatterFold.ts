// Front matter shown highlighted, or folded into a one-line summary. An editor folds it the
// first time it shows the document; after the user clicked into the text, moving the selection
// out of an expanded block folds it again.

import { EditorSelection, StateEffect, StateField, type EditorState, type Extension } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet } from '@codemirror/view';
import { t } from '../i18n';

/** 1-based line of the closing "---" among lines 2 to 50, or 0. */
export function frontMatterClose(state: EditorState): number {
  const doc = state.doc;
  if (doc.lines < 3 || doc.line(1).text !== '---') return 0;
  for (let n = 2; n <= Math.min(doc.lines, 50); n++) if (doc.line(n).text === '---') return n;
  return 0;
}

export function frontMatterSummary(lines: readonly string[]): string {
  const fields = lines.filter((line) => line.trim() !== '' && !line.trim().startsWith('#'));
  const type = fields.map((line) => /^type:\s*(.+)$/.exec(line)?.[1]?.trim()).find((value) => value);
  return `frontmatter  ${type ? `type: ${type} · ` : ''}${fields.length} fields`;
}

const setFolded = StateEffect.define<boolean>();
const userClicked = StateEffect.define<null>();

interface FoldState {
  readonly folded: boolean;
  readonly clicked: boolean;
}

class FoldButtonWidget extends WidgetType {
  override eq(): boolean {
    return true;
  }
  toDOM(view: EditorView): HTMLElement {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'cm-fm-fold';
    button.textContent = t('editor.frontmatter_fold_button');
    button.title = t('editor.frontmatter_collapse');
    button.addEventListener('mousedown', (event) => {
      event.preventDefault();
      foldFrontMatter(view);
    });
    return button;
  }
}

class FrontmatterSummaryWidget extends WidgetType {
  constructor(readonly summary: string) {
    super();
  }
  override eq(other: FrontmatterSummaryWidget): boolean {
    return other.summary === this.summary;
  }
  toDOM(view: EditorView): HTMLElement {
    const line = document.createElement('div');
    line.className = 'cm-fm-summary';
    line.textContent = `⊞ ${this.summary}`;
    line.title = t('editor.frontmatter_edit');
    line.addEventListener('mousedown', (event) => {
      event.preventDefault();
      const close = frontMatterClose(view.state);
      const target = close > 2 ? view.state.doc.line(2).from : 0;
      view.dispatch({ effects: setFolded.of(false), selection: EditorSelection.cursor(target) });
      view.focus();
    });
    return line;
  }
  override ignoreEvent(): boolean {
    return false;
  }
}

export function foldFrontMatter(view: EditorView): void {
  const close = frontMatterClose(view.state);
  if (close === 0) return;
  const after = close < view.state.doc.lines ? view.state.doc.line(close + 1).from : view.state.doc.line(close).to;
  view.dispatch({ effects: setFolded.of(true), selection: EditorSelection.cursor(after) });
}

const fold_state = StateField.define<FoldState>({
  create: () => ({ folded: false, clicked: false }),
  update(value, tr) {
    let next = value;
    for (const effect of tr.effects) {
      if (effect.is(setFolded)) next = { ...next, folded: effect.value };
      if (effect.is(userClicked)) next = { ...next, clicked: true };
    }
    if (tr.selection && !next.folded && next.clicked && !tr.effects.some((e) => e.is(setFolded))) {
      const close = frontMatterClose(tr.state);
      if (close > 0) {
        const end = tr.state.doc.line(close).to;
        const { from, to } = tr.state.selection.main;
        if (from > end && to > end) next = { ...next, folded: true };
      }
    }
    return next;
  },
});

function decorate(state: EditorState): DecorationSet {
  const close = frontMatterClose(state);
  if (close === 0) return Decoration.none;
  const doc = state.doc;
  if (state.field(fold_state).folded) {
    const inner: string[] = [];
    for (let n = 2; n < close; n++) inner.push(doc.line(n).text);
    const widget = new FrontmatterSummaryWidget(frontMatterSummary(inner));
    return Decoration.set([Decoration.replace({ widget, block: true }).range(0, doc.line(close).to)]);
  }
  const ranges = [];
  for (let n = 1; n <= close; n++) {
    const line = doc.line(n);
    ranges.push(Decoration.line({ class: 'cm-fm-line' }).range(line.from));
    if (n === 1 || n === close) {
      ranges.push(Decoration.mark({ class: 'cm-fm-delimiter' }).range(line.from, line.to));
      if (n === 1) ranges.push(Decoration.widget({ widget: new FoldButtonWidget(), side: 1 }).range(line.to));
      continue;
    }
    if (line.text.trim().startsWith('#')) {
      if (line.length > 0) ranges.push(Decoration.mark({ class: 'cm-fm-comment' }).range(line.from, line.to));
      continue;
    }
    const kv = /^(\s*[^:\s][^:]*)(:)(.*)$/.exec(line.text);
    if (kv) {
      const keyEnd = line.from + (kv[1] ?? '').length;
      ranges.push(Decoration.mark({ class: 'cm-fm-key' }).range(line.from, keyEnd));
      ranges.push(Decoration.mark({ class: 'cm-fm-colon' }).range(keyEnd, keyEnd + 1));
      if ((kv[3] ?? '').length > 0) ranges.push(Decoration.mark({ class: 'cm-fm-value' }).range(keyEnd + 1, line.to));
    }
  }
  return Decoration.set(ranges, true);
}

const fold_decorations = StateField.define<DecorationSet>({
  create: (state) => decorate(state),
  update: (_value, tr) => decorate(tr.state),
  provide: (f) => EditorView.decorations.from(f),
});

const first_fold = ViewPlugin.define((view) => {
  // Folding is a dispatch, which may not run while the editor is being built.
  const frame = requestAnimationFrame(() => {
    if (frontMatterClose(view.state) > 0) foldFrontMatter(view);
  });
  return { destroy: () => cancelAnimationFrame(frame) };
});

export function frontmatterFoldExtension(): Extension {
  return [
    fold_state,
    fold_decorations,
    first_fold,
    EditorView.domEventHandlers({
      mousedown: (_event, view) => {
        if (!view.state.field(fold_state).clicked) queueMicrotask(() => view.dispatch({ effects: userClicked.of(null) }));
        return false;
      },
    }),
  ];
}
