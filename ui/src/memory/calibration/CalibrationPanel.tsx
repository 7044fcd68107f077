// The AI panel's calibration slot: the SELF page of the vault's isotope traits. It shows which
// traits shape the assistant's replies now, which are on their way and which the user muted,
// and forwards mute, delete, undo and opening a source to the page's service.

import { useEffect, useMemo, type ReactNode } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useCountFormat, useT, type MessageKey } from '../../i18n';
import { useAppStore } from '../../shell';
import { clearSelfPage, deleteTrait, loadSelfPage, muteTrait, openTraitSource, undoDelete } from './selfPageService';
import { useSelfPageStore } from './selfPageStore';
import { groupTraits, type TraitRow } from './selfRules';
import './calibration.css';

const kind_labels: Readonly<Record<string, MessageKey>> = {
  value_orientation: 'chat.mirror_kind_value_orientation',
  judgment_habit: 'chat.mirror_kind_judgment_habit',
  thinking_pattern: 'chat.mirror_kind_thinking_pattern',
  expression_style: 'chat.mirror_kind_expression_style',
  tone: 'chat.mirror_kind_tone',
};

type GroupId = 'ready' | 'forming' | 'accumulating' | 'muted';

const groups: readonly { readonly id: GroupId; readonly title: MessageKey; readonly short: MessageKey; readonly hint: MessageKey }[] = [
  { id: 'ready', title: 'chat.mirror_group_ready', short: 'chat.mirror_short_ready', hint: 'chat.mirror_group_ready_hint' },
  { id: 'forming', title: 'chat.mirror_group_forming', short: 'chat.mirror_short_forming', hint: 'chat.mirror_group_forming_hint' },
  { id: 'accumulating', title: 'chat.mirror_group_accumulating', short: 'chat.mirror_short_accumulating', hint: 'chat.mirror_group_accumulating_hint' },
  { id: 'muted', title: 'chat.mirror_group_muted', short: 'chat.mirror_short_muted', hint: 'chat.mirror_group_muted_hint' },
];

function useKindLabel(): (kind: string) => string {
  const t = useT();
  return (kind) => (kind_labels[kind] ? t(kind_labels[kind]) : kind);
}

function Source(props: { row: TraitRow }) {
  const t = useT();
  const { source } = props.row;
  if (source.isPrivateSource) return <span className="self-trait__source is-private">{t('chat.mirror_source_private')}</span>;
  if (source.sourceLabel === null) return null;
  if (source.sourcePath === null) {
    return (
      <span className="self-trait__source is-missing">
        {source.sourceLabel} · {t('chat.mirror_source_missing')}
      </span>
    );
  }
  const path = source.sourcePath;
  return (
    <button
      type="button"
      className="self-trait__source is-link"
      title={path}
      aria-label={t('chat.mirror_open_source', { name: source.sourceLabel })}
      onClick={() => openTraitSource(path)}
    >
      {source.sourceLabel}
    </button>
  );
}

function TraitItem(props: { row: TraitRow; showKind: boolean; showNeeds: boolean }) {
  const t = useT();
  const kindLabel = useKindLabel();
  const { message, busyId } = useSelfPageStore(useShallow((s) => ({ message: s.message, busyId: s.busyId })));
  const { trait, toInjectable } = props.row;
  const explained = message?.kind === 'private_origin' && message.id === trait.id;
  const name = trait.title ?? trait.statement;
  return (
    <li className={`self-trait${trait.muted ? ' is-muted' : ''}${busyId === trait.id ? ' is-busy' : ''}`} data-trait-id={trait.id} aria-label={name}>
      <div className="self-trait__head">
        {props.showKind && <span className="self-trait__kind">{kindLabel(trait.traitType)}</span>}
        <span className="self-trait__tier">{t('chat.mirror_tier', { tier: trait.tier })}</span>
        <span className="self-trait__confidence" title={t('chat.mirror_confidence_label')}>
          <span className="self-trait__meter" aria-hidden="true">
            <span style={{ width: `${Math.round(Math.min(Math.max(trait.confidence, 0), 1) * 100)}%` }} />
          </span>
          {`${Math.round(trait.confidence * 100)}%`}
        </span>
      </div>
      {trait.title !== null && <p className="self-trait__title">{trait.title}</p>}
      <p className="self-trait__statement">{trait.statement}</p>
      <div className="self-trait__foot">
        <Source row={props.row} />
        {props.showNeeds && toInjectable !== null && toInjectable > 0 && (
          <span className="self-trait__needs">{t('chat.mirror_needs_more', { count: toInjectable })}</span>
        )}
        <span className="self-trait__actions">
          <button type="button" disabled={busyId !== null} onClick={() => void muteTrait(trait.id, !trait.muted)}>
            {t(trait.muted ? 'chat.mirror_unmute' : 'chat.mirror_mute')}
          </button>
          <button type="button" className="is-danger" disabled={busyId !== null} onClick={() => void deleteTrait(trait.id, name)}>
            {t('common.delete')}
          </button>
        </span>
      </div>
      {explained && (
        <p className="self-trait__explain" role="status">
          {t('chat.mirror_private_origin')}
        </p>
      )}
    </li>
  );
}

