// The message catalog and the interface language: what other features may import.

export { catalog, isLocaleLoaded, loadLocale } from './catalog';
export type { MessageKey } from './catalogShape';
export { compareByLocale, getCurrentLocale, t, translatorFor } from './i18n';
export {
  fallback_chains,
  isUiLocale,
  localeFromLanguageTag,
  readPageLanguage,
  resolveStartLocale,
  sanitizeToUiLocale,
  ui_locales,
  type UiLocale,
} from './locales';
export { en } from './locales/en';
export { LocaleSwitcher } from './LocaleSwitcher';
export { translate, type MessageParams } from './translate';
export { applyUiLocaleProjection, installI18nPageHooks, setUiLocale, type SetUiLocaleOutcome } from './UiLocaleService';
export { useCountFormat, useCurrentUiLocale, useT } from './useT';
