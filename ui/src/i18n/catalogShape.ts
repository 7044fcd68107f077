// Types derived from the English catalog: the shape every locale must match (so a missing or
// extra key in any locale fails to compile) and the dotted keys `t` accepts.

import type { en } from './locales/en';

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export type CatalogShape = Widen<typeof en>;

type Leaves<T, Prefix extends string = ''> = {
  [K in keyof T & string]: T[K] extends string ? `${Prefix}${K}` : Leaves<T[K], `${Prefix}${K}.`>;
}[keyof T & string];

/** A dotted key of the catalog, such as "common.selected_count". */
export type MessageKey = Leaves<typeof en>;
