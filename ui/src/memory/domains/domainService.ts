// The page's domain-name registry: its documents live in the shell's key-value file
// "domain-translations-v1.json" (the web view's local storage where that file cannot be used),
// its translator is the device's, and Chinese script conversion loads its tables only when a
// Chinese locale first needs them.

import { useEffect, useSyncExternalStore } from 'react';
import { t } from '../../i18n';
import { openKeyValueStore, type ShellKeyValueStore } from '../../shell';
import { DeviceSystemDomainTranslator } from '../../translation';
import { createDomainRegistry, type DomainDocument, type DomainSnapshot, type DomainStorage, type ScriptConverter } from './domainTranslations';

const store_file = 'domain-translations-v1.json';
const local_prefix = 'quorvantis.domain-translations.v1.';

let shell_store: Promise<ShellKeyValueStore> | null = null;
const shellStore = () => (shell_store ??= openKeyValueStore(store_file));

const local = {
  load(key: string): unknown {
    try {
      const raw = globalThis.localStorage?.getItem(local_prefix + key);
      return raw ? JSON.parse(raw) : null;
    } catch {
      return null;
    }
  },
  save(key: string, document: DomainDocument): void {
    globalThis.localStorage?.setItem(local_prefix + key, JSON.stringify(document));
  },
};

export const shell_domain_storage: DomainStorage = {
  async load(key) {
    try {
      return await (await shellStore()).get(key);
    } catch {
      return local.load(key);
    }
  },
  async save(key, document) {
    try {
      const store = await shellStore();
      await store.set(key, document);
      await store.save();
    } catch {
      local.save(key, document);
    }
  },
};

type Convert = (text: string) => string;
const converters = new Map<string, Promise<Convert>>();

/** Simplified ↔ Traditional with the standard OpenCC tables, each loaded once on first use. */
export const opencc_convert: ScriptConverter = async (text, locale) => {
  let converter = converters.get(locale);
  if (!converter) {
    converter =
      locale === 'zh-TW'
        ? import('opencc-js/cn2t').then((opencc) => opencc.Converter({ from: 'cn', to: 'tw' }))
        : import('opencc-js/t2cn').then((opencc) => opencc.Converter({ from: 'tw', to: 'cn' }));
    converters.set(locale, converter);
  }
  return (await converter)(text);
};

let page_registry: ReturnType<typeof createDomainRegistry> | null = null;
const registry = () =>
  (page_registry ??= createDomainRegistry({ storage: shell_domain_storage, translator: new DeviceSystemDomainTranslator(), convert: opencc_convert }));

export const displayDomain = (name: string, locale: string) => registry().display(name, locale);
export const domainDisplayAliases = (name: string) => registry().aliases(name);
export const ensureDomainTranslations = (vaultPath: string | null, names: readonly string[], locale: string) => registry().ensure(vaultPath, names, locale);

/** The line the memory views show while the device prepares or translates; null otherwise. */
export function domainStatusLine(snapshot: DomainSnapshot): string | null {
  if (snapshot.phase !== 'preparing' && snapshot.phase !== 'translating') return null;
  const text = t(snapshot.phase === 'preparing' ? 'shell.domains_preparing' : 'shell.domains_translating');
  return snapshot.progress === null ? `${text}…` : `${text} · ${Math.round(snapshot.progress)}%`;
}

/** Asks for the names in the locale for the open vault, and follows the registry's state. */
export function useDomainTranslations(vaultPath: string | null, names: readonly string[], locale: string): DomainSnapshot {
  const key = names.join('\u0000');
  useEffect(() => {
    registry().activate(vaultPath);
    void registry().ensure(vaultPath, key === '' ? [] : key.split('\u0000'), locale);
  }, [vaultPath, key, locale]);
  return useSyncExternalStore(registry().subscribe, registry().snapshot);
}
