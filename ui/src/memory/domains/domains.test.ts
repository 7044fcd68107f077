import { describe, expect, it } from 'vitest';
import { SystemTranslationUnavailableError } from '../../translation';
import { opencc_convert } from './domainService';
import { createDomainRegistry, detectLanguage, readDocument, vaultKey, type DomainDocument, type DomainTranslator } from './domainTranslations';

const vault = '/vaults/Mind';

function setup(translate: DomainTranslator['translate'] = async (texts) => texts.map((text) => `«${text}»`), stored: unknown = null) {
  const saved: DomainDocument[] = [];
  const calls: Array<[readonly string[], string, string]> = [];
  const registry = createDomainRegistry({
    storage: { load: async () => stored, save: async (_key, document) => void saved.push(structuredClone(document)) },
    translator: {
      translate: (texts, source, target) => {
        calls.push([texts, source, target]);
        return translate(texts, source, target);
      },
    },
    convert: opencc_convert,
  });
  return { registry, saved, calls };
}

describe('names and keys', () => {
  it('keys a vault by the FNV-1a hash of its path', () => {
    expect(vaultKey('')).toBe('vault-811c9dc5');
    expect(vaultKey('/vaults/Mind')).toMatch(/^vault-[0-9a-f]{8}$/);
    expect(vaultKey('/vaults/Mind')).not.toBe(vaultKey('/vaults/Mine'));
  });

  it.each([
    ['인공지능', 'ko'],
    ['デザイン', 'ja'],
    ['机器学习', 'zh'],
    ['Design', 'en'],
  ])('%s is written in %s', (name, language) => {
    expect(detectLanguage(name)).toBe(language);
  });

  it('reads a version 1 document as version 2 and anything else as empty', () => {
    expect(readDocument({ schemaVersion: 1, entries: { Design: { ja: 'デザイン', bad: 3 } } })).toEqual({
      schemaVersion: 2,
      provider: 'device-system',
      entries: { Design: { ja: 'デザイン' } },
    });
    expect(readDocument({ schemaVersion: 3, entries: {} }).entries).toEqual({});
    expect(readDocument('garbled').entries).toEqual({});
  });
});

describe('ensuring translations', () => {
  it('translates missing names by their language, strips quotes and keeps Quorvantis as written', async () => {
    const { registry, saved, calls } = setup(async (texts) => texts.map((text) => (text === 'Design' ? ' “デザイン” ' : '')));
    await registry.ensure(vault, [' Design ', 'Design', 'Quorvantis', 'Notes', ''], 'ja');
    expect(calls).toEqual([[['Design', 'Notes'], 'en', 'ja']]);
    expect(registry.display('Design', 'ja')).toBe('デザイン');
    expect(registry.display('Notes', 'ja')).toBe('Notes');
    expect(registry.display('Quorvantis', 'ja')).toBe('Quorvantis');
    expect(registry.display('Design', 'en')).toBe('Design');
    expect(registry.aliases('Design')).toEqual(['デザイン']);
    expect(saved).toHaveLength(1);
    expect(registry.snapshot()).toMatchObject({ phase: 'ready', progress: 100 });
  });

  it('converts Simplified names to Traditional script for zh-TW without the translator', async () => {
    const { registry, calls } = setup();
    await registry.ensure(vault, ['机器学习'], 'zh-TW');
    expect(calls).toEqual([]);
    expect(registry.display('机器学习', 'zh-TW')).toBe('機器學習');
  });

  it('asks once for two views wanting the same names at once', async () => {
    const { registry, calls } = setup();
    await Promise.all([registry.ensure(vault, ['Design', 'Art'], 'ko'), registry.ensure(vault, ['Art', 'Design'], 'ko')]);
    expect(calls).toHaveLength(1);
    await registry.ensure(vault, ['Design'], 'ko');
    expect(calls).toHaveLength(1);
  });

  it('without an engine on the device the names stay as stored and the state says so', async () => {
    const { registry, saved } = setup(async () => {
      throw new SystemTranslationUnavailableError();
    });
    await registry.ensure(vault, ['Design'], 'ja');
    expect(registry.snapshot()).toMatchObject({ phase: 'unavailable', error: 'System on-device translation is unavailable' });
    expect(registry.display('Design', 'ja')).toBe('Design');
    expect(saved).toEqual([]);
  });

  it('reads stored translations before asking', async () => {
    const { registry, calls } = setup(undefined, { schemaVersion: 2, provider: 'device-system', entries: { Design: { ko: '디자인' } } });
    await registry.ensure(vault, ['Design'], 'ko');
    expect(calls).toEqual([]);
    expect(registry.display('Design', 'ko')).toBe('디자인');
  });
});
