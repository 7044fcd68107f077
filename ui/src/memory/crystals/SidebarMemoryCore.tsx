// The Radiza Devu view of the sidebar's "memory" card: the vault's crystals as timeline, domain
// islands and archive, the recall views and the projects, one tab each, and the door to the
// knowledge topology. A crystal chosen in a list opens its detail in place of the list. It calls
// back with a file path to open as a tab and with `onBackHome` to return to the sidebar's home.

import { useEffect, useState, type ReactNode } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useCurrentUiLocale, useT, type MessageKey } from '../../i18n';
import { useAppStore } from '../../shell';
import { displayDomain, domainStatusLine, useDomainTranslations } from '../domains';
import { RecallPanel } from '../recall';
import { useArchiveCrystal } from './confidence/useArchiveCrystal';
import type { CrystalCard } from './crystalCards';
import { CrystalDetailPane } from './CrystalDetailPane';
import { CrystalRows, type CrystalRow } from './CrystalRows';
import { useCrystalStore } from './CrystalSnapshotService';
import { openKnowledgeTopology, preloadKnowledgeTopology, useArchivedCrystalsLoad, useCrystalSnapshotLoad } from './useCrystalViews';
import './crystals.css';

export type MemoryTab = 'timeline' | 'islands' | 'archive' | 'recall' | 'projects';

export interface SidebarMemoryCoreProps {
  readonly onBackHome: () => void;
  readonly onOpenPath: (path: string) => void;
  /** The tab to show first ("projects" when the navigation asked for the projects). */
  readonly initialTab?: 'crystals' | 'projects';
  /** The projects tab's page; the projects feature builds on memory, so the sidebar hands it in. */
  readonly renderProjects: (onOpenPath: (path: string) => void) => ReactNode;
}

const tabs: readonly { readonly id: MemoryTab; readonly label: MessageKey }[] = [
  { id: 'timeline', label: 'radiza.tab_timeline' },
  { id: 'islands', label: 'radiza.tab_islands' },
  { id: 'archive', label: 'radiza.tab_archive' },
  { id: 'recall', label: 'radiza.tab_recall' },
  { id: 'projects', label: 'radiza.tab_projects' },
];

const fixed_labels: Readonly<Record<string, MessageKey>> = {
  today: 'shell.timeline_today',
  yesterday: 'shell.timeline_yesterday',
  this_week: 'shell.timeline_week',
  this_month: 'shell.timeline_month',
};

/** A timeline group's heading: the fixed groups by name, older months in the locale's words. */
function useTimelineLabel(): (label: string) => string {
  const t = useT();
  const locale = useCurrentUiLocale();
  const months = new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'long' });
  return (label) => {
    const key = fixed_labels[label];
    if (key) return t(key);
    const [year, month] = label.split('-').map(Number);
    return year && month ? months.format(new Date(year, month - 1, 1)) : label;
  };
}

/** What the snapshot's views show before and beside their lists: waiting, or the error as worded. */
function SnapshotState(props: { empty: boolean; emptyText: MessageKey }) {
  const t = useT();
  const { status, error } = useCrystalStore(useShallow((s) => ({ status: s.status, error: s.error })));
  return (
    <>
      {error !== null && (
        <p className="crystal-error" role="alert">
          {error}
        </p>
      )}
      {props.empty && (status === 'loading' || status === 'idle') && <p className="crystal-muted">{t('radiza.loading')}</p>}
      {props.empty && status === 'ready' && <p className="crystal-muted">{t(props.emptyText)}</p>}
    </>
  );
}

function TimelineTab(props: { onOpen: (card: CrystalCard) => void }) {
  const t = useT();
  const timeline = useCrystalStore((s) => s.timeline);
  const labelOf = useTimelineLabel();
  const rows: CrystalRow[] = timeline.flatMap((group) => [
    { kind: 'heading' as const, key: `group:${group.label}`, label: labelOf(group.label), count: group.crystals.length },
    ...group.crystals.map((card) => ({ kind: 'card' as const, key: `card:${group.label}:${card.filePath}`, card })),
  ]);
  return (
    <>
      <SnapshotState empty={rows.length === 0} emptyText="radiza.empty_timeline" />
      {rows.length > 0 && <CrystalRows rows={rows} label={t('radiza.crystal_list_label')} onOpen={props.onOpen} />}
    </>
  );
}

function IslandsTab(props: { onOpen: (card: CrystalCard) => void }) {
  const t = useT();
  const locale = useCurrentUiLocale();
  const islands = useCrystalStore((s) => s.islands);
  const rows: CrystalRow[] = islands.flatMap((island) => [
    { kind: 'heading' as const, key: `island:${island.domain}`, label: displayDomain(island.domain, locale), count: island.count },
    ...island.crystals.map((card) => ({ kind: 'card' as const, key: `card:${island.domain}:${card.filePath}`, card })),
  ]);
  return (
    <>
      <SnapshotState empty={rows.length === 0} emptyText="radiza.empty_islands" />
      {rows.length > 0 && <CrystalRows rows={rows} label={t('radiza.crystal_list_label')} onOpen={props.onOpen} />}
    </>
  );
}

