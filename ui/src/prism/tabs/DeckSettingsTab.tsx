// The settings tab: the aspect ratio (an indicator: every deck renders on the 16:9 canvas), the
// deck language, the exports and the share link, and the deck's figures. The exporters and the
// share upload belong to the deck exporters; until they are in place their buttons stay off and
// say so.

import { useT } from '../../i18n';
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

export function DeckSettingsTab() {
  const t = useT();
  const presentation = usePrismStore((s) => s.presentation);
  const text = usePrismStore((s) => s.scriptContent);
  const deckLang = usePrismStore((s) => s.deckLang);
  if (!presentation) return <p className="prism-empty">{t('prism.editor_no_slide_selected')}</p>;
  const ratio = String(presentation.frontmatter.aspect_ratio);
  const figures = deckFigures(presentation, text);
  const unavailable = t('prism.settings_export_unavailable');
  const shared = typeof presentation.frontmatter.share_url === 'string' && presentation.frontmatter.share_url !== '';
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
        <div className="prism-row">
          <button type="button" className="prism-button" disabled title={unavailable}>
            {t('prism.settings_export_html')}
          </button>
          <button type="button" className="prism-button" disabled title={unavailable}>
            {t('prism.settings_export_pdf')}
          </button>
          <button type="button" className="prism-button" disabled title={unavailable}>
            {t('prism.settings_export_pptx')}
          </button>
        </div>
      </section>
      <section className="prism-tab-section" aria-label={t('prism.settings_section_share')}>
        <h3 className="prism-label">{t('prism.settings_section_share')}</h3>
        <button type="button" className="prism-button prism-button--block" disabled title={unavailable}>
          {shared ? t('prism.settings_share_button_update') : t('prism.settings_share_button_generate')}
        </button>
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
