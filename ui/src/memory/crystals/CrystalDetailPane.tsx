// One crystal in full: its confidence with the endorsement, where it came from, its lineage,
// author, status and domains, its prose, and the actions on it (open the note, archive or
// restore, set the domains). Every rewrite goes through the confidence module's gate; its refusal
// shows here as the module words it.

import { useState } from 'react';
import { useCurrentUiLocale, useT, type MessageKey } from '../../i18n';
import { useAppStore } from '../../shell';
import { displayDomain } from '../domains';
import { useArchiveCrystal } from './confidence/useArchiveCrystal';
import { useCrystalConfidence } from './confidence/useCrystalConfidence';
import type { ConfidenceBand } from './confidence/UpdateConfidence';
import { low_confidence_below, type CrystalCard } from './crystalCards';
import { CrystalMarkdown } from './CrystalMarkdown';
import { sourceMessageKey, splitSource } from './crystalDetail';
import { formatCrystalTime } from './crystalTimeline';
import { useCrystalDetail } from './useCrystalDetail';

const band_keys: Record<ConfidenceBand, MessageKey> = { born: 'radiza.band_born', endorsed: 'radiza.band_endorsed', earned: 'radiza.band_earned' };
const status_keys: Readonly<Record<string, MessageKey>> = {
  raw: 'radiza.status_raw',
  processing: 'radiza.status_processing',
  active: 'radiza.status_active',
  crystallized: 'radiza.status_crystallized',
  archived: 'radiza.status_archived',
};

