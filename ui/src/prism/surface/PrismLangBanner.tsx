// The deck-language banner at the top of the deck editor's right panel: shown while the deck
// language differs from the interface language and the user has neither chosen nor dismissed.

import { useCurrentUiLocale, useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { usePrismStore } from '../prismStore';

const language_names: Readonly<Record<string, string>> = {
  en: 'English',
  'zh-CN': '简体中文',
  'zh-TW': '繁體中文',
  ja: '日本語',
  ko: '한국어',
};

export const languageName = (code: string) => language_names[code] ?? code;

export function shouldShowLangBanner(state: { deckLang: string; userOverride: boolean; syncDismissed: boolean }, uiLocale: string): boolean {
  return !state.userOverride && !state.syncDismissed && state.deckLang !== uiLocale;
}

const accent = '#7C6AEF';

export function PrismLangBanner() {
  const t = useT();
  const locale = useCurrentUiLocale();
  const dark = useAppStore((s) => s.resolvedTheme === 'dark');
  const deckLang = usePrismStore((s) => s.deckLang);
  const userOverride = usePrismStore((s) => s.userOverride);
  const syncDismissed = usePrismStore((s) => s.syncDismissed);
  if (!shouldShowLangBanner({ deckLang, userOverride, syncDismissed }, locale)) return null;
  const tint = dark ? 'rgba(124,106,239,0.10)' : 'rgba(124,106,239,0.08)';
  return (
    <div role="status" style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 10px', background: tint, color: accent, fontSize: 12 }}>
      <span aria-hidden="true">🌐</span>
      <span>
        {t('prism.lang_sync_label_prism')} {languageName(deckLang)}
      </span>
      <span aria-hidden="true">┃</span>
      <span>
        {t('prism.lang_sync_label_system')} {languageName(locale)}
      </span>
      <button type="button" style={{ color: accent }} onClick={() => void usePrismStore.getState().syncPrismLangFromUi(locale)}>
        {t('prism.lang_sync_action_sync')}
      </button>
      <button
        type="button"
        aria-label={t('prism.lang_sync_dismiss_aria')}
        style={{ color: accent }}
        onClick={() => void usePrismStore.getState().dismissPrismLangSync()}
      >
        ✕
      </button>
    </div>
  );
}
