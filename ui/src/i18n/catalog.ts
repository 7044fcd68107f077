// The message catalog of the desktop UI: locale → namespace → entries. It is part of the code
// and never loaded from files, so every window has every text from its first frame.

import type { CatalogShape } from './catalogShape';
import type { UiLocale } from './locales';
import { en } from './locales/en';
import { ja } from './locales/ja';
import { ko } from './locales/ko';
import { zhCN } from './locales/zhCN';
import { zhTW } from './locales/zhTW';

export const catalog: { readonly [L in UiLocale]: CatalogShape } = {
  en,
  'zh-CN': zhCN,
  'zh-TW': zhTW,
  ja,
  ko,
};
