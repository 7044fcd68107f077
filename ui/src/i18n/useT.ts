// View hooks over the interface language: a view that uses them renders again whenever
// `settings.uiLocale` changes.

import { useMemo } from 'react';
import { useAppStore } from '../shell';
import { translatorFor } from './i18n';
import { sanitizeToUiLocale, type UiLocale } from './locales';

export function useCurrentUiLocale(): UiLocale {
  return sanitizeToUiLocale(useAppStore((s) => s.settings.uiLocale));
}

/** Counts written the way the interface language groups its digits (notes run into thousands). */
export function useCountFormat(): (count: number) => string {
  const locale = useCurrentUiLocale();
  return useMemo(() => {
    const format = new Intl.NumberFormat(locale);
    return (count: number) => format.format(count);
  }, [locale]);
}

/** `t` for a view; its identity changes with the locale, so memoised children update too. */
export function useT(): ReturnType<typeof translatorFor> {
  const locale = useCurrentUiLocale();
  return useMemo(() => translatorFor(locale), [locale]);
}
