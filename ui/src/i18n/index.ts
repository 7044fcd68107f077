// The message catalog and the interface language: what other features may import.

export { catalog } from './catalog';
export type { MessageKey } from './catalogShape';
export { compareByLocale, getCurrentLocale, t } from './i18n';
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
export { LocaleSwitcher } from './LocaleSwitcher';
export type { MessageParams } from './translate';
export {
  applyUiLocaleProjection,
  installI18nPageHooks,
  setUiLocale,
  type SetUiLocaleOutcome,
} from './UiLocaleService';
export { useCountFormat, useCurrentUiLocale, useT } from './useT';
