// The pinned views of the vault, newest first: open one to ask its question again with its
// filters (and see its stored synthesis), or delete it. And the small form that pins the
// question on screen under a title of the user's choosing.

import { useState } from 'react';
import { useCurrentUiLocale, useT } from '../../i18n';
import type { PinnedView } from './recallTypes';

export function PinnedViewsList(props: {
  readonly views: readonly PinnedView[];
  readonly activeId: string | null;
  readonly onOpen: (view: PinnedView) => void;
  readonly onDelete: (id: string) => void;
}) {
  const t = useT();
  const locale = useCurrentUiLocale();
  const when = (at: string) => {
    const time = Date.parse(at);
    return Number.isNaN(time) ? '' : new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: 'numeric' }).format(new Date(time));
  };
  return (
    <section className="recall-pinned" aria-label={t('recall.pinned_title')}>
      <h3 className="recall-pinned__title">{t('recall.pinned_title')}</h3>
      {props.views.length === 0 ? (
        <p className="recall-pinned__empty">{t('recall.pinned_empty')}</p>
      ) : (
        <ul className="recall-pinned__list">
          {props.views.map((view) => (
            <li key={view.id} className={`recall-pinned__item${view.id === props.activeId ? ' is-active' : ''}`}>
              <button type="button" className="recall-pinned__open" onClick={() => props.onOpen(view)}>
                <span className="recall-pinned__name">{view.title}</span>
                <span className="recall-pinned__meta">
                  {view.synthesisKind !== undefined && (
                    <span className="recall-badge">{t(view.synthesisKind === 'digest' ? 'recall.view_digest' : 'recall.view_evolution')}</span>
                  )}
                  {when(view.updated_at)}
                </span>
              </button>
              <button
                type="button"
                className="recall-pinned__delete"
                aria-label={t('recall.pinned_delete', { title: view.title })}
                onClick={() => props.onDelete(view.id)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function PinForm(props: { readonly query: string; readonly onPin: (title: string) => void }) {
  const t = useT();
  const [title, setTitle] = useState<string | null>(null);
  if (title === null) {
    return (
      <button type="button" className="recall-button recall-button--quiet" onClick={() => setTitle(props.query)}>
        {t('recall.pin')}
      </button>
    );
  }
  return (
    <form
      className="recall-pin"
      onSubmit={(event) => {
        event.preventDefault();
        props.onPin(title);
        setTitle(null);
      }}
    >
      <input
        className="recall-input"
        aria-label={t('recall.pin_title_label')}
        value={title}
        maxLength={200}
        autoFocus
        onChange={(event) => setTitle(event.target.value)}
      />
      <button type="submit" className="recall-button">
        {t('recall.pin_save')}
      </button>
      <button type="button" className="recall-button recall-button--quiet" onClick={() => setTitle(null)}>
        {t('recall.pin_cancel')}
      </button>
    </form>
  );
}
