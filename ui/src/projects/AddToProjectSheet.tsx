// The one sheet through which files join a project from anywhere in the UI: the project list, a
// new project made from the files, and a short verdict before the sheet closes itself.

import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { useAppStore } from '../shell';
import { useAddToProjectStore } from './addToProjectStore';
import { listProjects, type ProjectRecord } from './projectLedger';
import { type AddResult, addRelPathsToProject, createProjectFromRelPaths } from './projectMembers';
import './projects.css';

export function AddToProjectSheet() {
  const t = useT();
  const request = useAddToProjectStore((s) => s.request);
  const close = useAddToProjectStore((s) => s.close);
  const vaultPath = useAppStore((s) => s.vaultPath);
  const [projects, setProjects] = useState<ProjectRecord[]>([]);
  const [creating, setCreating] = useState(false);
  const [title, setTitle] = useState('');
  const [busy, setBusy] = useState(false);
  const [verdict, setVerdict] = useState<string | null>(null);
  const dialog = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    setCreating(false);
    setTitle('');
    setBusy(false);
    setVerdict(null);
    setProjects([]);
    if (!request || !vaultPath) return;
    let current = true;
    listProjects(vaultPath).then(
      (list) => current && setProjects(list),
      () => current && setProjects([]),
    );
    dialog.current?.focus();
    return () => {
      current = false;
    };
  }, [request, vaultPath]);

  useEffect(() => {
    if (!request) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !busy) close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [request, busy, close]);

  if (!request || !vaultPath) return null;

  const finish = (result: AddResult, projectTitle: string) => {
    const added = result.added > 0;
    setVerdict(added ? t('projects.added_to', { title: projectTitle }) : t('projects.nothing_added'));
    setTimeout(
      () => {
        if (useAddToProjectStore.getState().request === request) close();
      },
      added ? 900 : 1400,
    );
  };
  const run = async (action: () => Promise<AddResult>, projectTitle: (result: AddResult) => string) => {
    setBusy(true);
    try {
      const result = await action();
      finish(result, projectTitle(result));
    } catch (err) {
      console.error('[QMC] add to project failed:', err);
      finish({ project: null, added: 0, blocked_private: 0, rejected: 0, missing: [], stamped_md: 0, ledger_files: 0 }, '');
    } finally {
      setBusy(false);
    }
  };
  const settings = useAppStore.getState().settings;
  const addTo = (project: ProjectRecord) =>
    void run(
      () => addRelPathsToProject(vaultPath, project.id, request.relPaths, request.via, settings),
      () => project.title,
    );
  const create = () => {
    const name = title.trim();
    if (name === '') return;
    void run(
      () => createProjectFromRelPaths(vaultPath, name, request.relPaths, request.via, settings),
      (result) => result.project?.title ?? name,
    );
  };

  return (
    <div className="project-sheet__backdrop" onMouseDown={(event) => event.target === event.currentTarget && !busy && close()}>
      <div className="project-sheet" role="dialog" aria-modal="true" aria-label={t('projects.add_to_project')} tabIndex={-1} ref={dialog}>
        <h2>{t('projects.add_to_project')}</h2>
        <p className="project-sheet__count">{t('projects.sheet_files', { n: String(request.relPaths.length) })}</p>
        {verdict !== null ? (
          <p className="project-sheet__verdict" role="status">
            {verdict}
          </p>
        ) : (
          <>
            <ul className="project-sheet__list">
              {projects.length === 0 && <li className="project-sheet__empty">{t('projects.sheet_empty')}</li>}
              {projects.map((project) => (
                <li key={project.id}>
                  <button type="button" disabled={busy} onClick={() => addTo(project)}>
                    {project.title}
                  </button>
                </li>
              ))}
            </ul>
            {creating ? (
              <div className="project-sheet__create">
                <input
                  autoFocus
                  value={title}
                  placeholder={t('projects.new_project')}
                  disabled={busy}
                  onChange={(event) => setTitle(event.target.value)}
                  onKeyDown={(event) => {
                    if (event.key === 'Enter') create();
                    if (event.key === 'Escape') {
                      event.stopPropagation();
                      setCreating(false);
                    }
                  }}
                />
                <button type="button" disabled={busy || title.trim() === ''} aria-label={t('projects.create')} onClick={create}>
                  ✓
                </button>
              </div>
            ) : (
              <button type="button" className="project-sheet__new" disabled={busy} onClick={() => setCreating(true)}>
                ＋ {t('projects.new_project')}
              </button>
            )}
          </>
        )}
        <button type="button" className="project-sheet__cancel" disabled={busy} onClick={close}>
          {t('projects.cancel')}
        </button>
      </div>
    </div>
  );
}
