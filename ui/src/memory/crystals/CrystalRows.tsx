// The crystal lists of the Radiza Devu: one scrolling column of group headings and crystal cards,
// drawn only where it is on screen (a vault holds thousands of crystals). Rows measure
// themselves, so a card whose title wraps takes the room it needs.

import { useRef, type ReactNode } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useCurrentUiLocale, useT } from '../../i18n';
import { displayDomain } from '../domains';
import type { CrystalCard } from './crystalCards';
import { sourceMessageKey } from './crystalDetail';

export type CrystalRow =
  | { readonly kind: 'heading'; readonly key: string; readonly label: string; readonly count: number }
  | { readonly kind: 'card'; readonly key: string; readonly card: CrystalCard };

export function CrystalCardView(props: { card: CrystalCard; onOpen: (card: CrystalCard) => void; action?: ReactNode }) {
  const t = useT();
  const locale = useCurrentUiLocale();
  const { card } = props;
  return (
    <div className={`crystal-card${card.low ? ' crystal-card--low' : ''}`}>
      <button type="button" className="crystal-card__open" onClick={() => props.onOpen(card)} title={card.filePath}>
        <span className="crystal-card__title">{card.title || t('radiza.untitled')}</span>
        <span className="crystal-card__meta">
          <span className="crystal-card__conf">{card.conf.toFixed(2)}</span>
          <span className={`crystal-card__stat crystal-card__stat--${card.stat.toLowerCase()}`}>
            {t(card.stat === 'CRYSTAL' ? 'radiza.stat_crystal' : 'radiza.stat_active')}
          </span>
          {card.low && <span className="crystal-card__low">{t('radiza.low_confidence')}</span>}
        </span>
        <span className="crystal-card__source">{t(sourceMessageKey(card.source))}</span>
        <span className="crystal-card__domain">{card.domain === '' ? t('radiza.no_domain') : displayDomain(card.domain, locale)}</span>
      </button>
      {props.action}
    </div>
  );
}

export function CrystalRows(props: {
  rows: readonly CrystalRow[];
  label: string;
  onOpen: (card: CrystalCard) => void;
  actionFor?: (card: CrystalCard) => ReactNode;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: props.rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (index) => (props.rows[index]?.kind === 'heading' ? 30 : 92),
    getItemKey: (index) => props.rows[index]?.key ?? index,
    overscan: 6,
  });
  return (
    <div className="crystal-rows" ref={scroller} role="list" aria-label={props.label}>
      <div className="crystal-rows__inner" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const row = props.rows[item.index]!;
          return (
            <div
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className="crystal-rows__row"
              style={{ transform: `translateY(${item.start}px)` }}
              role={row.kind === 'heading' ? 'presentation' : 'listitem'}
            >
              {row.kind === 'heading' ? (
                <h3 className="crystal-rows__heading">
                  {row.label}
                  <span className="crystal-rows__count">{row.count}</span>
                </h3>
              ) : (
                <CrystalCardView card={row.card} onOpen={props.onOpen} action={props.actionFor?.(row.card)} />
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