function DomainEditor(props: {
  domains: readonly string[];
  known: readonly string[];
  busy: boolean;
  onSave: (domains: string[]) => void;
  onCancel: () => void;
}) {
  const t = useT();
  const locale = useCurrentUiLocale();
  const [draft, setDraft] = useState<string[]>([...props.domains]);
  const [input, setInput] = useState('');
  const add = () => {
    const name = input.trim();
    if (name !== '' && !draft.includes(name)) setDraft([...draft, name]);
    setInput('');
  };
  return (
    <div className="crystal-detail__domain-editor">
      <ul className="crystal-detail__chips">
        {draft.map((domain) => (
          <li key={domain} className="crystal-chip">
            {displayDomain(domain, locale)}
            <button
              type="button"
              className="crystal-chip__remove"
              aria-label={t('radiza.domain_remove', { domain: displayDomain(domain, locale) })}
              onClick={() => setDraft(draft.filter((name) => name !== domain))}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
      <div className="crystal-detail__domain-add">
        <input
          value={input}
          list="crystal-known-domains"
          aria-label={t('radiza.domain_input_label')}
          placeholder={t('radiza.domain_add_placeholder')}
          onChange={(event) => setInput(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.nativeEvent.isComposing) return;
            if (event.key === 'Enter') add();
          }}
        />
        <datalist id="crystal-known-domains">
          {props.known.map((domain) => (
            <option key={domain} value={domain}>
              {displayDomain(domain, locale)}
            </option>
          ))}
        </datalist>
        <button type="button" className="crystal-button" onClick={add}>
          {t('radiza.domain_add')}
        </button>
      </div>
      <div className="crystal-detail__actions">
        <button type="button" className="crystal-button crystal-button--primary" disabled={props.busy} onClick={() => props.onSave(draft)}>
          {t('radiza.domains_save')}
        </button>
        <button type="button" className="crystal-button" onClick={props.onCancel}>
          {t('radiza.domains_cancel')}
        </button>
      </div>
    </div>
  );
}

export interface CrystalDetailPaneProps {
  readonly card: CrystalCard;
  /** The domains of the vault, offered when the crystal's are edited. */
  readonly knownDomains: readonly string[];
  readonly onClose: () => void;
  readonly onOpenPath: (path: string) => void;
}

export function CrystalDetailPane(props: CrystalDetailPaneProps) {
  const t = useT();
  const locale = useCurrentUiLocale();
  const { card } = props;
  const [version, setVersion] = useState(0);
  const [editing, setEditing] = useState(false);
  const detail = useCrystalDetail(card.filePath, version);
  const confidence = useCrystalConfidence(card.filePath, card.conf);
  const actions = useArchiveCrystal(card.filePath);
  const vaultPath = useAppStore((s) => s.vaultPath);
  const archived = detail?.status === 'archived';

  const endorseLabel = confidence.busy
    ? t('radiza.endorsing')
    : confidence.capReached
      ? t('radiza.cap_reached')
      : t('radiza.endorse_to', { value: (confidence.next ?? confidence.confidence).toFixed(2) });
  const strong = confidence.confidence >= low_confidence_below;
  const source = splitSource(detail?.lineageSource || card.source);
  const errors = [confidence.error, actions.error].filter((error): error is string => error !== null);

  return (
    <article className="crystal-detail" aria-label={t('radiza.detail_label')}>
      <button type="button" className="crystal-detail__back" onClick={props.onClose}>
        ← {t('radiza.back_to_list')}
      </button>
      <h3 className="crystal-detail__title">{card.title || t('radiza.untitled')}</h3>
      <div className="crystal-detail__confidence">
        <span className="crystal-detail__label">{t('radiza.confidence')}</span>
        <span className={`crystal-bar${strong ? ' is-strong' : ''}`} aria-hidden="true">
          <span style={{ width: `${Math.round(Math.min(1, Math.max(0, confidence.confidence)) * 100)}%` }} />
        </span>
        <span className={`crystal-detail__value${strong ? ' is-strong' : ''}`} data-testid="crystal-confidence">
          {confidence.confidence.toFixed(2)}
        </span>
        <span className="crystal-detail__band">{t(band_keys[confidence.band])}</span>
      </div>
      <div className="crystal-detail__actions">
        <button type="button" className="crystal-button crystal-button--primary" disabled={!confidence.canEndorse} onClick={() => void confidence.endorse()}>
          {endorseLabel}
        </button>
        <button type="button" className="crystal-button" onClick={() => props.onOpenPath(card.filePath)}>
          {t('radiza.open_note')}
        </button>
        {archived ? (
          <button
            type="button"
            className="crystal-button"
            disabled={!actions.canArchive}
            onClick={() => void actions.restore().then((done) => done && props.onClose())}
          >
            {actions.busy ? t('radiza.restoring') : t('radiza.restore')}
          </button>
        ) : (
          <button
            type="button"
            className="crystal-button crystal-button--quiet"
            disabled={!actions.canArchive}
            onClick={() => void actions.archive().then((done) => done && props.onClose())}
          >
            {actions.busy ? t('radiza.archiving') : t('radiza.archive')}
          </button>
        )}
      </div>
      {errors.map((error) => (
        <p key={error} className="crystal-error" role="alert">
          {error}
        </p>
      ))}
      {detail === null ? (
        <p className="crystal-muted">{t('radiza.detail_loading')}</p>
      ) : (
        <>
          <dl className="crystal-detail__facts">
            <div>
              <dt>{t('radiza.detail_status')}</dt>
              <dd>{detail.status === '' ? '—' : status_keys[detail.status] ? t(status_keys[detail.status]!) : detail.status}</dd>
            </div>
            <div>
              <dt>{t('radiza.detail_source')}</dt>
              <dd>
                {t(sourceMessageKey(source.kind))}
                {source.rest !== '' && <span className="crystal-muted"> · {source.rest}</span>}
              </dd>
            </div>
            {detail.author !== '' && (
              <div>
                <dt>{t('radiza.detail_author')}</dt>
                <dd>{detail.author}</dd>
              </div>
            )}
            {card.createdAt !== '' && (
              <div>
                <dt>{t('radiza.detail_created')}</dt>
                <dd title={card.createdAt}>{formatCrystalTime(card.createdAt, locale)}</dd>
              </div>
            )}
            <div>
              <dt>{t('radiza.detail_lineage')}</dt>
              <dd>
                {detail.parentIds.length === 0 ? (
                  <span className="crystal-muted">{t('radiza.detail_no_lineage')}</span>
                ) : (
                  <ul className="crystal-detail__lineage">
                    {detail.parentIds.map((id) => (
                      <li key={id}>{id}</li>
                    ))}
                  </ul>
                )}
              </dd>
            </div>
          </dl>
          <section className="crystal-detail__domains" aria-label={t('radiza.detail_domains')}>
            <h4>{t('radiza.detail_domains')}</h4>
            {editing ? (
              <DomainEditor
                domains={detail.domain}
                known={props.knownDomains}
                busy={actions.busy}
                onCancel={() => setEditing(false)}
                onSave={(domains) =>
                  void actions.setDomain(domains).then((done) => {
                    if (!done) return;
                    setEditing(false);
                    setVersion((v) => v + 1);
                  })
                }
              />
            ) : (
              <>
                <ul className="crystal-detail__chips">
                  {detail.domain.length === 0 && <li className="crystal-muted">{t('radiza.no_domain')}</li>}
                  {detail.domain.map((domain) => (
                    <li key={domain} className="crystal-chip" title={domain}>
                      {displayDomain(domain, locale)}
                    </li>
                  ))}
                </ul>
                <button type="button" className="crystal-button" disabled={!actions.canArchive || vaultPath === null} onClick={() => setEditing(true)}>
                  {t('radiza.edit_domains')}
                </button>
              </>
            )}
          </section>
          {detail.prose === '' ? <p className="crystal-muted">{t('radiza.detail_empty_prose')}</p> : <CrystalMarkdown text={detail.prose} />}
        </>
      )}
    </article>
  );
}
