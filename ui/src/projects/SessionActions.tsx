// The conversation menu of the project page and its dialogs. One action runs at a time; its
// confirm button reads "Working…" meanwhile and the dialog cannot be dismissed. A failure is
// shown on the page; after a success the conversation list is loaded again.

import { useRef, useState, type ReactNode } from 'react';
import { useT } from '../i18n';
import type { ProjectRecord } from './projectLedger';
import { ProjectModal } from './ProjectModal';
import { sessionMenuPlace } from './projectRules';
import { deleteSession, moveSession, openSessionInChat, pinSession, renameSession, revealSession } from './projectSessionActions';
import { projectSessionPath, type SessionBrief } from './projectSessions';
import { useDismiss } from './useDismiss';

type DialogKind = 'rename' | 'move' | 'remove' | 'delete';

export interface SessionActionsProps {
  readonly vaultPath: string;
  readonly project: ProjectRecord;
  readonly projects: readonly ProjectRecord[];
  readonly onChanged: () => void;
  readonly onOpenPath: (path: string) => void;
  readonly children: (openMenu: (session: SessionBrief, x: number, y: number) => void, openSession: (session: SessionBrief) => void) => ReactNode;
}

function SessionMenu(props: {
  readonly session: SessionBrief;
  readonly x: number;
  readonly y: number;
  readonly onClose: () => void;
  readonly onPick: (kind: 'pin' | DialogKind | 'open-editor' | 'reveal-finder') => void;
}) {
  const t = useT();
  const box = useRef<HTMLDivElement>(null);
  useDismiss(box, true, props.onClose);
  const place = sessionMenuPlace(props.x, props.y, window.innerWidth, window.innerHeight);
  const item = (kind: Parameters<typeof props.onPick>[0], label: string) => (
    <button type="button" role="menuitem" onClick={() => props.onPick(kind)}>
      {label}
    </button>
  );
  const separator = <div className="project-menu__separator" role="separator" />;
  return (
    <div className="project-menu" role="menu" aria-label={t('projects.conversation_actions')} ref={box} style={place}>
      {item('pin', props.session.pinned ? t('projects.session_unpin') : t('projects.session_pin'))}
      {item('rename', t('projects.session_rename'))}
      {separator}
      {item('move', t('projects.session_move'))}
      {item('remove', t('projects.session_remove'))}
      {separator}
      {item('open-editor', t('projects.session_open_editor'))}
      {item('reveal-finder', t('sidebar.reveal_in_file_manager'))}
      {separator}
      {item('delete', t('projects.session_delete'))}
    </div>
  );
}

export function SessionActions(props: SessionActionsProps) {
  const t = useT();
  const { vaultPath, project } = props;
  const [menu, setMenu] = useState<{ session: SessionBrief; x: number; y: number } | null>(null);
  const [dialog, setDialog] = useState<{ kind: DialogKind; session: SessionBrief } | null>(null);
  const [title, setTitle] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const run = async (action: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await action();
      props.onChanged();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
      setDialog(null);
    }
  };

  const pick = (session: SessionBrief, kind: 'pin' | DialogKind | 'open-editor' | 'reveal-finder') => {
    setMenu(null);
    if (kind === 'pin') void run(() => pinSession(vaultPath, session));
    else if (kind === 'open-editor') props.onOpenPath(projectSessionPath(vaultPath, session.filename));
    else if (kind === 'reveal-finder') void run(() => revealSession(vaultPath, session));
    else {
      if (kind === 'rename') setTitle(session.title);
      setDialog({ kind, session });
    }
  };

  const cancel = () => {
    if (!busy) setDialog(null);
  };
  const confirmLabel = (label: string) => (busy ? t('projects.working') : label);
  const others = props.projects.filter((entry) => entry.id !== project.id);

  const renderDialog = () => {
    if (!dialog) return null;
    const { kind, session } = dialog;
    if (kind === 'rename') {
      const save = () => {
        if (title.trim() !== '') void run(() => renameSession(vaultPath, session, title));
      };
      return (
        <ProjectModal title={t('projects.rename_session_title')} busy={busy} onCancel={cancel} onConfirm={save}>
          <input autoFocus aria-label={t('projects.rename_session_title')} value={title} disabled={busy} onChange={(event) => setTitle(event.target.value)} />
          <div className="project-modal__actions">
            <button type="button" disabled={busy} onClick={cancel}>
              {t('projects.cancel')}
            </button>
            <button type="button" disabled={busy || title.trim() === ''} onClick={save}>
              {confirmLabel(t('projects.save'))}
            </button>
          </div>
        </ProjectModal>
      );
    }
    if (kind === 'move') {
      return (
        <ProjectModal title={t('projects.move_title')} busy={busy} onCancel={cancel}>
          {others.length === 0 ? (
            <p>{t('projects.move_none')}</p>
          ) : (
            <ul className="project-modal__choices">
              {others.map((target) => (
                <li key={target.id}>
                  <button type="button" disabled={busy} onClick={() => void run(() => moveSession(vaultPath, session, project.id, target.id))}>
                    {target.title}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <div className="project-modal__actions">
            <button type="button" disabled={busy} onClick={cancel}>
              {busy ? t('projects.working') : t('projects.cancel')}
            </button>
          </div>
        </ProjectModal>
      );
    }
    const remove = kind === 'remove';
    const confirm = () => void run(() => (remove ? moveSession(vaultPath, session, project.id, null) : deleteSession(vaultPath, session)));
    return (
      <ProjectModal title={remove ? t('projects.remove_title') : t('projects.delete_session_title')} busy={busy} onCancel={cancel} onConfirm={confirm}>
        <p>
          {remove ? t('projects.remove_body', { title: session.title, project: project.title }) : t('projects.delete_session_body', { title: session.title })}
        </p>
        <div className="project-modal__actions">
          <button type="button" disabled={busy} onClick={cancel}>
            {t('projects.cancel')}
          </button>
          <button type="button" className="project-modal__danger" disabled={busy} onClick={confirm}>
            {confirmLabel(remove ? t('projects.remove_confirm') : t('projects.delete'))}
          </button>
        </div>
      </ProjectModal>
    );
  };

  return (
    <>
      {error !== null && (
        <p className="projects__error" role="alert">
          {t('projects.action_failed', { error })}
        </p>
      )}
      {props.children(
        (session, x, y) => setMenu({ session, x, y }),
        (session) => openSessionInChat(vaultPath, session),
      )}
      {menu && <SessionMenu session={menu.session} x={menu.x} y={menu.y} onClose={() => setMenu(null)} onPick={(kind) => pick(menu.session, kind)} />}
      {renderDialog()}
    </>
  );
}
