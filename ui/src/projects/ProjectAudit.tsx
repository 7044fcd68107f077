// What a project holds: its notes, its files (missing ones struck through), the conversations
// run in it, and how many private files stay out. Each group folds under its header.
//
// A project can hold thousands of files (and a long-lived one hundreds of conversations), and
// drawing every row made opening it cost far more than resolving its members, so member and
// conversation rows are drawn only where the page's scroller shows them. The lists sit inside
// that scroller below everything else on the page, so each list keeps its own distance from the
// scroller's top (which moves when a group above folds, a picker opens or a line wraps); a row
// that holds the keyboard focus stays drawn however far it is scrolled away.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { defaultRangeExtractor, useVirtualizer, type Range } from '@tanstack/react-virtual';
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
  /** The element the page scrolls in; the member lists are drawn for what it shows. */
  readonly scrollRef: RefObject<HTMLElement | null>;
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
    <div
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
    </div>
  );
}

// A row's height before it is measured: two lines of text and the gap below.
const member_row_px = 46;
const session_row_px = 54;
const member_overscan = 8;

/** Where `element` starts in the content of the scroller, in pixels from its top. */
function useOffsetInScroller(scrollRef: RefObject<HTMLElement | null>, element: RefObject<HTMLElement | null>): number {
  const [offset, setOffset] = useState(0);
  const measure = useCallback(() => {
    const scroller = scrollRef.current;
    const target = element.current;
    if (!scroller || !target) return;
    const next = Math.round(target.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop + scroller.scrollTop);
    setOffset((current) => (current === next ? current : next));
  }, [scrollRef, element]);
  // Whatever re-renders the audit may have moved the list (a line added above, a group folded).
  useLayoutEffect(measure);
  // What changes above the list without rendering the audit (a picker filling, a group of this
  // audit folding, text wrapping in a narrower sidebar) changes the height of the scroller's
  // content that holds it.
  useEffect(() => {
    const scroller = scrollRef.current;
    let holder: Element | null = element.current;
    while (holder && holder.parentElement !== scroller) holder = holder.parentElement;
    if (!scroller || !holder || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(holder);
    return () => observer.disconnect();
  }, [scrollRef, element, measure]);
  return offset;
}

/** The rows to draw: those in sight and the one holding the focus, in order. */
function rowsToDraw(range: Range, focused: number | null): number[] {
  const shown = defaultRangeExtractor(range);
  if (focused === null || focused >= range.count || shown.includes(focused)) return shown;
  return [...shown, focused].sort((a, b) => a - b);
}

interface MemberEntry {
  readonly key: string;
  readonly path: string;
  readonly missing: boolean;
}

/** One group's rows, drawn where the scroller shows them. */
function VirtualList<E extends { readonly key: string }>(props: {
  readonly entries: readonly E[];
  readonly scrollRef: RefObject<HTMLElement | null>;
  readonly rowPx: number;
  readonly renderRow: (entry: E) => ReactNode;
}) {
  const { entries } = props;
  const list = useRef<HTMLUListElement>(null);
  const margin = useOffsetInScroller(props.scrollRef, list);
  const [focused, setFocused] = useState<number | null>(null);
  const rangeExtractor = useCallback((range: Range) => rowsToDraw(range, focused), [focused]);
  // Stable between scroll frames, so the rows' positions are not laid out anew on each one.
  const getItemKey = useCallback((index: number) => entries[index]?.key ?? index, [entries]);
  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: () => props.scrollRef.current,
    estimateSize: () => props.rowPx,
    getItemKey,
    overscan: member_overscan,
    scrollMargin: margin,
    rangeExtractor,
  });
  const indexOf = (target: EventTarget | null) => {
    const row = target instanceof Element ? target.closest<HTMLElement>('[data-index]') : null;
    return row && list.current?.contains(row) ? Number(row.dataset.index) : null;
  };
  return (
    <ul
      ref={list}
      className="project-audit__list project-audit__list--virtual"
      style={{ height: virtualizer.getTotalSize() }}
      onFocus={(event) => setFocused(indexOf(event.target))}
      onBlur={(event) => {
        if (indexOf(event.relatedTarget) === null) setFocused(null);
      }}
    >
      {virtualizer.getVirtualItems().map((item) => (
        <li
          key={item.key}
          data-index={item.index}
          ref={virtualizer.measureElement}
          className="project-audit__row"
          aria-setsize={entries.length}
          aria-posinset={item.index + 1}
          style={{ transform: `translateY(${item.start - margin}px)` }}
        >
          {props.renderRow(entries[item.index]!)}
        </li>
      ))}
    </ul>
  );
}

export function ProjectAudit(props: ProjectAuditProps) {
  const t = useT();
  const { notes, members, provenance } = props;
  const empty = notes.length === 0 && members.files.length === 0 && members.missingFiles.length === 0;
  const noteEntries = useMemo(() => notes.map((path): MemberEntry => ({ key: path, path, missing: false })), [notes]);
  const fileEntries = useMemo(
    () => [
      ...members.files.map((path): MemberEntry => ({ key: path, path, missing: false })),
      ...members.missingFiles.map((path): MemberEntry => ({ key: `missing:${path}`, path, missing: true })),
    ],
    [members],
  );
  const sessionEntries = useMemo(() => props.sessions.map((session) => ({ key: session.filename, session })), [props.sessions]);
  const sessionRow = ({ session }: { readonly session: SessionBrief }) => (
    <div className="project-session" data-testid="project-session">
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
    </div>
  );
  const rowOf = (onRemove: (path: string) => void) => (entry: MemberEntry) => (
    <MemberRow
      path={entry.path}
      provenance={provenance[entry.path]}
      others={entry.missing ? 0 : props.otherProjects(entry.path)}
      missing={entry.missing}
      onOpen={() => props.onOpenMember(entry.path)}
      onRemove={() => onRemove(entry.path)}
    />
  );
  return (
    <div className="project-audit">
      {empty && <p className="projects__empty">{t('projects.no_members')}</p>}
      <Group label={t('projects.group_documents')} count={notes.length}>
        <VirtualList entries={noteEntries} scrollRef={props.scrollRef} rowPx={member_row_px} renderRow={rowOf(props.onRemoveNote)} />
      </Group>
      <Group label={t('projects.group_attachments')} count={members.files.length}>
        <VirtualList entries={fileEntries} scrollRef={props.scrollRef} rowPx={member_row_px} renderRow={rowOf(props.onRemoveFile)} />
      </Group>
      <Group label={t('projects.group_conversations')} count={props.sessions.length}>
        {props.sessions.length === 0 ? (
          <p className="projects__empty">{t('projects.no_conversations')}</p>
        ) : (
          <VirtualList entries={sessionEntries} scrollRef={props.scrollRef} rowPx={session_row_px} renderRow={sessionRow} />
        )}
      </Group>
      {members.blockedByPrivate + props.withheldNotes > 0 && (
        <p className="project-audit__private">{t('projects.private_out', { count: members.blockedByPrivate + props.withheldNotes })}</p>
      )}
    </div>
  );
}
