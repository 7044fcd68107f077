// The generating view: one 16:9 card per planned slide that fills in as the run streams, the
// director log, and the footer that opens the editor once the deck is ready. The run itself
// lives in the session and the hand-off; this view only attaches, shows and forwards clicks, and
// can be left and opened again while the run goes on.

import { useEffect, useMemo, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useT } from '../../i18n';
import { ToastDock, useAppStore } from '../../shell';
import { IconButton } from '../common/IconButton';
import { PrismDialog } from '../common/PrismDialog';
import { leavePrism } from '../panel/homeActions';
import { usePrismStore, type GenerateSlot } from '../prismStore';
import { renderSlideHtml, SlideSurface } from '../surface';
import { attachGeneration, cancelGeneration, previewPresentation, useGenerateView, type LogEntry } from './generationSession';
import { startEditing } from './startEditing';
import './generate.css';

const agent_class = (entry: LogEntry) =>
  entry.message.includes('✅')
    ? 'is-ok'
    : entry.message.includes('❌')
      ? 'is-error'
      : entry.agent === 'copy'
        ? 'is-copy'
        : entry.agent === 'visual'
          ? 'is-visual'
          : '';

// Over the whole card: a surface in the card's flow has no height of its own to fit the slide to.
const card_surface = { position: 'absolute', inset: 0 } as const;

function SlideCard({ slot, html, themeId }: { slot: GenerateSlot; html: string | null; themeId: string }) {
  const t = useT();
  const waiting = slot.status === 'waiting' || slot.status === 'writing';
  return (
    <div
      className={`prism-gen-card${slot.status === 'complete' ? ' is-complete' : ''}${slot.status === 'writing' ? ' is-writing' : ''}`}
      data-testid="prism-gen-card"
      data-status={slot.status}
    >
      {waiting || !html ? (
        <span className="prism-gen-card__label">{t('prism.generating_slot_slide_label', { n: slot.index + 1 })}</span>
      ) : (
        <SlideSurface themeId={themeId} html={html} fitCanvas className="prism-gen-card__surface" style={card_surface} />
      )}
      {slot.status === 'generating_image' ? <span className="prism-gen-card__spinner" aria-hidden="true" /> : null}
      <span className="prism-gen-card__number">{slot.index + 1}</span>
    </div>
  );
}

export function GeneratePreview() {
  const t = useT();
  const config = usePrismStore((s) => s.generateConfig);
  const slots = usePrismStore((s) => s.generateSlots);
  const refining = usePrismStore((s) => s.isAIProcessing);
  const view = useGenerateView(useShallow((s) => s));
  const [confirming, setConfirming] = useState(false);
  const [logOpen, setLogOpen] = useState(true);
  const logEnd = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!config) return;
    const { settings, vaultPath } = useAppStore.getState();
    attachGeneration(config, {
      credentials: { apiKey: settings.apiKey ?? '', serverUrl: settings.serverUrl ?? '' },
      vaultPath: vaultPath ?? '',
      uiLocale: settings.uiLocale || 'en',
      t,
      createObjectUrl: (bytes, type) => URL.createObjectURL(new Blob([bytes as BlobPart], { type })),
      revokeObjectUrl: (url) => URL.revokeObjectURL(url),
    });
    // `t` follows the locale; a locale change does not restart the run.
  }, [config]);

  useEffect(() => {
    logEnd.current?.scrollIntoView?.({ block: 'nearest' });
  }, [view.log.length]);

  const presentation = useMemo(() => previewPresentation(view), [view]);
  const themeId = typeof config?.theme === 'string' && config.theme !== '' ? config.theme : 'obsidian';
  const allComplete = slots.length > 0 && slots.every((slot) => slot.status === 'complete');
  const ready = view.ready || allComplete;
  const title =
    (typeof config?.description === 'string' && config.description) ||
    (config?.mode === 'paste_text'
      ? t('prism.generating_default_paste_text')
      : config?.mode === 'from_notes'
        ? t('prism.generating_default_from_notes')
        : '') ||
    t('prism.generating_default_title');
  const state = refining ? 'refining' : ready ? 'ready' : 'generating';
  const cardHtml = (slot: GenerateSlot) => {
    const slide = presentation.slides[slot.index];
    if (!slide) return null;
    return renderSlideHtml(slide, themeId, { mode: 'fixed', imageUrl: slot.imageUrl || undefined, slideCount: presentation.slides.length });
  };
  const requestCancel = () => {
    if (slots.some((slot) => slot.status !== 'waiting')) setConfirming(true);
    else cancelGeneration();
  };

  return (
    <div className="prism-gen" data-testid="prism-generating">
      <header className="prism-gen__top">
        {/* Leaving is not cancelling: the run goes on, and the Vovov card brings this view back. */}
        <IconButton label={t('prism.topbar_back_to_core')} onClick={() => leavePrism(false)}>
          ←
        </IconButton>
        <span className="prism-gen__brand">{t('prism.header_brand')}</span>
        <span className={`prism-gen__dot is-${state}${ready && !refining ? '' : ' is-pulsing'}`} aria-hidden="true" />
        <span className="prism-gen__state">
          {t(`prism.generating_state_${state}`)}: {title}
        </span>
        <button type="button" className="prism-button prism-button--quiet" onClick={requestCancel}>
          {t('prism.generating_topbar_cancel')}
        </button>
      </header>
      <div className="prism-gen__grid">
        {slots.map((slot) => (
          <SlideCard key={slot.index} slot={slot} html={cardHtml(slot)} themeId={themeId} />
        ))}
      </div>
      <section className="prism-gen__log" aria-label={t('prism.generating_director_log_title')}>
        <button type="button" className="prism-gen__log-toggle" aria-expanded={logOpen} onClick={() => setLogOpen(!logOpen)}>
          {t('prism.generating_director_log_title')}
        </button>
        {logOpen ? (
          <div className="prism-gen__log-lines" data-testid="prism-director-log">
            {view.log.length === 0 ? <p className="prism-muted">{t('prism.generating_director_log_waiting')}</p> : null}
            {view.log.map((entry, at) => (
              <p key={at} className={`prism-gen__log-line ${agent_class(entry)}`}>
                [{entry.agent}] {entry.message}
              </p>
            ))}
            <div ref={logEnd} />
          </div>
        ) : null}
      </section>
      {/* Notices go here, in the flow, so none covers the footer's button. */}
      <ToastDock rank={2} className="prism-gen__toasts" />
      <footer className="prism-gen__footer">
        <button type="button" className="prism-button prism-button--primary" disabled={!ready || view.saving !== null} onClick={() => void startEditing()}>
          {view.saving
            ? t('prism.generating_footer_saving_images', { done: view.saving.done, total: view.saving.total })
            : ready
              ? t('prism.generating_footer_start_editing')
              : t('prism.generating_default_title')}
        </button>
      </footer>
      {confirming ? (
        <PrismDialog title={t('prism.generating_dialog_cancel_title')} onClose={() => setConfirming(false)}>
          <p className="prism-dialog__question">{t('prism.generating_dialog_cancel_message')}</p>
          <div className="prism-dialog__actions">
            <button type="button" className="prism-button" onClick={() => setConfirming(false)}>
              {t('prism.generating_dialog_keep_generating')}
            </button>
            <button
              type="button"
              className="prism-button prism-button--danger"
              onClick={() => {
                setConfirming(false);
                cancelGeneration();
              }}
            >
              {t('prism.generating_dialog_cancel_confirm')}
            </button>
          </div>
        </PrismDialog>
      ) : null}
    </div>
  );
}

export default GeneratePreview;
