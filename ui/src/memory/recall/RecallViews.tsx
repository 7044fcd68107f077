// The views a recall's hits are shown as: the plain list (virtual, for long answers), the media
// gallery, the domain islands and the timeline. Each renders the hits it is given and calls back
// with the hit the user opens.

import { useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { compareByLocale, useCurrentUiLocale, useT } from '../../i18n';
import type { RecallHit } from '../../shell';
import { displayDomain, domainStatusLine, useDomainTranslations } from '../domains';
import { modality_labels } from './filterChips';
import { groupByDomain, groupByModality, groupByMonth, type HitDate } from './recallGroups';
import { absoluteHitPath, hitFileName, hitTitle } from './recallHits';
import type { RecallModality } from './recallTypes';
import { useHitDates, useThumbnail } from './useRecallMedia';

export interface HitViewProps {
  readonly hits: readonly RecallHit[];
  readonly vaultPath: string;
  readonly onOpen: (hit: RecallHit) => void;
}

function shownPath(vaultPath: string, path: string): string {
  const absolute = absoluteHitPath(vaultPath, path);
  const root = `${vaultPath.replace(/\\/g, '/').replace(/\/+$/, '')}/`;
  return absolute.startsWith(root) ? absolute.slice(root.length) : absolute;
}

export function HitRow(props: {
  readonly hit: RecallHit;
  readonly vaultPath: string;
  readonly onOpen: (hit: RecallHit) => void;
  readonly date?: HitDate | null;
}) {
  const t = useT();
  const locale = useCurrentUiLocale();
  const { hit, date } = props;
  const snippet = typeof hit.snippet === 'string' ? hit.snippet.trim() : '';
  return (
    <button type="button" className="recall-hit" data-testid="recall-hit" onClick={() => props.onOpen(hit)}>
      <span className="recall-hit__title">{hitTitle(hit)}</span>
      {snippet !== '' && <span className="recall-hit__snippet">{snippet}</span>}
      <span className="recall-hit__meta">
        {date && (
          <span className="recall-hit__date" title={date.approximate ? t('recall.approximate_date') : undefined}>
            {date.approximate ? '≈ ' : ''}
            {new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric' }).format(new Date(date.time))}
          </span>
        )}
        <span className="recall-hit__path">{shownPath(props.vaultPath, hit.file_path)}</span>
      </span>
    </button>
  );
}

/** The hits as one list; only the rows in sight are rendered, so a long answer scrolls lightly. */
export function HitList(props: HitViewProps & { readonly scrollRef: RefObject<HTMLElement | null> }) {
  const list = useRef<HTMLUListElement>(null);
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => setMargin(list.current?.offsetTop ?? 0), []);
  const virtualizer = useVirtualizer({
    count: props.hits.length,
    getScrollElement: () => props.scrollRef.current,
    estimateSize: () => 68,
    overscan: 6,
    scrollMargin: margin,
  });
  return (
    <ul ref={list} className="recall-list" style={{ height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((row) => (
        <li
          key={row.key}
          data-index={row.index}
          ref={virtualizer.measureElement}
          className="recall-list__row"
          style={{ transform: `translateY(${row.start - virtualizer.options.scrollMargin}px)` }}
        >
          <HitRow hit={props.hits[row.index]!} vaultPath={props.vaultPath} onOpen={props.onOpen} />
        </li>
      ))}
    </ul>
  );
}

function GroupTitle(props: { readonly name: string; readonly count: number }) {
  return (
    <h4 className="recall-group__title">
      {props.name} <span className="recall-group__count">{props.count}</span>
    </h4>
  );
}

/** A group's hits as rows, each with its date when the group has dates. */
function HitRows(
  props: Omit<HitViewProps, 'hits'> & { readonly rows: readonly { readonly hit: RecallHit; readonly date?: HitDate | null }[]; readonly className: string },
) {
  return (
    <ul className={props.className}>
      {props.rows.map((row, at) => (
        <li key={`${row.hit.file_path}#${at}`}>
          <HitRow hit={row.hit} vaultPath={props.vaultPath} onOpen={props.onOpen} date={row.date ?? null} />
        </li>
      ))}
    </ul>
  );
}

const kind_marks: Readonly<Record<RecallModality, string>> = { image: '▣', video: '▶', audio: '♪', document: '▤' };
const tile_width = 148;

function Tile(props: { readonly hit: RecallHit; readonly kind: RecallModality; readonly vaultPath: string; readonly onOpen: (hit: RecallHit) => void }) {
  const url = useThumbnail(absoluteHitPath(props.vaultPath, props.hit.file_path), tile_width);
  const title = hitTitle(props.hit);
  return (
    <li>
      <button type="button" className="recall-tile" data-testid="recall-tile" onClick={() => props.onOpen(props.hit)} title={hitFileName(props.hit)}>
        <span className={`recall-tile__frame recall-tile__frame--${props.kind}`}>
          {url ? (
            <img src={url} alt={title} loading="lazy" />
          ) : (
            <span className={`recall-tile__mark${url === null && props.kind !== 'audio' ? ' is-loading' : ''}`} aria-hidden="true">
              {kind_marks[props.kind]}
            </span>
          )}
        </span>
        <span className="recall-tile__name">{title}</span>
      </button>
    </li>
  );
}

export function GalleryView(props: HitViewProps & { readonly bucketOf: (hit: RecallHit) => RecallModality }) {
  const t = useT();
  const groups = useMemo(() => groupByModality(props.hits, props.bucketOf), [props.hits, props.bucketOf]);
  return (
    <div className="recall-gallery">
      {groups.map((group) => (
        <section key={group.modality} className="recall-group" aria-label={t(modality_labels[group.modality])}>
          <GroupTitle name={t(modality_labels[group.modality])} count={group.hits.length} />
          <ul className="recall-gallery__grid">
            {group.hits.map((hit, at) => (
              <Tile key={`${hit.file_path}#${at}`} hit={hit} kind={group.modality} vaultPath={props.vaultPath} onOpen={props.onOpen} />
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

export function IslandsView(props: HitViewProps) {
  const t = useT();
  const locale = useCurrentUiLocale();
  const groups = useMemo(() => groupByDomain(props.hits, compareByLocale), [props.hits]);
  const names = useMemo(() => groups.flatMap((group) => (group.domain === null ? [] : [group.domain])), [groups]);
  const snapshot = useDomainTranslations(props.vaultPath, names, locale);
  const status = domainStatusLine(snapshot);
  return (
    <div className="recall-islands">
      {status !== null && (
        <p className="recall-note" role="status">
          {status}
        </p>
      )}
      {groups.map((group) => {
        const name = group.domain === null ? t('recall.no_domain') : displayDomain(group.domain, locale);
        return (
          <section key={group.domain ?? ''} className={`recall-island${group.domain === null ? ' recall-island--none' : ''}`} aria-label={name}>
            <GroupTitle name={name} count={group.hits.length} />
            <HitRows className="recall-island__hits" rows={group.hits.map((hit) => ({ hit }))} vaultPath={props.vaultPath} onOpen={props.onOpen} />
          </section>
        );
      })}
    </div>
  );
}

export function TimelineView(props: HitViewProps) {
  const t = useT();
  const locale = useCurrentUiLocale();
  const dateOf = useHitDates(props.hits, props.vaultPath);
  const groups = groupByMonth(props.hits, dateOf);
  const monthName = (month: string) => {
    const [year, number] = month.split('-').map(Number);
    return new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'long' }).format(new Date(year!, number! - 1, 1));
  };
  return (
    <ol className="recall-timeline">
      {groups.map((group) => (
        <li key={group.month ?? ''} className="recall-timeline__month">
          <GroupTitle name={group.month === null ? t('recall.undated') : monthName(group.month)} count={group.hits.length} />
          <HitRows className="recall-timeline__hits" rows={group.hits} vaultPath={props.vaultPath} onOpen={props.onOpen} />
        </li>
      ))}
    </ol>
  );
}
