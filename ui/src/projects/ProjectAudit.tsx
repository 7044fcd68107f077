// What a project holds: its notes, its files (missing ones struck through), the conversations
// run in it, and how many private files stay out. Each group folds under its header.

import { useState, type ReactNode } from 'react';
import { useT } from '../i18n';
import type { ResolvedMemberSet } from './memberResolution';
import type { Provenance } from './projectLedger';
import { baseName, provenanceKeys, turnsOf } from './projectRules';
import type { SessionBrief } from './projectSessions';

export interface ProjectAuditProps {
  readonly notes: readonly string[];
  readonly members: ResolvedMemberSet;
  /** Notes of the project inside private folders, counted with the private files. */
  readonly withheldNotes: number;
  readonly provenance: Readonly<Record<string, Provenance>>;
  /** How many other projects hold the member. */
  readonly otherProjects: (path: string) => number;
  readonly sessions: readonly SessionBrief[];
  readonly onOpenMember: (path: string) => void;
  readonly onRemoveNote: (path: string) => void;
  readonly onRemoveFile: (path: string) => void;
  readonly onOpenSession: (session: SessionBrief) => void;
  readonly onSessionMenu: (session: SessionBrief, x: number, y: number) => void;
}

function Group(props: { readonly label: string; readonly count: number; readonly children: ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <section className="project-audit__group">
      <button type="button" className="project-audit__header" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span>{props.label}</span>
        <span className="project-audit__count">{props.count}</span>
      </button>
      {open && props.children}
    </section>
  );
}

function MemberRow(props: {
  readonly path: string;
  readonly provenance: Provenance | undefined;
  readonly others: number;
  readonly missing?: boolean;
  readonly onOpen: () => void;
  readonly onRemove: () => void;
}) {
  const t = useT();
  const origin = props.provenance ? provenanceKeys(props.provenance) : null;
  const tone = props.provenance?.by ?? 'none';
  const label = (
    <>
      <span className="project-member__name">{baseName(props.path)}</span>
      <span className="project-member__origin">{origin ? `${t(origin.by)} · ${t(origin.via)}` : props.path}</span>
    </>
  );
  return (
    <li
      className={`project-member project-member--${tone}${props.missing ? ' is-missing' : ''}`}
      data-testid="project-member"
      data-path={props.path}
      title={props.path}
    >
      {props.missing ? (
        <div className="project-member__body">{label}</div>
      ) : (
        <button type="button" className="project-member__body" onClick={props.onOpen}>
          {label}
        </button>
      )}
      {props.missing && <span className="project-member__tag">{t('projects.missing')}</span>}
      {props.others > 0 && <span className="project-member__badge">{t('projects.in_more', { n: props.others })}</span>}
      <button type="button" className="project-member__remove" onClick={props.onRemove}>
        {t('projects.remove')}
      </button>
    </li>
  );
}

export function ProjectAudit(props: ProjectAuditProps) {
  const t = useT();
  const { notes, members, provenance } = props;
  const empty = notes.length === 0 && members.files.length === 0 && members.missingFiles.length === 0;
  const present = (paths: readonly string[], onRemove: (path: string) => void) =>
    paths.map((path) => (
      <MemberRow
        key={path}
        path={path}
        provenance={provenance[path]}
        others={props.otherProjects(path)}
        onOpen={() => props.onOpenMember(path)}
        onRemove={() => onRemove(path)}
      />
    ));
  return (
    <div className="project-audit">
      {empty && <p className="projects__empty">{t('projects.no_members')}</p>}
      <Group label={t('projects.group_documents')} count={notes.length}>
        <ul className="project-audit__list">{present(notes, props.onRemoveNote)}</ul>
      </Group>
      <Group label={t('projects.group_attachments')} count={members.files.length}>
        <ul className="project-audit__list">
          {present(members.files, props.onRemoveFile)}
          {members.missingFiles.map((path) => (
            <MemberRow
              key={`missing:${path}`}
              path={path}
              provenance={provenance[path]}
              others={0}
              missing
              onOpen={() => undefined}
              onRemove={() => props.onRemoveFile(path)}
            />
          ))}
        </ul>
      </Group>
      <Group label={t('projects.group_conversations')} count={props.sessions.length}>
        {props.sessions.length === 0 ? (
          <p className="projects__empty">{t('projects.no_conversations')}</p>
        ) : (
          <ul className="project-audit__list">
            {props.sessions.map((session) => (
              <li key={session.filename} className="project-session" data-testid="project-session">
                <button
                  type="button"
                  className="project-session__open"
                  onClick={() => props.onOpenSession(session)}
                  onContextMenu={(event) => {
                    event.preventDefault();
                    props.onSessionMenu(session, event.clientX, event.clientY);
                  }}
                >
                  <span className="project-session__title">
                    {session.pinned ? '📌 ' : ''}
                    {session.title}
                  </span>
                  <span className="project-session__meta">
                    {session.created.slice(0, 10)} · {t('projects.turns', { n: turnsOf(session.messageCount) })}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </Group>
      {members.blockedByPrivate + props.withheldNotes > 0 && (
        <p className="project-audit__private">{t('projects.private_out', { count: members.blockedByPrivate + props.withheldNotes })}</p>
      )}
    </div>
  );
}
