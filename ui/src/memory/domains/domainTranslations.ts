// Domain names in the interface language. Crystal notes carry domains in whatever language they
// were written; the memory views show each in the UI's locale. Missing names are translated on
// this device (never by the remote service), Chinese names change script locally, and the
// results are kept per vault. Where the device has no translation engine, as on Linux today,
// names in other languages stay as stored and the registry says "unavailable".

import { SystemTranslationUnavailableError, TARGET_LANGUAGE_BY_LOCALE, type TranslationProgress } from '../../translation';

export type DomainPhase = 'idle' | 'preparing' | 'translating' | 'ready' | 'error' | 'unavailable';

export interface DomainSnapshot {
  readonly revision: number;
  readonly phase: DomainPhase;
  readonly progress: number | null;
  readonly error: string | null;
}

export interface DomainDocument {
  schemaVersion: 2;
  provider: 'device-system';
  entries: Record<string, Record<string, string>>;
}

export interface DomainStorage {
  load(key: string): Promise<unknown>;
  save(key: string, document: DomainDocument): Promise<void>;
}

export interface DomainTranslator {
  translate(texts: readonly string[], source: string, target: string): Promise<string[]>;
  subscribeProgress?(listener: (event: TranslationProgress) => void): () => void;
}

/** Simplified ↔ Traditional script of one text, for a Chinese locale. */
export type ScriptConverter = (text: string, locale: 'zh-CN' | 'zh-TW') => Promise<string>;

export const never_translated: ReadonlySet<string> = new Set(['Quorvantis', 'iOS']);

/** "vault-" and the FNV-1a 32-bit hash of the path's UTF-16 code units, 8 hex digits. */
export function vaultKey(vaultPath: string): string {
  let hash = 2166136261;
  for (let i = 0; i < vaultPath.length; i += 1) {
    hash ^= vaultPath.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return `vault-${hash.toString(16).padStart(8, '0')}`;
}

export function detectLanguage(name: string): 'ko' | 'ja' | 'zh' | 'en' {
  if (/\p{Script=Hangul}/u.test(name)) return 'ko';
  if (/[\p{Script=Hiragana}\p{Script=Katakana}]/u.test(name)) return 'ja';
  if (/\p{Script=Han}/u.test(name)) return 'zh';
  return 'en';
}

/** A stored document read as version 2; anything unreadable is an empty one. */
export function readDocument(value: unknown): DomainDocument {
  const empty: DomainDocument = { schemaVersion: 2, provider: 'device-system', entries: {} };
  if (typeof value !== 'object' || value === null) return empty;
  const record = value as Record<string, unknown>;
  if ((record.schemaVersion !== 1 && record.schemaVersion !== 2) || typeof record.entries !== 'object' || record.entries === null) return empty;
  const entries: Record<string, Record<string, string>> = {};
  for (const [name, locales] of Object.entries(record.entries as Record<string, unknown>)) {
    if (typeof locales !== 'object' || locales === null) continue;
    const kept = Object.entries(locales as Record<string, unknown>).filter((pair): pair is [string, string] => typeof pair[1] === 'string');
    if (kept.length > 0) entries[name] = Object.fromEntries(kept);
  }
  return { ...empty, entries };
}

const cleaned = (text: string, source: string) => {
  const trimmed = text
    .trim()
    .replace(/^["'“”‘’「」]+|["'“”‘’「」]+$/g, '')
    .trim();
  return trimmed === '' ? source : trimmed;
};

export interface DomainRegistryDeps {
  readonly storage: DomainStorage;
  readonly translator: DomainTranslator;
  readonly convert: ScriptConverter;
}

export function createDomainRegistry(deps: DomainRegistryDeps) {
  const documents = new Map<string, DomainDocument>();
  const loading = new Map<string, Promise<DomainDocument>>();
  const requests = new Map<string, Promise<void>>();
  const listeners = new Set<() => void>();
  let queue: Promise<void> = Promise.resolve();
  let active: string | null = null;
  let snapshot: DomainSnapshot = { revision: 0, phase: 'idle', progress: null, error: null };

  const publish = (change: Partial<DomainSnapshot>) => {
    snapshot = { ...snapshot, ...change };
    for (const listener of [...listeners]) listener();
  };
  deps.translator.subscribeProgress?.((event) => publish({ phase: event.state, progress: event.progress }));

  function load(key: string): Promise<DomainDocument> {
    const known = documents.get(key);
    if (known) return Promise.resolve(known);
    let pending = loading.get(key);
    if (!pending) {
      pending = deps.storage
        .load(key)
        .catch(() => null)
        .then((value) => {
          const document = readDocument(value);
          documents.set(key, document);
          loading.delete(key);
          publish({ revision: snapshot.revision + 1 });
          return document;
        });
      loading.set(key, pending);
    }
    return pending;
  }

  async function translateMissing(key: string, names: readonly string[], locale: string): Promise<void> {
    const document = await load(key);
    const missing = names.filter((name) => document.entries[name]?.[locale] === undefined);
    if (missing.length === 0) return;
    const target = TARGET_LANGUAGE_BY_LOCALE[locale] ?? locale;
    const chineseTarget = locale === 'zh-CN' || locale === 'zh-TW';
    const groups = new Map<string, string[]>();
    for (const name of missing) {
      const language = detectLanguage(name);
      groups.set(language, [...(groups.get(language) ?? []), name]);
    }
    const results = new Map<string, string>();
    try {
      for (const [language, group] of groups) {
        const same = language === target || (chineseTarget && language === 'zh');
        const translated = same ? group : await deps.translator.translate(group, language, target);
        group.forEach((name, at) => results.set(name, cleaned(translated[at] ?? '', name)));
      }
      for (const [name, text] of results) {
        const converted = chineseTarget ? await deps.convert(text, locale as 'zh-CN' | 'zh-TW') : text;
        document.entries[name] = { ...document.entries[name], [locale]: converted };
      }
      await deps.storage.save(key, document).catch(() => undefined);
      publish({ revision: snapshot.revision + 1, phase: 'ready', progress: 100, error: null });
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      publish({ phase: error instanceof SystemTranslationUnavailableError ? 'unavailable' : 'error', progress: null, error: message });
    }
  }

  return {
    activate(vaultPath: string | null): void {
      active = vaultPath === null ? null : vaultKey(vaultPath);
      if (active !== null) void load(active);
    },
    async ensure(vaultPath: string | null, names: readonly string[], locale: string): Promise<void> {
      if (vaultPath === null || locale === 'en') return;
      const wanted = [...new Set(names.map((name) => name.trim()).filter((name) => name !== '' && !never_translated.has(name)))];
      const key = vaultKey(vaultPath);
      active = key;
      const document = await load(key);
      if (wanted.every((name) => document.entries[name]?.[locale] !== undefined)) return;
      const requestKey = JSON.stringify([key, locale, [...wanted].sort()]);
      const running = requests.get(requestKey);
      if (running) return running;
      const request = (queue = queue.then(() => translateMissing(key, wanted, locale))).finally(() => requests.delete(requestKey));
      requests.set(requestKey, request);
      return request;
    },
    display(name: string, locale: string): string {
      if (locale === 'en' || never_translated.has(name) || active === null) return name;
      return documents.get(active)?.entries[name]?.[locale] ?? name;
    },
    aliases(name: string): string[] {
      if (active === null) return [];
      return Object.values(documents.get(active)?.entries[name] ?? {});
    },
    snapshot: () => snapshot,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export type DomainRegistry = ReturnType<typeof createDomainRegistry>;
