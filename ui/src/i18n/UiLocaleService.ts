// Changing the interface language, and the console hooks for checking the catalog by hand.
//
// Every change goes through the settings' interface-locale write: with the language controller
// installed it owns the stored preference; without it (the shipped configuration) the legacy
// write runs: project the locale into the store and the page, then store it through the core's
// `set_ui_locale`. A failure of that command is only logged: the window already shows the new
// language, and the next start falls back to the page language.

import { writeSystemUiLocalePreference } from '../settings';
import { tryInvoke, useAppStore } from '../shell';
import { catalog, isLocaleLoaded, loadLocale } from './catalog';
import { getCurrentLocale } from './i18n';
import { isUiLocale, ui_locales, type UiLocale } from './locales';
import { mergeNamespace } from './translate';

export type SetUiLocaleOutcome =
  { readonly ok: true; readonly route: 'controller' | 'legacy' } | { readonly ok: false; readonly error: 'invalid-value' | 'write-failed' };

let latestProjection = 0;

function project(locale: UiLocale): void {
  useAppStore.getState().updateSettings({ uiLocale: locale });
  if (typeof document !== 'undefined') document.documentElement.lang = locale;
}

/**
 * Puts `locale` into `settings.uiLocale` and the page's `lang` attribute once its texts are
 * loaded, so no view shows English in between; the promise settles when it is in effect. Of
 * projections that overlap, the last one asked for wins. A locale whose texts cannot be loaded
 * is still put in effect (logged): its views fall back to English.
 */
export function applyUiLocaleProjection(locale: UiLocale): Promise<void> {
  latestProjection += 1;
  const turn = latestProjection;
  if (isLocaleLoaded(locale)) {
    project(locale);
    return Promise.resolve();
  }
  return loadLocale(locale).then(
    () => {
      if (turn === latestProjection) project(locale);
    },
    (err: unknown) => {
      console.error(`[i18n] texts of ${locale} failed to load:`, err);
      if (turn === latestProjection) project(locale);
    },
  );
}

async function writeUiLocaleLegacy(locale: UiLocale): Promise<void> {
  await applyUiLocaleProjection(locale);
  const stored = await tryInvoke('set_ui_locale', { locale });
  if (!stored.ok) console.error('[i18n] macOS set_ui_locale invoke failed:', stored.error);
}

/** The settings centre's locale writer; refuses anything but the five locales. */
export async function setUiLocale(locale: string): Promise<SetUiLocaleOutcome> {
  if (!isUiLocale(locale)) return { ok: false, error: 'invalid-value' };
  const written = await writeSystemUiLocalePreference(locale, () => writeUiLocaleLegacy(locale));
  if (written.ok) return { ok: true, route: written.route };
  console.error('[i18n] locale write failed:', written.error);
  return { ok: false, error: written.error === 'invalid-value' ? 'invalid-value' : 'write-failed' };
}

export interface I18nPageHooks {
  __quorvantis_i18nDump?: (namespace: string) => string;
  __quorvantis_currentLocale?: () => UiLocale;
  __quorvantis_setUiLocale?: (locale: string) => Promise<SetUiLocaleOutcome>;
}

/** Installs the console hooks on `target` (the page's global object); called once at page start. */
export function installI18nPageHooks(target: I18nPageHooks = globalThis as I18nPageHooks): void {
  target.__quorvantis_i18nDump = (namespace) => JSON.stringify(mergeNamespace(catalog, getCurrentLocale(), namespace), null, 2);
  target.__quorvantis_currentLocale = getCurrentLocale;
  target.__quorvantis_setUiLocale = setUiLocale;
  const usage = ui_locales.map((locale) => `__quorvantis_setUiLocale('${locale}')`).join(' | ');
  console.info(`[i18n] console hook ready: ${usage}`);
}
