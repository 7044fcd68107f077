// The Create screen of a generation: the prompt as local form state, the one reference, the
// capability the preflight found and "Begin Run". Everything else is the bridge's view.

import { useEffect, useState } from 'react';
import { useT, type MessageKey } from '../../i18n';
import type { FacetCommand, FacetCreatePhase, FacetCreateView } from '../bridge';
import { FacetErrorFact, FacetRefusal } from './facetShared';
import { facetShortId, formatFacetSize } from './mosaicRules';

type Dispatch = (command: FacetCommand) => Promise<void>;

const editable_phases: ReadonlySet<FacetCreatePhase> = new Set([
  'editing',
  'reference_deduplicated',
  'reference_ready',
  'reference_picker_cancelled',
  'reference_invalid',
  'reference_import_failed',
]);

export function facetCreateEditable(phase: FacetCreatePhase): boolean {
  return editable_phases.has(phase);
}

/** Begin Run: an available capability, a phase that edits and a prompt that says something. */
export function facetCreateCanBegin(view: FacetCreateView, prompt: string): boolean {
  return view.capability.available && facetCreateEditable(view.phase) && prompt.trim() !== '';
}

const phase_keys: Readonly<Record<FacetCreatePhase, MessageKey>> = {
  editing: 'facet.phase_editing',
  reference_importing: 'facet.phase_reference_importing',
  reference_hashing: 'facet.phase_reference_hashing',
  reference_deduplicated: 'facet.phase_reference_deduplicated',
  reference_ready: 'facet.phase_reference_ready',
  reference_picker_cancelled: 'facet.phase_reference_picker_cancelled',
  reference_invalid: 'facet.phase_reference_invalid',
  reference_import_failed: 'facet.phase_reference_import_failed',
  capability_checking: 'facet.phase_capability_checking',
  external_confirmation: 'facet.phase_external_confirmation',
  submitting: 'facet.phase_submitting',
};

export function FacetCreate({ view, dispatch }: { view: FacetCreateView; dispatch: Dispatch }) {
  const t = useT();
  const [prompt, setPrompt] = useState(view.prompt);
  const [refused, setRefused] = useState(false);
  useEffect(() => setPrompt(view.prompt), [view.prompt, view.entry]);
  const editable = facetCreateEditable(view.phase);
  const busy = view.phase === 'reference_importing' || view.phase === 'reference_hashing';
  const send = (command: FacetCommand) => {
    setRefused(false);
    void dispatch(command).catch(() => setRefused(true));
  };
  const back = () => send({ command: 'navigate', intent: { intent: 'back' } });

  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (event.key !== 'Escape' || target?.tagName === 'TEXTAREA') return;
      event.preventDefault();
      back();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const capability = view.capability;
  const reference = view.reference;
  const backSurface = view.entry.back.surface === 'library' ? t('facet.library') : t('facet.viewer');
  return (
    <div className="facet-create" data-testid="facet-create">
      <header className="facet-viewer__header">
        <button type="button" className="facet-button" onClick={back}>
          ← {t('facet.back')}
        </button>
        <h2 className="facet-viewer__title">{t('facet.create')}</h2>
        <span className="facet-create__phase" role="status" data-testid="facet-create-phase">
          {busy && <span className="facet-spinner" aria-hidden="true" />}
          {t(phase_keys[view.phase])}
        </span>
      </header>
      <FacetRefusal shown={refused} text={t('facet.create_action_failed')} />
      <div className="facet-create__body">
        <section className="facet-create__form">
          <label className="facet-create__label" htmlFor="facet-create-prompt">
            {t('facet.prompt')}
          </label>
          <textarea
            id="facet-create-prompt"
            className="facet-create__prompt"
            value={prompt}
            disabled={!editable}
            rows={5}
            onChange={(event) => setPrompt(event.currentTarget.value)}
          />
          <p className="facet-create__capability" data-testid="facet-capability">
            {capability.available
              ? t('facet.capability_available', { contract: capability.contractVersion, capability: capability.capabilityVersion })
              : t('facet.capability_unavailable', { reason: capability.reason })}
          </p>
          <dl className="facet-facts">
            <dt>{t('facet.quality')}</dt>
            <dd>{t('facet.quality_standard')}</dd>
            <dt>{t('facet.aspect_ratio')}</dt>
            <dd>
              {t('facet.aspect_auto')} · {t('facet.only_supported_value')}
            </dd>
            <dt>{t('facet.references')}</dt>
            <dd>
              {t(reference ? 'facet.references_one' : 'facet.references_none')} · {t('facet.reference_types')}
            </dd>
          </dl>
          {view.phase === 'reference_picker_cancelled' && <p role="status">{t('facet.notice_picker_cancelled')}</p>}
          {view.phase === 'reference_deduplicated' && <p role="status">{t('facet.notice_deduplicated')}</p>}
          {view.phase === 'reference_ready' && <p role="status">{t('facet.notice_reference_ready')}</p>}
          {view.validationError && (
            <section role="alert">
              <FacetErrorFact error={view.validationError} />
            </section>
          )}
          <div className="facet-create__actions">
            <button
              type="button"
              className="facet-button"
              disabled={!editable}
              onClick={() =>
                send({
                  command: 'import',
                  source: 'desktop_picker',
                  requestId: crypto.randomUUID(),
                  target: { kind: 'create_reference', draft: { prompt, entry: view.entry } },
                })
              }
            >
              {t(reference ? 'facet.replace_reference' : 'facet.add_reference')}
            </button>
            <button
              type="button"
              className="facet-button facet-button--primary"
              disabled={!facetCreateCanBegin(view, prompt)}
              onClick={() => send({ command: 'submit', entry: view.entry, prompt: prompt.trim(), locale: navigator.language || 'en' })}
            >
              {t('facet.begin_run')}
            </button>
          </div>
        </section>
        <aside className="facet-inspector">
          <h3>{t(view.entry.kind === 'global' ? 'facet.zero_reference_creation' : 'facet.asset_referenced_creation')}</h3>
          <p>
            {view.entry.kind === 'global'
              ? t('facet.global_create_returns')
              : t('facet.asset_reference_returns', { id: facetShortId(reference?.assetId ?? ''), surface: backSurface })}
          </p>
          {reference ? (
            <dl className="facet-facts" data-testid="facet-reference-card">
              <dt>{t('facet.fact_identity')}</dt>
              <dd>{facetShortId(reference.assetId)}</dd>
              <dt>{t('facet.fact_title')}</dt>
              <dd>{reference.title}</dd>
              <dt>{t('facet.fact_type')}</dt>
              <dd>{reference.mimeType}</dd>
              <dt>{t('facet.fact_size')}</dt>
              <dd>{formatFacetSize(reference.byteLength)}</dd>
            </dl>
          ) : (
            <>
              <p>{t('facet.no_reference')}</p>
              <p>{t('facet.global_zero_reference')}</p>
            </>
          )}
        </aside>
      </div>
    </div>
  );
}
