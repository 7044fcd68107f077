// One project in the list: its title and counts; pressing it opens the project, its "⋮" menu
// renames it in place or asks to delete it.

import { useRef, useState } from 'react';
import { useT } from '../i18n';
import type { ProjectRecord } from './projectLedger';
import { useDismiss } from './useDismiss';

export interface ProjectCardProps {
  readonly project: ProjectRecord;
  /** The project's notes, or null while the note index is not ready. */
  readonly documents: number | null;
  readonly attachments: number;
  readonly onOpen: () => void;
  readonly onRename: (title: string) => void;
  readonly onDelete: () => void;
}

export function ProjectCard(props: ProjectCardProps) {
  const t = useT();
  const [menu, setMenu] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [title, setTitle] = useState(props.project.title);
  const box = useRef<HTMLLIElement>(null);
  useDismiss(box, menu, () => setMenu(false));

  const commit = () => {
    setRenaming(false);
    const next = title.trim();
    if (next !== '' && next !== props.project.title) props.onRename(next);
  };

  return (
    <li className="project-card" data-testid="project-card" data-project-id={props.project.id} ref={box}>
      {renaming ? (
        <div className="project-card__rename">
          <input
            autoFocus
            aria-label={t('projects.project_title')}
            value={title}
            onChange={(event) => setTitle(event.target.value)}
            onBlur={commit}
            onKeyDown={(event) => {
              if (event.key === 'Enter') commit();
              if (event.key === 'Escape') {
                setTitle(props.project.title);
                setRenaming(false);
              }
            }}
          />
          <button type="button" aria-label={t('projects.save')} onMouseDown={(event) => event.preventDefault()} onClick={commit}>
            ✓
          </button>
        </div>
      ) : (
        <button type="button" className="project-card__open" onClick={props.onOpen}>
          <span className="project-card__title">{props.project.title}</span>
          <span className="project-card__counts">
            {t('projects.card_counts', { crystals: props.documents === null ? '…' : props.documents, files: props.attachments })}
          </span>
        </button>
      )}
      <button type="button" className="project-card__more" aria-label={t('projects.project_actions')} aria-expanded={menu} onClick={() => setMenu(!menu)}>
        ⋮
      </button>
      {menu && (
        <div className="project-card__menu" role="menu">
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenu(false);
              setTitle(props.project.title);
              setRenaming(true);
            }}
          >
            {t('projects.rename')}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenu(false);
              props.onDelete();
            }}
          >
            {t('projects.delete')}
          </button>
        </div>
      )}
    </li>
  );
}
