// The Radiza Devu view of the sidebar's "memory" card: the vault's crystals as timeline, domain
// islands and archive, the recall views and the projects, one tab each. It calls back with a file
// path to open as a tab and with `onBackHome` to return to the sidebar's home.

import { useState, type ReactNode } from 'react';
import { useT, type MessageKey } from '../../i18n';
import { RecallPanel } from '../recall';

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

export function SidebarMemoryCore(props: SidebarMemoryCoreProps) {
  const t = useT();
  const [tab, setTab] = useState<MemoryTab>(props.initialTab === 'projects' ? 'projects' : 'timeline');
  return (
    <section className="memory-core" data-testid="memory-view">
      <button type="button" className="sidebar__back" onClick={props.onBackHome}>
        {t('sidebar.back_home')}
      </button>
      <div className="memory-core__tabs" role="tablist" aria-label={t('radiza.tabs_label')}>
        {tabs.map((entry) => (
          <button key={entry.id} type="button" role="tab" aria-selected={tab === entry.id} onClick={() => setTab(entry.id)}>
            {t(entry.label)}
          </button>
        ))}
      </div>
      <div className="memory-core__page" role="tabpanel">
        {tab === 'recall' && <RecallPanel onOpenPath={props.onOpenPath} />}
        {tab === 'projects' && props.renderProjects(props.onOpenPath)}
        {tab !== 'recall' && tab !== 'projects' && <p className="coming-soon">{t('sidebar.coming_soon')}</p>}
      </div>
    </section>
  );
}
