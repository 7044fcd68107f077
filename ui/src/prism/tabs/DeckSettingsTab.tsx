// The settings tab: the aspect ratio (an indicator: every deck renders on the 16:9 canvas), the
// deck language, the exports and the share link, and the deck's figures. An export reports
// either where it wrote the file or its one failure, never both.

import { useState } from 'react';
import { useT } from '../../i18n';
import { exportOpenDeck, shareOpenDeck, type ExportKind } from '../export';
import { usePrismStore } from '../prismStore';
import { ASPECT_RATIOS, DECK_LANGUAGES, deckFigures } from './tabRules';

function Figure({ label, value }: { label: string; value: string | number }) {
  return (
    <div className="prism-figure">
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );
}

type Outcome = { kind: 'saved' | 'failed'; text: string } | null;

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function ExportButtons() {
  const t = useT();
  const [busy, setBusy] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const run = async (kind: ExportKind) => {
    setOutcome(null);
    setBusy(t('prism.export_running', { done: 0, total: usePrismStore.getState().presentation?.slides.length ?? 0 }));
    try {
      const path = await exportOpenDeck(kind, t('prism.export_dialog_title'), (done, total) => setBusy(t('prism.export_running', { done, total })));
      if (path) {
        const key = kind === 'pdf' ? 'prism.export_pdf_saved' : kind === 'html' ? 'prism.export_html_saved' : 'prism.export_pptx_saved';
        setOutcome({ kind: 'saved', text: t(key, { path }) });
      }
    } catch (error) {
      console.error(`[Vovov] ${kind} export failed:`, error);
      setOutcome({ kind: 'failed', text: t('prism.export_failed', { error: messageOf(error) }) });
    } finally {
      setBusy(null);
    }
  };
  const kinds: Array<[ExportKind, 'prism.settings_export_html' | 'prism.settings_export_pdf' | 'prism.settings_export_pptx']> = [
    ['html', 'prism.settings_export_html'],
    ['pdf', 'prism.settings_export_pdf'],
    ['pptx', 'prism.settings_export_pptx'],
  ];
  return (
    <>
      <div className="prism-row">
        {kinds.map(([kind, label]) => (
          <button key={kind} type="button" className="prism-button" disabled={busy !== null} onClick={() => void run(kind)}>
            {t(label)}
          </button>
        ))}
      </div>
      {busy ? (
        <p className="prism-muted" role="status">
          {busy}
        </p>
      ) : null}
      {outcome?.kind === 'saved' ? (
        <p className="prism-muted" role="status" data-testid="prism-export-saved">
          {outcome.text}
        </p>
      ) : null}
      {outcome?.kind === 'failed' ? (
        <p className="prism-error" role="alert">
          {outcome.text}
        </p>
      ) : null}
    </>
  );
}

function ShareButton({ shared, shareUrl }: { shared: boolean; shareUrl: string }) {
  const t = useT();
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const share = async () => {
    setError(null);
    try {
      await shareOpenDeck((message) => setBusy(message));
    } catch (err) {
      setError(t('prism.share_failed', { error: messageOf(err) }));
    } finally {
      setBusy(null);
    }
  };
  return (
    <>
      <button type="button" className="prism-button prism-button--block" disabled={busy !== null} onClick={() => void share()}>
        {shared ? t('prism.settings_share_button_update') : t('prism.settings_share_button_generate')}
      </button>
      {shareUrl ? (
        <div className="prism-row">
          <input className="prism-input" readOnly aria-label={t('prism.share_link_label')} value={shareUrl} data-testid="prism-share-link" />
          <button type="button" className="prism-button" onClick={() => void navigator.clipboard?.writeText(shareUrl).catch(() => undefined)}>
            {t('prism.share_copy')}
          </button>
        </div>
      ) : null}
      {error ? (
        <p className="prism-error" role="alert">
          {error}
        </p>
      ) : null}
    </>
  );
}

export function DeckSettingsTab() {
  const t = useT();
  const presentation = usePrismStore((s) => s.presentation);
  const text = usePrismStore((s) => s.scriptContent);
  const deckLang = usePrismStore((s) => s.deckLang);
  if (!presentation) return <p className="prism-empty">{t('prism.editor_no_slide_selected')}</p>;
  const ratio = String(presentation.frontmatter.aspect_ratio);
  const figures = deckFigures(presentation, text);
  const shareUrl = typeof presentation.frontmatter.share_url === 'string' ? presentation.frontmatter.share_url : '';
  const shared = shareUrl !== '';
  return (
    <div className="prism-tab">
      <section className="prism-tab-section" aria-label={t('prism.settings_section_aspect_ratio')}>
        <h3 className="prism-label">{t('prism.settings_section_aspect_ratio')}</h3>
        <div className="prism-chips">
          {ASPECT_RATIOS.map((option) => (
            <span
              key={option}
              className={`prism-chip prism-chip--static${ratio === option ? ' is-active' : ''}`}
              aria-current={ratio === option ? 'true' : undefined}
            >
              {option}
            </span>
          ))}
        </div>
      </section>
      <section className="prism-tab-section" aria-label={t('prism.settings_section_language')}>
        <h3 className="prism-label">{t('prism.settings_section_language')}</h3>
        <select
          className="prism-select"
          aria-label={t('prism.settings_section_language')}
          value={deckLang}
          onChange={(event) => void usePrismStore.getState().setDeckLang(event.target.value)}
        >
          {DECK_LANGUAGES.map(([code, name]) => (
            <option key={code} value={code}>
              {name ?? t('prism.settings_lang_auto')}
            </option>
          ))}
        </select>
        <p className="prism-muted">{t('prism.settings_lang_hint')}</p>
      </section>
      <section className="prism-tab-section" aria-label={t('prism.settings_section_export')}>
        <h3 className="prism-label">{t('prism.settings_section_export')}</h3>
        <ExportButtons />
      </section>
      <section className="prism-tab-section" aria-label={t('prism.settings_section_share')}>
        <h3 className="prism-label">{t('prism.settings_section_share')}</h3>
        <ShareButton shared={shared} shareUrl={shareUrl} />
      </section>
      <section className="prism-tab-section" aria-label={t('prism.settings_section_info')}>
        <h3 className="prism-label">{t('prism.settings_section_info')}</h3>
        <dl className="prism-figures">
          <Figure
            label={t('prism.settings_info_created')}
            value={figures.created && !Number.isNaN(Date.parse(figures.created)) ? new Date(figures.created).toLocaleDateString() : '—'}
          />
          <Figure label={t('prism.settings_info_slides')} value={figures.slides} />
          <Figure label={t('prism.settings_info_theme')} value={figures.theme ?? '—'} />
          <Figure label={t('prism.settings_info_words')} value={figures.words} />
          <Figure label={t('prism.settings_info_characters')} value={figures.characters} />
          <Figure label={t('prism.settings_info_images')} value={`${figures.images} / ${figures.slides}`} />
          <Figure label={t('prism.settings_info_notes')} value={`${figures.notes} / ${figures.slides}`} />
          <Figure label={t('prism.settings_info_duration')} value={t('prism.settings_info_est_minutes', { n: figures.minutes })} />
        </dl>
      </section>
    </div>
  );
}
