// The outline: headings of the document, filtered as the user types; Enter jumps.

import { EditorSelection } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useT } from '../i18n';
import { extractHeadings, type Heading } from './textStats';

export function OutlinePanel({ view, onClose }: { view: EditorView; onClose: () => void }) {
  const t = useT();
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const panelRef = useRef<HTMLDivElement | null>(null);
  const headings = useMemo(() => extractHeadings(view.state.doc.toString()), [view]);
  const shown = headings.filter((h) => h.text.toLowerCase().includes(query.toLowerCase()));

  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (panelRef.current && !panelRef.current.contains(event.target as Node)) onClose();
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [onClose]);

  const jump = (heading: Heading | undefined) => {
    if (!heading) return;
    const from = view.state.doc.line(heading.line).from;
    view.dispatch({ selection: EditorSelection.cursor(from), effects: EditorView.scrollIntoView(from, { y: 'start', yMargin: 80 }) });
    view.focus();
    onClose();
  };

  return (
    <div className="editor-outline" ref={panelRef} role="dialog" aria-label={t('editor.outline')}>
      <input
        autoFocus
        value={query}
        placeholder={t('editor.outline_filter')}
        onChange={(e) => {
          setQuery(e.target.value);
          setSelected(0);
        }}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown') setSelected((s) => Math.min(shown.length - 1, s + 1));
          else if (e.key === 'ArrowUp') setSelected((s) => Math.max(0, s - 1));
          else if (e.key === 'Enter') jump(shown[selected]);
          else if (e.key === 'Escape') onClose();
          else return;
          e.preventDefault();
        }}
      />
      {shown.length === 0 ? (
        <p className="editor-outline__empty">{headings.length === 0 ? t('editor.outline_none') : t('editor.outline_no_match')}</p>
      ) : (
        <ul>
          {shown.map((h, i) => (
            <li key={`${h.line}`} className={i === selected ? 'is-selected' : ''} style={{ paddingLeft: `${(h.level - 1) * 12}px` }} onClick={() => jump(h)}>
              <small>H{h.level}</small> {h.text}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
