// The projects of the open vault: the list, one project's page and one member's detail. Shown in
// the project tab of the Radiza Devu sidebar view.

import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useT } from '../i18n';
import { useAppStore } from '../shell';
import { ProjectCard } from './ProjectCard';
import { ProjectModal } from './ProjectModal';
import { ProjectPage } from './ProjectPage';
import { baseName } from './projectRules';
import {
  createNamedProject,
  deleteProjectWithStamps,
  followProjectsView,
  notesOfProject,
  openProjectPage,
  renameProject,
  splitPrivateNotes,
} from './ProjectsService';
import { useProjectsStore } from './projectsStore';
import { useProjectMdIndex, type ProjectMdIndexView } from './useProjectMdIndex';
import './projects.css';

function CreateProject(props: { readonly onCreate: (title: string) => void }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [title, setTitle] = useState('');
  const create = () => {
    if (title.trim() === '') return;
    props.onCreate(title);
    setTitle('');
    setOpen(false);
  };
  if (!open) {
    return (
      <button type="button" className="projects__new" onClick={() => setOpen(true)}>
        ＋ {t('projects.new_project')}
      </button>
    );
  }
  return (
    <div className="projects__create">
      <input
        autoFocus
        value={title}
        placeholder={t('projects.new_project')}
        onChange={(event) => setTitle(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') create();
          if (event.key === 'Escape') setOpen(false);
        }}
      />
      <button type="button" aria-label={t('projects.create')} disabled={title.trim() === ''} onClick={create}>
        ✓
      </button>
    </div>
  );
}

function DeleteProject(props: { readonly vaultPath: string; readonly projectId: string; readonly index: ProjectMdIndexView }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const cancel = () => useProjectsStore.getState().cancelDelete();
  const confirm = async () => {
    setBusy(true);
    const store = useProjectsStore.getState();
    try {
      const notes = await notesOfProject(props.vaultPath, props.projectId, props.index.ready, props.index.crystalMembersFor(props.projectId));
      const failures = await deleteProjectWithStamps(props.vaultPath, props.projectId, notes, props.index.refresh);
      const reasons = failures.map((failure) =>
        failure.reason === 'blocked' ? t('projects.stamp_kept_private', { name: baseName(failure.path) }) : (failure.message ?? failure.path),
      );
      store.showError(reasons.length > 0 ? reasons.join(' · ') : null);
    } catch (err) {
      store.showError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
      store.cancelDelete();
    }
  };
  return (
    <ProjectModal title={t('projects.delete_title')} busy={busy} onCancel={cancel} onConfirm={() => void confirm()}>
      <p>{t('projects.delete_body')}</p>
      <div className="project-modal__actions">
        <button type="button" disabled={busy} onClick={cancel}>
          {t('projects.cancel')}
        </button>
        <button type="button" className="project-modal__danger" disabled={busy} onClick={() => void confirm()}>
          {busy ? t('projects.working') : t('projects.delete')}
        </button>
      </div>
    </ProjectModal>
  );
}

/**
 * Back from a project's page, the keyboard focus returns to the card that opened it, as it would
 * after any dialog; otherwise it is left on the page's body, which went away with the page.
 */
function useFocusBackToCard(scroller: RefObject<HTMLElement | null>, openId: string | null): void {
  const shown = useRef<string | null>(null);
  useLayoutEffect(() => {
    const closed = shown.current;
    shown.current = openId;
    if (closed === null || openId !== null) return;
    const cards = scroller.current?.querySelectorAll<HTMLElement>('[data-testid="project-card"]') ?? [];
    const card = [...cards].find((element) => element.dataset.projectId === closed);
    card?.querySelector<HTMLElement>('.project-card__open')?.focus();
  }, [scroller, openId]);
}

export function ProjectsView(props: { readonly onOpenPath: (path: string) => void }) {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const { projects, loaded, resolved, openId, deleteId, error } = useProjectsStore(
    useShallow((s) => ({ projects: s.projects, loaded: s.loaded, resolved: s.resolved, openId: s.openId, deleteId: s.deleteId, error: s.error })),
  );
  const scroller = useRef<HTMLDivElement>(null);
  useEffect(() => followProjectsView(vaultPath), [vaultPath]);
  useFocusBackToCard(scroller, openId);
  const index = useProjectMdIndex(vaultPath, { enabled: loaded && vaultPath !== null });

  if (vaultPath === null) {
    return (
      <div className="projects">
        <p className="projects__empty">{t('projects.none_yet')}</p>
      </div>
    );
  }
  if (!loaded) return null;
  const open = openId === null ? undefined : projects.find((project) => project.id === openId);

  return (
    <div className="projects" data-testid="projects-view" ref={scroller}>
      {error !== null && (
        <p className="projects__error" role="alert">
          {t('projects.action_failed', { error })}
        </p>
      )}
      {open ? (
        <ProjectPage
          key={open.id}
          vaultPath={vaultPath}
          project={open}
          projects={projects}
          members={resolved[open.id]}
          index={index}
          scrollRef={scroller}
          onOpenPath={props.onOpenPath}
          onBack={() => useProjectsStore.getState().closeProject()}
        />
      ) : (
        <>
          {projects.length === 0 && <p className="projects__empty">{t('projects.none_yet')}</p>}
          <CreateProject onCreate={(title) => void createNamedProject(vaultPath, title)} />
          {projects.length > 0 && (
            <ul className="projects__list">
              {projects.map((project) => (
                <ProjectCard
                  key={project.id}
                  project={project}
                  documents={index.ready ? splitPrivateNotes(vaultPath, index.crystalMembersFor(project.id)).shown.length : null}
                  attachments={resolved[project.id]?.allPaths.length ?? project.members.files.length}
                  onOpen={() => openProjectPage(vaultPath, project.id)}
                  onRename={(title) => void renameProject(vaultPath, project, title)}
                  onDelete={() => useProjectsStore.getState().askDelete(project.id)}
                />
              ))}
            </ul>
          )}
        </>
      )}
      {deleteId !== null && <DeleteProject vaultPath={vaultPath} projectId={deleteId} index={index} />}
    </div>
  );
}
