// The formatting bar under the editor: the common markers at hand, the rest in a menu.

import type { EditorView } from '@codemirror/view';
import { useState } from 'react';
import { useT } from '../i18n';
import type { MessageKey } from '../i18n';
import { insertAtCursor, insertLinePrefix, table_template, wrapSelection } from './editorCommands';

interface FormatAction {
  readonly label: MessageKey;
  readonly run: (view: EditorView) => void;
}

const wrap =
  (before: string, after = before) =>
  (view: EditorView) =>
    void wrapSelection(view, before, after);
const prefix = (text: string) => (view: EditorView) => void insertLinePrefix(view, text);
const insert = (text: string) => (view: EditorView) => void insertAtCursor(view, text);

const main_actions: readonly FormatAction[] = [
  { label: 'editor.fmt_bold', run: wrap('**') },
  { label: 'editor.fmt_link', run: wrap('[', '](url)') },
  { label: 'editor.fmt_comment', run: wrap('<!-- ', ' -->') },
];

const more_actions: readonly FormatAction[] = [
  { label: 'editor.fmt_h1', run: prefix('# ') },
  { label: 'editor.fmt_h2', run: prefix('## ') },
  { label: 'editor.fmt_h3', run: prefix('### ') },
  { label: 'editor.fmt_italic', run: wrap('*') },
  { label: 'editor.fmt_strike', run: wrap('~~') },
  { label: 'editor.fmt_highlight', run: wrap('==') },
  { label: 'editor.fmt_code_inline', run: wrap('`') },
  { label: 'editor.fmt_code_block', run: insert('\n```\n\n```\n') },
  { label: 'editor.fmt_quote', run: prefix('> ') },
  { label: 'editor.fmt_bullets', run: prefix('- ') },
  { label: 'editor.fmt_numbers', run: prefix('1. ') },
  { label: 'editor.fmt_checkbox', run: prefix('- [ ] ') },
  { label: 'editor.fmt_wikilink', run: wrap('[[', ']]') },
  { label: 'editor.fmt_image', run: insert('![[]]') },
  { label: 'editor.fmt_table', run: insert(table_template) },
  { label: 'editor.fmt_divider', run: insert('\n---\n') },
  { label: 'editor.fmt_footnote', run: insert('[^1]') },
  { label: 'editor.fmt_math', run: insert('$$\n\n$$') },
  { label: 'editor.fmt_comment', run: wrap('<!-- ', ' -->') },
];

export function FormattingBar({ view }: { view: EditorView }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const run = (action: FormatAction) => {
    action.run(view);
    view.focus();
  };
  return (
    <div className="editor-format" role="toolbar">
      {main_actions.map((action) => (
        <button key={action.label} type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => run(action)}>
          {t(action.label)}
        </button>
      ))}
      <div className="editor-format__more">
        <button type="button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          {t('editor.fmt_more')}
        </button>
        {open && (
          <ul role="menu" className="editor-menu">
            {more_actions.map((action, i) => (
              <li
                key={`${action.label}-${i}`}
                role="menuitem"
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => {
                  setOpen(false);
                  run(action);
                }}
              >
                {t(action.label)}
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