function RestoreButton(props: { card: CrystalCard }) {
  const t = useT();
  const actions = useArchiveCrystal(props.card.filePath);
  return (
    <div className="crystal-card__actions">
      <button type="button" className="crystal-button" disabled={!actions.canArchive} onClick={() => void actions.restore()}>
        {actions.busy ? t('radiza.restoring') : t('radiza.restore')}
      </button>
      {actions.error !== null && (
        <p className="crystal-error" role="alert">
          {actions.error}
        </p>
      )}
    </div>
  );
}

function ArchiveTab(props: { onOpen: (card: CrystalCard) => void }) {
  const t = useT();
  useArchivedCrystalsLoad(true);
  const { archived, archivedStatus, error } = useCrystalStore(useShallow((s) => ({ archived: s.archived, archivedStatus: s.archivedStatus, error: s.error })));
  const rows: CrystalRow[] = archived.map((card) => ({ kind: 'card', key: `archived:${card.filePath}`, card }));
  return (
    <>
      {archivedStatus === 'error' && error !== null && (
        <p className="crystal-error" role="alert">
          {error}
        </p>
      )}
      {rows.length === 0 && (archivedStatus === 'loading' || archivedStatus === 'idle') && <p className="crystal-muted">{t('radiza.archive_loading')}</p>}
      {rows.length === 0 && archivedStatus === 'ready' && <p className="crystal-muted">{t('radiza.empty_archive')}</p>}
      {rows.length > 0 && (
        <CrystalRows rows={rows} label={t('radiza.archive_list_label')} onOpen={props.onOpen} actionFor={(card) => <RestoreButton card={card} />} />
      )}
    </>
  );
}

export function SidebarMemoryCore(props: SidebarMemoryCoreProps) {
  const t = useT();
  const locale = useCurrentUiLocale();
  const [tab, setTab] = useState<MemoryTab>(props.initialTab === 'projects' ? 'projects' : 'timeline');
  const [opened, setOpened] = useState<CrystalCard | null>(null);
  const vaultPath = useAppStore((s) => s.vaultPath);
  const { status, stats, islands } = useCrystalStore(useShallow((s) => ({ status: s.status, stats: s.stats, islands: s.islands })));
  useCrystalSnapshotLoad();
  useEffect(preloadKnowledgeTopology, []);
  const domains = islands.map((island) => island.domain);
  const translation = useDomainTranslations(vaultPath, domains, locale);
  const translating = domainStatusLine(translation);
  const crystalTab = tab === 'timeline' || tab === 'islands' || tab === 'archive';

  return (
    <section className="memory-core" data-testid="memory-view">
      <div className="memory-core__bar">
        <button type="button" className="sidebar__back" onClick={props.onBackHome}>
          {t('sidebar.back_home')}
        </button>
        <button type="button" className="memory-core__topology" onClick={openKnowledgeTopology}>
          ⬡ {t('radiza.open_topology')}
        </button>
      </div>
      {status === 'ready' && (
        <p className="memory-core__summary">{t('sidebar.card_memory_stats', { crystals: stats.total, domains: stats.domains, today: stats.today })}</p>
      )}
      {translating !== null && <p className="crystal-muted memory-core__translating">{translating}</p>}
      <div className="memory-core__tabs" role="tablist" aria-label={t('radiza.tabs_label')}>
        {tabs.map((entry) => (
          <button
            key={entry.id}
            type="button"
            role="tab"
            aria-selected={tab === entry.id}
            onClick={() => {
              setOpened(null);
              setTab(entry.id);
            }}
          >
            {t(entry.label)}
          </button>
        ))}
      </div>
      <div className="memory-core__page" role="tabpanel">
        {crystalTab && opened !== null && (
          <CrystalDetailPane key={opened.filePath} card={opened} knownDomains={domains} onClose={() => setOpened(null)} onOpenPath={props.onOpenPath} />
        )}
        {tab === 'timeline' && opened === null && <TimelineTab onOpen={setOpened} />}
        {tab === 'islands' && opened === null && <IslandsTab onOpen={setOpened} />}
        {tab === 'archive' && opened === null && <ArchiveTab onOpen={setOpened} />}
        {tab === 'recall' && <RecallPanel onOpenPath={props.onOpenPath} />}
        {tab === 'projects' && props.renderProjects(props.onOpenPath)}
      </div>
    </section>
  );
}
