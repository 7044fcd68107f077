// Text lookup in the interface language in effect, which is `settings.uiLocale` of the
// application store passed through `sanitizeToUiLocale`.

import { useAppStore } from '../shell';
import { catalog } from './catalog';
import type { MessageKey } from './catalogShape';
import { sanitizeToUiLocale, type UiLocale } from './locales';
import { translate, type MessageParams } from './translate';

export function getCurrentLocale(): UiLocale {
  return sanitizeToUiLocale(useAppStore.getState().settings.uiLocale);
}

/** The text for `key` in the current locale, following its chain, with placeholders filled. */
export function t(key: MessageKey, params?: MessageParams): string {
  return translate(catalog, getCurrentLocale(), key, params);
}

/** `t` bound to one locale (views re-render with a new one when the locale changes). */
export function translatorFor(locale: UiLocale): typeof t {
  return (key, params) => translate(catalog, locale, key, params);
}

const collators = new Map<UiLocale, Intl.Collator>();

/** Locale-aware order of two names in the current locale (trees and lists). */
export function compareByLocale(a: string, b: string): number {
  const locale = getCurrentLocale();
  let collator = collators.get(locale);
  if (!collator) {
    collator = new Intl.Collator(locale);
    collators.set(locale, collator);
  }
  return collator.compare(a, b);
}
