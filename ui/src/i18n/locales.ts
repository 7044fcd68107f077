// The interface languages, their fallback chains and the rule that maps any language tag or
// stored preference to one of them. English is complete and ends every chain, so a lookup
// always finds a text or knowingly shows the key.

export const ui_locales = ['en', 'zh-CN', 'zh-TW', 'ja', 'ko'] as const;

export type UiLocale = (typeof ui_locales)[number];

export const fallback_chains: { readonly [L in UiLocale]: readonly UiLocale[] } = {
  en: ['en'],
  'zh-CN': ['zh-CN', 'en'],
  'zh-TW': ['zh-TW', 'zh-CN', 'en'],
  ja: ['ja', 'en'],
  ko: ['ko', 'en'],
};

export function isUiLocale(value: unknown): value is UiLocale {
  return typeof value === 'string' && (ui_locales as readonly string[]).includes(value);
}

/** The page's own language tag ("" when the page has none). */
export function readPageLanguage(): string {
  const language = (globalThis as { navigator?: { language?: unknown } }).navigator?.language;
  return typeof language === 'string' ? language : '';
}

/** Maps a BCP 47 tag, in any case, to the closest interface language. */
export function localeFromLanguageTag(tag: string): UiLocale {
  const lower = tag.toLowerCase();
  if (lower === '') return 'en';
  if (lower.startsWith('zh-hant') || lower.startsWith('zh-tw-') || ['zh-tw', 'zh-hk', 'zh-mo'].includes(lower)) {
    return 'zh-TW';
  }
  if (lower.startsWith('zh')) return 'zh-CN';
  if (lower.startsWith('ja')) return 'ja';
  if (lower.startsWith('ko')) return 'ko';
  return 'en';
}

/**
 * A supported locale for any value: a supported one as it is, another tag by the language
 * rule, and an empty value or "auto" by the page's language. The core stores the preference
 * without checking it, so anything may come back from it.
 */
export function sanitizeToUiLocale(value: unknown): UiLocale {
  if (isUiLocale(value)) return value;
  if (typeof value === 'string' && value !== '' && value !== 'auto') return localeFromLanguageTag(value);
  return localeFromLanguageTag(readPageLanguage());
}

/** The locale of the main window at start: the stored preference, else the page's language, else the AI output language. */
export function resolveStartLocale(saved: string | null, pageLanguage: string, outputLanguage: string): UiLocale {
  const first = [saved, pageLanguage, outputLanguage].find((value) => typeof value === 'string' && value !== '');
  return sanitizeToUiLocale(first ?? '');
}
