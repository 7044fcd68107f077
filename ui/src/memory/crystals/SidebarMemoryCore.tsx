// The Radiza Devu view of the sidebar's "memory" card: the vault's crystals as timeline, domain
// islands and archive, the recall views and the projects. It calls back with a file path to open
// as a tab and with `onBackHome` to return to the sidebar's home.

import { useT } from '../../i18n';

export interface SidebarMemoryCoreProps {
  readonly onBackHome: () => void;
  readonly onOpenPath: (path: string) => void;
  /** The tab to show first ("projects" when the navigation asked for the projects). */
  readonly initialTab?: 'crystals' | 'projects';
}

export function SidebarMemoryCore(props: SidebarMemoryCoreProps) {
  const t = useT();
  return (
    <section className="memory-core" data-testid="memory-view">
      <button type="button" className="sidebar__back" onClick={props.onBackHome}>
        {t('sidebar.back_home')}
      </button>
      <p className="coming-soon">{t('sidebar.coming_soon')}</p>
    </section>
  );
}
