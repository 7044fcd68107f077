// The message catalog of the desktop UI: locale → namespace → entries. It is part of the code,
// but only English comes with the page's first script: each other locale's texts are a chunk
// of their own, loaded before the interface switches to that locale (and before the first paint
// when it is the stored one), so the texts stay synchronous for every view. English ends every
// chain and is always here.

import type { CatalogShape } from './catalogShape';
import { fallback_chains, type UiLocale } from './locales';
import { en } from './locales/en';

type LoadedCatalog = { readonly en: CatalogShape } & { readonly [L in UiLocale]?: CatalogShape };

const loaded: { en: CatalogShape } & { [L in UiLocale]?: CatalogShape } = { en };

/** The locales loaded so far; read it again after `loadLocale` (never cache a locale's entry). */
export const catalog: LoadedCatalog = loaded;

const importers: { readonly [L in Exclude<UiLocale, 'en'>]: () => Promise<CatalogShape> } = {
  'zh-CN': () => import('./locales/zhCN').then((m) => m.zhCN),
  'zh-TW': () => import('./locales/zhTW').then((m) => m.zhTW),
  ja: () => import('./locales/ja').then((m) => m.ja),
  ko: () => import('./locales/ko').then((m) => m.ko),
};

const pending = new Map<UiLocale, Promise<void>>();

function loadOne(locale: Exclude<UiLocale, 'en'>): Promise<void> {
  let load = pending.get(locale);
  if (load === undefined) {
    load = importers[locale]().then(
      (texts) => {
        loaded[locale] = texts;
      },
      (err: unknown) => {
        // A later switch may try again (the chunk may have failed for a passing reason).
        pending.delete(locale);
        throw err;
      },
    );
    pending.set(locale, load);
  }
  return load;
}

/** Whether every locale of `locale`'s chain is loaded, so `t` answers in it at once. */
export function isLocaleLoaded(locale: UiLocale): boolean {
  return fallback_chains[locale].every((candidate) => loaded[candidate] !== undefined);
}

/** Loads the texts of every locale of `locale`'s chain; rejects when one of them cannot be loaded. */
export async function loadLocale(locale: UiLocale): Promise<void> {
  await Promise.all(fallback_chains[locale].flatMap((candidate) => (candidate === 'en' || loaded[candidate] ? [] : [loadOne(candidate)])));
}
