// The interface-language picker: shows the five locales by their own names and hands a choice
// to `setUiLocale`, after which every view using `useT` renders in the new language.

import { useId } from 'react';
import type { MessageKey } from './catalogShape';
import { ui_locales, type UiLocale } from './locales';
import { setUiLocale } from './UiLocaleService';
import { useCurrentUiLocale, useT } from './useT';

const language_names: { readonly [L in UiLocale]: MessageKey } = {
  en: 'settings.language_en',
  'zh-CN': 'settings.language_zh_cn',
  'zh-TW': 'settings.language_zh_tw',
  ja: 'settings.language_ja',
  ko: 'settings.language_ko',
};

export function LocaleSwitcher() {
  const t = useT();
  const locale = useCurrentUiLocale();
  const id = useId();
  return (
    <div className="locale-switcher">
      <label htmlFor={id}>{t('settings.interface_language')}</label>
      <select id={id} value={locale} onChange={(event) => void setUiLocale(event.target.value)}>
        {ui_locales.map((option) => (
          <option key={option} value={option} lang={option}>
            {t(language_names[option])}
          </option>
        ))}
      </select>
    </div>
  );
}
