// Lookup and interpolation over any catalog, so the rules can be exercised on small catalogs
// as well as on the real one.
//
// A lookup walks the locale's fallback chain and answers the first text found at the key; a key
// found nowhere answers its last dotted segment, which makes a gap visible without breaking the
// view. A placeholder whose parameter is absent, null or undefined stays as written.

import { fallback_chains, type UiLocale } from './locales';

export interface CatalogTree {
  readonly [name: string]: string | CatalogTree;
}

export type AnyCatalog = { readonly [L in UiLocale]?: CatalogTree };

export type MessageParams = Readonly<Record<string, unknown>>;

const placeholder_pattern = /\{([A-Za-z0-9_]+)\}/g;

export function lookupText(tree: CatalogTree | undefined, key: string): string | undefined {
  let node: string | CatalogTree | undefined = tree;
  for (const name of key.split('.')) {
    if (node === undefined || typeof node === 'string' || !Object.hasOwn(node, name)) return undefined;
    node = node[name];
  }
  return typeof node === 'string' ? node : undefined;
}

/** Every text of a tree by its dotted key. */
export function catalogLeaves(tree: CatalogTree, prefix = ''): Map<string, string> {
  const found = new Map<string, string>();
  for (const [name, value] of Object.entries(tree)) {
    if (typeof value === 'string') found.set(`${prefix}${name}`, value);
    else for (const [key, text] of catalogLeaves(value, `${prefix}${name}.`)) found.set(key, text);
  }
  return found;
}

export function fillPlaceholders(text: string, params?: MessageParams): string {
  if (!params) return text;
  return text.replace(placeholder_pattern, (whole, name: string) => {
    const value = Object.hasOwn(params, name) ? params[name] : undefined;
    return value === null || value === undefined ? whole : String(value);
  });
}

export function translate(catalog: AnyCatalog, locale: UiLocale, key: string, params?: MessageParams): string {
  for (const candidate of fallback_chains[locale]) {
    const text = lookupText(catalog[candidate], key);
    if (text !== undefined) return fillPlaceholders(text, params);
  }
  const cut = key.lastIndexOf('.');
  return cut < 0 ? key : key.slice(cut + 1);
}

function mergeInto(target: Record<string, unknown>, source: CatalogTree): void {
  for (const [name, value] of Object.entries(source)) {
    if (typeof value === 'string') {
      target[name] = value;
      continue;
    }
    const existing = target[name];
    const group = typeof existing === 'object' && existing !== null ? (existing as Record<string, unknown>) : {};
    mergeInto(group, value);
    target[name] = group;
  }
}

/** A namespace's texts merged along the chain, the preferred locale's texts winning. */
export function mergeNamespace(catalog: AnyCatalog, locale: UiLocale, namespace: string): Record<string, unknown> {
  const merged: Record<string, unknown> = {};
  for (const candidate of [...fallback_chains[locale]].reverse()) {
    const group = catalog[candidate]?.[namespace];
    if (group !== undefined && typeof group !== 'string') mergeInto(merged, group);
  }
  return merged;
}
