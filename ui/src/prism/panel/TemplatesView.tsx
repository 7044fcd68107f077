// The theme gallery: a small preview of each theme in its own colours; choosing one starts a new
// deck in that theme.

import { useT } from '../../i18n';
import { THEMES } from '../surface/themes';
import { createBlankDeck } from './homeActions';

export function TemplatesView() {
  const t = useT();
  return (
    <section className="prism-section" aria-label={t('prism.templates_view_title')}>
      <h2 className="prism-section__title">{t('prism.templates_view_title')}</h2>
      <div className="prism-theme-grid">
        {Object.values(THEMES).map((theme) => (
          <button key={theme.id} type="button" className="prism-theme-card" aria-label={theme.name} onClick={() => createBlankDeck(theme.id)}>
            <span className="prism-theme-card__preview" style={{ background: theme.colors.slideBg }} aria-hidden="true">
              <span className="prism-theme-card__bar" style={{ background: theme.colors.slideHeading }} />
              <span className="prism-theme-card__line" style={{ background: theme.colors.slideText }} />
              <span className="prism-theme-card__line" style={{ background: theme.colors.slideText }} />
              <span className="prism-theme-card__line is-short" style={{ background: theme.colors.slideMuted }} />
              <span className="prism-theme-card__dot" style={{ background: theme.colors.slideAccent }} />
            </span>
            <span className="prism-theme-card__name">{theme.name}</span>
            <span className="prism-theme-card__brand">{t('core.main_prism')}</span>
          </button>
        ))}
      </div>
    </section>
  );
}
