// One project: what the assistant may answer from (its notes and files), the pickers and drops
// that add to it, its members and the conversations run in it, and one member's detail.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { useT } from '../i18n';
import { useAppStore } from '../shell';
import { DROP_PRIORITY, useDropZone } from '../windows';
import type { ResolvedMemberSet } from './memberResolution';
import { MemberDetail } from './MemberDetail';
import { ProjectAudit } from './ProjectAudit';
import type { ProjectRecord } from './projectLedger';
import { projectsOfMember } from './projectRules';
import {
  addDropped,
  addFolder,
  addMembers,
  countDerivedCrystals,
  loadProjectSessions,
  removeFileFromProject,
  removeNoteFromProject,
  splitPrivateNotes,
} from './ProjectsService';
import type { SessionBrief } from './projectSessions';
import { SessionActions } from './SessionActions';
import type { ProjectMdIndexView } from './useProjectMdIndex';
import { VaultFilePicker, VaultFolderPicker } from './VaultPickers';

export interface ProjectPageProps {
  readonly vaultPath: string;
  readonly project: ProjectRecord;
  readonly projects: readonly ProjectRecord[];
  /** Undefined until the project's members are resolved. */
  readonly members: ResolvedMemberSet | undefined;
  readonly index: ProjectMdIndexView;
  /** The element the page scrolls in. */
  readonly scrollRef: RefObject<HTMLElement | null>;
  readonly onOpenPath: (path: string) => void;
  readonly onBack: () => void;
}

type Picker = 'none' | 'folder' | 'file';

export function ProjectPage(props: ProjectPageProps) {
  const t = useT();
  const { vaultPath, project, members, index } = props;
  const manifest = useAppStore((s) => s.fileManifest);
  const [picker, setPicker] = useState<Picker>('none');
  const [dropOver, setDropOver] = useState(false);
  const [detail, setDetail] = useState<string | null>(null);
  const [sessions, setSessions] = useState<SessionBrief[]>([]);
  const [derived, setDerived] = useState(0);
  const page = useRef<HTMLDivElement>(null);
  // A member's detail opens at the top of the view and its back button returns to the row it was
  // opened from, however far down a long list that was.
  const listScroll = useRef(0);
  const openedFrom = useRef<string | null>(null);
  useLayoutEffect(() => {
    const scroller = props.scrollRef.current;
    if (scroller) scroller.scrollTop = detail === null ? listScroll.current : 0;
    const path = openedFrom.current;
    if (detail !== null || path === null || !scroller) return;
    openedFrom.current = null;
    // The keyboard focus goes back to the row the detail was opened from. The list draws the rows
    // of the restored scroll position once it has seen it, so the row may come a frame or two later.
    let frames = 0;
    let waiting = 0;
    const focusRow = () => {
      const rows = scroller.querySelectorAll<HTMLElement>('[data-testid="project-member"]');
      const row = [...rows].find((element) => element.dataset.path === path);
      const opener = row?.querySelector<HTMLElement>('.project-member__body');
      if (opener) opener.focus({ preventScroll: true });
      else if (++frames < 10) waiting = requestAnimationFrame(focusRow);
    };
    focusRow();
    return () => cancelAnimationFrame(waiting);
  }, [detail, props.scrollRef]);
  const openMember = (path: string) => {
    listScroll.current = props.scrollRef.current?.scrollTop ?? 0;
    openedFrom.current = path;
    setDetail(path);
  };
  const { shown: notes, withheld } = splitPrivateNotes(vaultPath, index.crystalMembersFor(project.id));

  const reloadSessions = useCallback(() => {
    void loadProjectSessions(vaultPath, project.id).then(setSessions, () => setSessions([]));
  }, [vaultPath, project.id]);
  useEffect(reloadSessions, [reloadSessions]);

  const files = members?.allPaths;
  const notesKey = notes.join('\n');
  useEffect(() => {
    if (!files || !index.ready) return;
    let live = true;
    void countDerivedCrystals(vaultPath, files, notesKey === '' ? [] : notesKey.split('\n'), manifest).then((count) => live && setDerived(count));
    return () => {
      live = false;
    };
  }, [vaultPath, files, notesKey, index.ready, manifest]);

  useDropZone({
    ref: page,
    priority: DROP_PRIORITY.project,
    onOver: () => setDropOver(true),
    onLeave: () => setDropOver(false),
    onDrop: (paths) => {
      setDropOver(false);
      void addDropped(vaultPath, project.id, paths, index.refresh);
    },
  });

  const projectsOf = (path: string) => projectsOfMember(path, props.projects, index.projectsOfMd(path));
  const back = `‹ ${t('projects.back_to_projects')} · ${project.title}`;

  return (
    <div className={`project-page projects__slide${dropOver ? ' is-drop-over' : ''}`} ref={page} data-testid="project-page">
      {detail !== null ? (
        <div className="projects__slide">
          <MemberDetail
            vaultPath={vaultPath}
            path={detail}
            projectId={project.id}
            holders={projectsOf(detail)}
            onBack={() => setDetail(null)}
            onOpenPath={props.onOpenPath}
          />
        </div>
      ) : (
        <>
          <button type="button" className="project-page__back" onClick={props.onBack}>
            {back}
          </button>
          {!members || !index.ready ? (
            <p className="projects__loading">{t('projects.loading')}</p>
          ) : (
            <>
              <div className="project-page__boundary" data-testid="project-boundary">
                <p>{t('projects.boundary', { crystals: notes.length, files: members.allPaths.length })}</p>
                {derived > 0 && <p className="project-page__derived">{t('projects.derived', { count: derived })}</p>}
              </div>
              <div className="project-page__adders">
                <button type="button" aria-pressed={picker === 'folder'} onClick={() => setPicker(picker === 'folder' ? 'none' : 'folder')}>
                  ＋ {t('projects.add_folder')}
                </button>
                <button type="button" aria-pressed={picker === 'file'} onClick={() => setPicker(picker === 'file' ? 'none' : 'file')}>
                  ＋ {t('projects.pick_file')}
                </button>
              </div>
              {picker === 'folder' && (
                <VaultFolderPicker
                  vaultPath={vaultPath}
                  onClose={() => setPicker('none')}
                  onPick={(folder) => {
                    setPicker('none');
                    void addFolder(vaultPath, project.id, folder, index.refresh);
                  }}
                />
              )}
              {picker === 'file' && (
                <VaultFilePicker
                  vaultPath={vaultPath}
                  onClose={() => setPicker('none')}
                  onPick={(file) => {
                    setPicker('none');
                    void addMembers(vaultPath, project.id, [file], 'pick', index.refresh);
                  }}
                />
              )}
              <p className="project-page__hint">{t('projects.drop_hint')}</p>
              <SessionActions vaultPath={vaultPath} project={project} projects={props.projects} onChanged={reloadSessions} onOpenPath={props.onOpenPath}>
                {(openMenu, openSession) => (
                  <ProjectAudit
                    notes={notes}
                    members={members}
                    withheldNotes={withheld}
                    provenance={project.provenance ?? {}}
                    otherProjects={(path) => projectsOf(path).filter((entry) => entry.id !== project.id).length}
                    sessions={sessions}
                    onOpenMember={openMember}
                    onRemoveNote={(path) => void removeNoteFromProject(vaultPath, project.id, path, index.refresh)}
                    onRemoveFile={(path) => void removeFileFromProject(vaultPath, project, path)}
                    onOpenSession={openSession}
                    onSessionMenu={openMenu}
                    scrollRef={props.scrollRef}
                  />
                )}
              </SessionActions>
            </>
          )}
        </>
      )}
    </div>
  );
}
