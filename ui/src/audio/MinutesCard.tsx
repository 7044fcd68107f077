// The Minutes card of the sidebar home: its stats come from the Minutes list, and opening it shows
// the Minutes sidebar beneath.

import { useState, type ReactNode } from 'react';
import { useT } from '../i18n';
import { useMinutesListStore } from './minutesListStore';
import { SidebarMinutes } from './SidebarMinutes';

export function MinutesCard({ name, renderStats }: { name: ReactNode; renderStats: (total: number | null) => ReactNode }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const status = useMinutesListStore((s) => s.status);
  const total = useMinutesListStore((s) => s.stats.total);
  return (
    <>
      <button type="button" className="card card--engine card--minutes" data-testid="card-minutes" aria-expanded={open} onClick={() => setOpen(!open)}>
        {name}
        <span className="card__line">{t('sidebar.card_minutes_tagline')}</span>
        <span className="card__description">{t('sidebar.card_minutes_description')}</span>
        {renderStats(status === 'ready' ? total : null)}
      </button>
      {open ? <SidebarMinutes /> : null}
    </>
  );
}
