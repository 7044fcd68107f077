import { describe, expect, it } from 'vitest';
import { fillPlaceholders, mergeNamespace, translate, type AnyCatalog } from './translate';

const catalog: AnyCatalog = {
  en: { common: { save: 'Save', greeting: 'Hello, {name}!', nested: { deep: 'Deep' } }, sidebar: { only_en: 'English only' } },
  'zh-CN': { common: { save: '保存', cn_only: '仅简体' }, sidebar: { only_en: '' } },
  'zh-TW': { common: { save: '儲存' } },
  ja: { common: { greeting: 'こんにちは、{name}！' } },
};

describe('translate follows the fallback chain', () => {
  it.each([
    ['the locale’s own text', 'zh-TW', 'common.save', '儲存'],
    ['zh-TW falls back to zh-CN before English', 'zh-TW', 'common.cn_only', '仅简体'],
    ['ja falls back to English, never to Chinese', 'ja', 'common.cn_only', 'cn_only'],
    ['ko, absent from the catalog, falls back to English', 'ko', 'common.save', 'Save'],
    ['an empty text is still a text', 'zh-CN', 'sidebar.only_en', ''],
    ['nested groups are walked', 'ja', 'common.nested.deep', 'Deep'],
    ['a group is not a text: its last segment shows', 'en', 'common.nested', 'nested'],
    ['a missing key shows its last segment', 'en', 'sidebar.nonexistent_key', 'nonexistent_key'],
    ['a key without dots shows itself', 'en', 'orphan', 'orphan'],
    ['inherited object properties are not texts', 'en', 'common.constructor', 'constructor'],
  ] as const)('%s', (_name, locale, key, expected) => {
    expect(translate(catalog, locale, key)).toBe(expected);
  });

  it('fills placeholders in the text the chain found', () => {
    expect(translate(catalog, 'ja', 'common.greeting', { name: 'Ada' })).toBe('こんにちは、Ada！');
    expect(translate(catalog, 'zh-CN', 'common.greeting', { name: 'Ada' })).toBe('Hello, Ada!');
  });
});

describe('fillPlaceholders', () => {
  it.each([
    ['a number becomes text', '{count} selected', { count: 3 }, '3 selected'],
    ['without parameters the text is unchanged', '{count} selected', undefined, '{count} selected'],
    ['an absent parameter stays with its braces', '{a} and {b}', { a: 1 }, '1 and {b}'],
    ['null and undefined stay too', '{a}{b}', { a: null, b: undefined }, '{a}{b}'],
    ['every occurrence is filled', '{n}/{n}', { n: 2 }, '2/2'],
    ['false and zero are values', '{a} {b}', { a: false, b: 0 }, 'false 0'],
    ['other braces are left alone', '{not a name} {x}', { x: 'y' }, '{not a name} y'],
  ])('%s', (_name, text, params, expected) => {
    expect(fillPlaceholders(text, params)).toBe(expected);
  });
});

describe('mergeNamespace', () => {
  it('merges along the chain with the preferred locale winning, groups included', () => {
    expect(mergeNamespace(catalog, 'zh-TW', 'common')).toEqual({
      save: '儲存',
      greeting: 'Hello, {name}!',
      nested: { deep: 'Deep' },
      cn_only: '仅简体',
    });
    expect(mergeNamespace(catalog, 'en', 'missing')).toEqual({});
  });
});