function Group(props: { id: string; title: string; hint: string; count: number; children: ReactNode }) {
  const count = useCountFormat();
  const headingId = `self-group-${props.id}`;
  return (
    <section className={`self-group self-group--${props.id}`} aria-labelledby={headingId} data-group={props.id}>
      <h3 id={headingId} className="self-group__title">
        <span>{props.title}</span>
        <span className="self-group__count">{count(props.count)}</span>
      </h3>
      <p className="self-group__hint">{props.hint}</p>
      {props.children}
    </section>
  );
}

export default function CalibrationPanel() {
  const t = useT();
  const count = useCountFormat();
  const kindLabel = useKindLabel();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const outputLanguage = useAppStore((s) => s.settings.outputLanguage);
  const { phase, rows, pending, busyId, undo, message } = useSelfPageStore(
    useShallow((s) => ({ phase: s.phase, rows: s.rows, pending: s.pending, busyId: s.busyId, undo: s.undo, message: s.message })),
  );

  useEffect(() => {
    if (vaultPath === null) clearSelfPage();
    else void loadSelfPage(vaultPath);
  }, [vaultPath]);

  const grouped = useMemo(() => groupTraits(rows, pending, outputLanguage), [rows, pending, outputLanguage]);
  const facetCount = grouped.facets.reduce((sum, facet) => sum + facet.rows.length, 0);

  return (
    <div className="self-page" data-testid="self-page">
      <header className="self-page__header">
        <h2 className="self-page__title">{t('chat.mirror_title')}</h2>
        <p className="self-page__intro">{t('chat.mirror_intro')}</p>
        {phase === 'ready' && grouped.total > 0 && (
          <p className="self-page__summary">
            <span>{t('chat.mirror_summary', { total: count(grouped.total) })}</span>
            <button
              type="button"
              className="self-page__refresh"
              disabled={busyId !== null || vaultPath === null}
              onClick={() => vaultPath && void loadSelfPage(vaultPath)}
            >
              {t('common.refresh')}
            </button>
          </p>
        )}
        {phase === 'ready' && grouped.total > 0 && (
          <ul className="self-page__counts" aria-label={t('chat.mirror_counts')}>
            <li className="is-facets">
              {t('chat.mirror_short_facets')} <strong>{count(facetCount)}</strong>
            </li>
            {groups.map((group) => (
              <li key={group.id} className={`is-${group.id}`}>
                {t(group.short)} <strong>{count(grouped[group.id].length)}</strong>
              </li>
            ))}
          </ul>
        )}
      </header>

      {message?.kind === 'save_failed' && (
        <p className="self-page__alert" role="alert">
          <span>{t('chat.mirror_save_failed')}</span>
          <button type="button" onClick={() => useSelfPageStore.getState().dismissMessage()}>
            {t('common.dismiss')}
          </button>
        </p>
      )}
      {undo !== null && (
        <p className="self-page__undo" role="status">
          <span>{t('chat.mirror_deleted', { name: undo.label })}</span>
          <button type="button" disabled={busyId !== null} onClick={() => void undoDelete()}>
            {t('chat.mirror_undo')}
          </button>
        </p>
      )}

      {vaultPath === null && <p className="self-page__quiet">{t('chat.mirror_no_vault')}</p>}
      {vaultPath !== null && phase === 'loading' && <p className="self-page__quiet">{t('chat.mirror_loading')}</p>}
      {vaultPath !== null && phase === 'error' && (
        <p className="self-page__alert" role="alert">
          <span>{t('chat.mirror_load_failed')}</span>
          <button type="button" onClick={() => void loadSelfPage(vaultPath)}>
            {t('common.retry')}
          </button>
        </p>
      )}
      {vaultPath !== null && phase === 'ready' && grouped.total === 0 && <p className="self-page__quiet">{t('chat.mirror_empty')}</p>}

      {phase === 'ready' && grouped.total > 0 && (
        <div className="self-page__groups">
          <Group id="facets" title={t('chat.mirror_group_facets')} hint={t('chat.mirror_group_facets_hint')} count={facetCount}>
            {grouped.facets.length === 0 ? (
              <p className="self-group__empty">{t('chat.mirror_facets_empty')}</p>
            ) : (
              grouped.facets.map((facet) => (
                <div key={facet.kind} className="self-facet">
                  <h4 className="self-facet__kind">
                    {kindLabel(facet.kind)}
                    <span className="self-facet__tier">{t('chat.mirror_tier', { tier: facet.tier })}</span>
                  </h4>
                  <ul className="self-group__list">
                    {facet.rows.map((row) => (
                      <TraitItem key={row.trait.id} row={row} showKind={false} showNeeds={false} />
                    ))}
                  </ul>
                </div>
              ))
            )}
          </Group>
          {groups.map((group) =>
            grouped[group.id].length === 0 ? null : (
              <Group key={group.id} id={group.id} title={t(group.title)} hint={t(group.hint)} count={grouped[group.id].length}>
                <ul className="self-group__list">
                  {grouped[group.id].map((row) => (
                    <TraitItem key={row.trait.id} row={row} showKind showNeeds={group.id === 'forming' || group.id === 'accumulating'} />
                  ))}
                </ul>
              </Group>
            ),
          )}
        </div>
      )}
    </div>
  );
}
