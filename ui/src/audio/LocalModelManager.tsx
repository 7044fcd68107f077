// The model manager overlay: download, resume, switch and remove speech models. Its look lives in
// localModels.css: every figure (status, size, percentage) is an element of its own, spaced from
// its neighbours, and the speed, accuracy and download figures are drawn as bars.

import './localModels.css';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { useT } from '../i18n';
import { familyName } from './LocalModelsSection';
import { localModelService, model_presentation, recommended_star, type LocalModelService, type LocalModelView } from './LocalModelService';
import { formatModelSize, type LocalModelInfo } from './localModelUtils';

type T = ReturnType<typeof useT>;

export function LocalModelManager({ service = localModelService }: { service?: LocalModelService }) {
  const t = useT();
  const read = () => service.getSnapshot();
  useSyncExternalStore((listener) => service.subscribe(listener), read, read);
  const [confirm, setConfirm] = useState<{ row: LocalModelInfo; view: LocalModelView } | null>(null);
  const open = service.isManagerOpen();

  useEffect(() => {
    if (!open || confirm) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') service.closeManager();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, confirm, service]);

  if (!open) return null;
  const lastError = service.getLastError();
  return (
    <div className="local-model-manager__backdrop" onClick={(event) => event.target === event.currentTarget && service.closeManager()}>
      <div className="local-model-manager" role="dialog" aria-label={t('settings.local_model_manager_title')}>
        <header className="local-model-manager__header">
          <div>
            <h2>{t('settings.local_model_manager_title')}</h2>
            <p>{t('settings.local_model_manager_intro')}</p>
          </div>
          <span className="local-model-manager__total" data-testid="models-total">
            <strong>{formatModelSize(service.getTotalInstalledBytes())}</strong> {t('settings.local_model_in_use_lower')}
          </span>
          <button type="button" className="local-model-manager__close" aria-label={t('settings.local_model_close')} onClick={() => service.closeManager()}>
            ✕
          </button>
        </header>
        {service.getGroups().map((group) => (
          <section key={group.family} className="local-model-manager__group">
            <div className="local-model-manager__group-head">
              <h3>{familyName(t, group.family)}</h3>
              <span>
                {t('settings.local_model_installed_count', { installed: group.installedCount, total: group.totalCount })}
                {group.installedBytes > 0 ? ` · ${formatModelSize(group.installedBytes)}` : ''}
              </span>
            </div>
            <p className="local-model-manager__privacy">{t('settings.local_model_privacy')}</p>
            <DeviceAdvice service={service} t={t} />
            {group.models.map((view) => {
              const row = service.getModels().find((m) => m.id === view.id)!;
              return (
                <ModelCard
                  key={view.id}
                  row={row}
                  view={view}
                  showBars={group.totalCount > 1}
                  service={service}
                  t={t}
                  onRemove={() => setConfirm({ row, view })}
                />
              );
            })}
          </section>
        ))}
        {lastError ? (
          <p role="alert" className="local-model-manager__error">
            {lastError}
          </p>
        ) : null}
        <footer className="local-model-manager__footer">{t('settings.local_model_footer')}</footer>
        {confirm ? (
          <RemoveConfirm {...confirm} t={t} onCancel={() => setConfirm(null)} onConfirm={() => void remove(service, confirm.row.id, () => setConfirm(null))} />
        ) : null}
      </div>
    </div>
  );
}

async function remove(service: LocalModelService, id: string, done: () => void): Promise<void> {
  try {
    await service.delete(id);
  } catch (error) {
    console.error('[LocalModels] delete failed:', error);
  } finally {
    done();
  }
}

function DeviceAdvice({ service, t }: { service: LocalModelService; t: T }) {
  const advice = service.getDeviceAdvice();
  if (!advice) return null;
  return (
    <div className="local-model-manager__advice">
      <strong>{t(advice.headline)}</strong>
      <span>{t(advice.detail)}</span>
    </div>
  );
}

function cardName(view: LocalModelView): string {
  // The manager shows the recommendation as a tag, so the snapshot's star is dropped here.
  return view.label.endsWith(recommended_star) ? view.label.slice(0, -recommended_star.length) : view.label;
}

function Bar({ label, value }: { label: string; value: number }) {
  return (
    <div className={`local-model-card__bar${value < 0.5 ? ' local-model-card__bar--dim' : ''}`}>
      <span className="local-model-card__bar-label">{label}</span>
      <span className="local-model-card__meter">
        <span className="local-model-card__fill" style={{ width: `${Math.round(value * 100)}%` }} />
      </span>
    </div>
  );
}

/** A track with its filled share; an indeterminate one sweeps instead. */
function Meter(props: { ratio: number | null; testId?: string }) {
  return (
    <span className="local-model-card__meter">
      <span
        className={`local-model-card__track${props.ratio === null ? ' local-model-card__track--indeterminate' : ''}`}
        data-testid={props.testId}
        style={props.ratio === null ? undefined : { width: `${Math.min(1, props.ratio) * 100}%` }}
      />
    </span>
  );
}

function ModelCard(props: { row: LocalModelInfo; view: LocalModelView; showBars: boolean; service: LocalModelService; t: T; onRemove: () => void }) {
  const { row, view, showBars, service, t } = props;
  const presentation = model_presentation[row.id];
  const partial = !row.installed && row.partialBytes !== null ? row.partialBytes : null;
  const progress = view.progress;
  return (
    <article className="local-model-card" data-testid={`model-card-${row.id}`} data-state={view.state}>
      <div className="local-model-card__head">
        <h4>{cardName(view)}</h4>
        {row.recommended ? <span className="local-model-card__tag">{t('settings.local_model_recommended')}</span> : null}
        {row.desktopOnly ? <span className="local-model-card__tag">{t('settings.local_model_mac_only')}</span> : null}
      </div>
      {presentation ? <p className="local-model-card__description">{t(presentation.description)}</p> : null}
      {showBars && presentation ? (
        <div className="local-model-card__bars">
          <Bar label={t('settings.local_model_speed')} value={presentation.speed} />
          <Bar label={t('settings.local_model_accuracy')} value={presentation.accuracy} />
        </div>
      ) : null}
      {progress ? (
        <div className="local-model-card__progress">
          <span className="local-model-card__status">{t('settings.local_model_downloading')}</span>
          {progress.indeterminate ? null : <span className="local-model-card__percent">{Math.round(progress.ratio * 100)}%</span>}
          <Meter ratio={progress.indeterminate ? null : progress.ratio} testId="download-bar" />
          <span className="local-model-card__size">
            {progress.indeterminate
              ? formatModelSize(progress.downloadedBytes)
              : `${formatModelSize(progress.downloadedBytes)} / ${formatModelSize(progress.totalBytes)}`}
          </span>
          <span className="local-model-card__actions">
            <button type="button" onClick={props.onRemove}>
              {t('settings.local_model_remove')}
            </button>
          </span>
        </div>
      ) : (
        <div className="local-model-card__idle">
          {view.state === 'active' ? <span className="local-model-card__status local-model-card__status--ready">{t('settings.local_model_ready')}</span> : null}
          {view.state === 'installed' ? (
            <button type="button" className="local-model-card__primary" onClick={() => void service.selectModel(row.id)}>
              {t('settings.local_model_use')}
            </button>
          ) : null}
          <span className="local-model-card__size">
            {row.installed
              ? `${t('settings.local_model_in_use_lower')} ${formatModelSize(row.installedBytes ?? 0)}`
              : partial !== null
                ? `${formatModelSize(partial)} / ${formatModelSize(row.sizeBytes)}`
                : formatModelSize(row.sizeBytes)}
          </span>
          {partial !== null ? <Meter ratio={partial / row.sizeBytes} /> : null}
          <span className="local-model-card__actions">
            {!row.installed ? (
              <button type="button" className="local-model-card__primary" onClick={() => void service.download(row.id)}>
                {partial !== null ? t('settings.local_model_resume') : t('settings.local_model_download')}
              </button>
            ) : null}
            {row.installed || partial !== null ? (
              <button type="button" onClick={props.onRemove}>
                {t('settings.local_model_remove')}
              </button>
            ) : null}
          </span>
        </div>
      )}
    </article>
  );
}

function RemoveConfirm(props: { row: LocalModelInfo; view: LocalModelView; t: T; onCancel: () => void; onConfirm: () => void }) {
  const { row, view, t, onCancel, onConfirm } = props;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onCancel();
      else if (event.key === 'Enter') onConfirm();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onCancel, onConfirm]);
  const size = formatModelSize(row.installed ? (row.installedBytes ?? 0) : (row.partialBytes ?? 0));
  return (
    <div className="local-model-manager__confirm" role="alertdialog" aria-label={t('settings.local_model_remove_title', { name: cardName(view) })}>
      <h4>{t('settings.local_model_remove_title', { name: cardName(view) })}</h4>
      <p>{t('settings.local_model_remove_body', { size })}</p>
      <p>{t('settings.local_model_remove_note')}</p>
      <div className="local-model-manager__confirm-actions">
        <button type="button" onClick={onCancel}>
          {t('settings.local_model_cancel')}
        </button>
        <button type="button" className="local-model-manager__danger" onClick={onConfirm}>
          {t('settings.local_model_remove')}
        </button>
      </div>
    </div>
  );
}
