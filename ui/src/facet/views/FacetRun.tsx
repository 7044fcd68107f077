// The Run screen (running and result routes): what the run's records say, never more. While a
// run is active the way back is closed; the actions are those its status authorises.

import { useEffect, useState } from 'react';
import { useT, type MessageKey } from '../../i18n';
import type { FacetCommand, FacetRunView } from '../bridge';
import { FacetErrorFact, FacetRefusal } from './facetShared';
import { FacetLibraryMedia } from './FacetLibrary';
import { facetShortId } from './mosaicRules';
import { FacetLibraryThumbnailSchedulerProvider } from './thumbnailHooks';

type Dispatch = (command: FacetCommand) => Promise<void>;
type Kind = FacetRunView['presentation']['kind'];

const active_kinds: ReadonlySet<Kind> = new Set(['submitting', 'queued', 'running', 'cancel_requested', 'result_ready', 'persisting']);

export function facetRunActive(kind: Kind): boolean {
  return active_kinds.has(kind);
}

function copyKeys(kind: Kind): [MessageKey, MessageKey, MessageKey] {
  return [`facet.run_${kind}_eyebrow`, `facet.run_${kind}_title`, `facet.run_${kind}_detail`] as [MessageKey, MessageKey, MessageKey];
}

export function FacetRun({ view, dispatch }: { view: FacetRunView; dispatch: Dispatch }) {
  const t = useT();
  const [pending, setPending] = useState(false);
  const [refused, setRefused] = useState(false);
  const kind = view.presentation.kind;
  const active = facetRunActive(kind);
  const send = (command: FacetCommand) => {
    setPending(true);
    setRefused(false);
    void dispatch(command)
      .catch(() => setRefused(true))
      .finally(() => setPending(false));
  };
  const back = () => send({ command: 'navigate', intent: { intent: 'back' } });
  const returnToSource = () => {
    const target = view.entry.back;
    send({
      command: 'navigate',
      intent:
        target.surface === 'library'
          ? { intent: 'open_library', ...(target.anchor !== undefined ? { anchor: target.anchor } : {}) }
          : { intent: 'open_asset', assetId: target.assetId, presentation: 'quick', back: { surface: 'library', anchor: `asset:${target.assetId}` } },
    });
  };

  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape' || active) return;
      event.preventDefault();
      back();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const [eyebrow, title, detail] = copyKeys(kind);
  const preview = view.previewAsset;
  const committed = kind === 'committed';
  const orphan = view.orphanDisposition;
  const error = view.presentation.kind === 'failed' || view.presentation.kind === 'recovery_required' ? view.presentation.error : null;
  const spaced = (text: string) => text.replace(/_/g, ' ');
  const reference = view.entry.reference;
  return (
    <div className="facet-run" data-testid="facet-run" data-run-status={view.runStatus}>
      <header className="facet-viewer__header">
        <button type="button" className="facet-button" disabled={active || pending} onClick={back}>
          ← {t('facet.back')}
        </button>
        <div className="facet-run__heading">
          <span className="facet-run__eyebrow" data-testid="facet-run-eyebrow">
            {t(eyebrow)}
          </span>
          <h2 className="facet-viewer__title">{t(title)}</h2>
          <p>{t(detail)}</p>
        </div>
      </header>
      {active && <progress className="facet-run__progress" aria-label={t(eyebrow)} />}
      <FacetRefusal shown={refused} text={t('facet.run_action_failed')} />
      <div className="facet-run__body">
        <figure className="facet-run__visual">
          {preview && preview.thumbnailPort ? (
            <FacetLibraryThumbnailSchedulerProvider sessionKey={preview.thumbnailPort}>
              <FacetLibraryMedia asset={preview} label={preview.title} priority="inspector" admission="inspector" width={320} height={320} />
            </FacetLibraryThumbnailSchedulerProvider>
          ) : (
            <div className="facet-run__placeholder" aria-hidden="true" />
          )}
          {preview && <figcaption>{t(committed ? 'facet.committed_result' : 'facet.verified_preview_not_committed')}</figcaption>}
        </figure>
        <section className="facet-inspector facet-run__facts">
          <dl className="facet-facts">
            <dt>{t('facet.fact_run_state')}</dt>
            <dd>{spaced(view.runStatus)}</dd>
            <dt>{t('facet.fact_transaction_phase')}</dt>
            <dd>{spaced(view.transactionPhase)}</dd>
            <dt>{t('facet.fact_task_status')}</dt>
            <dd>{view.taskStatus === null ? t('facet.not_reported') : spaced(view.taskStatus)}</dd>
            <dt>{t('facet.fact_source')}</dt>
            <dd>{reference ? t('facet.source_asset', { id: facetShortId(reference.assetId) }) : t('facet.source_global')}</dd>
          </dl>
          {error && (
            <section role="alert">
              <h3>{t(kind === 'failed' ? 'facet.run_failure' : 'facet.recovery_fact')}</h3>
              <FacetErrorFact error={error} />
            </section>
          )}
          {orphan && (
            <section role="alert" data-testid="facet-quarantine">
              <h3>{t('facet.late_result_quarantined')}</h3>
              <p>{t('facet.late_result_detail')}</p>
              <dl className="facet-facts">
                <dt>{t('facet.fact_code')}</dt>
                <dd>
                  <code>{orphan.code}</code>
                </dd>
                <dt>{t('facet.fact_boundary')}</dt>
                <dd>{orphan.boundary}</dd>
                <dt>{t('facet.fact_task')}</dt>
                <dd>{orphan.taskId ?? t('facet.not_reported')}</dd>
              </dl>
            </section>
          )}
          <div className="facet-run__actions">
            {(kind === 'queued' || kind === 'running') && (
              <button type="button" className="facet-button" disabled={pending} onClick={() => send({ command: 'cancel', runId: view.runId })}>
                {t('facet.request_cancellation')}
              </button>
            )}
            {kind === 'cancel_requested' && (
              <button type="button" className="facet-button" disabled>
                {t('facet.cancellation_pending')}
              </button>
            )}
            {kind === 'cancelled' && (
              <button
                type="button"
                className="facet-button"
                disabled={pending}
                onClick={() => send({ command: 'navigate', intent: { intent: 'open_create', entry: view.entry } })}
              >
                {t('facet.start_new_run')}
              </button>
            )}
            {kind === 'recovery_required' && (
              <button type="button" className="facet-button" disabled={pending} onClick={() => send({ command: 'resume', runId: view.runId })}>
                {t('facet.resume_recovery')}
              </button>
            )}
            {kind === 'failed' && error?.retryable && (
              <button
                type="button"
                className="facet-button"
                disabled={pending}
                onClick={() => send({ command: 'retry', runId: view.runId, nonce: crypto.randomUUID() })}
              >
                {t('facet.retry_new_nonce')}
              </button>
            )}
            {view.presentation.kind === 'committed' && (
              <button
                type="button"
                className="facet-button"
                disabled={pending}
                onClick={() =>
                  send({
                    command: 'navigate',
                    intent: { intent: 'open_asset', assetId: (view.presentation as { assetId: string }).assetId, presentation: 'full', back: view.entry.back },
                  })
                }
              >
                {t('facet.open_committed_asset')}
              </button>
            )}
            {!active && (
              <button type="button" className="facet-button" disabled={pending} onClick={returnToSource}>
                {t('facet.return_to_source')}
              </button>
            )}
          </div>
        </section>
      </div>
    </div>
  );
}
