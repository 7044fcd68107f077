import { afterEach, describe, expect, it, vi } from 'vitest';
import { resolveStartLocale, sanitizeToUiLocale } from './locales';

afterEach(() => vi.unstubAllGlobals());

describe('sanitizeToUiLocale', () => {
  it.each([
    ['en', 'en'],
    ['zh-CN', 'zh-CN'],
    ['zh-TW', 'zh-TW'],
    ['ja', 'ja'],
    ['ko', 'ko'],
    ['zh-Hant-HK', 'zh-TW'],
    ['zh-Hant', 'zh-TW'],
    ['zh-HK', 'zh-TW'],
    ['zh-MO', 'zh-TW'],
    ['zh-tw', 'zh-TW'],
    ['zh-TW-x-private', 'zh-TW'],
    ['zh-SG', 'zh-CN'],
    ['zh', 'zh-CN'],
    ['zh-Hans-CN', 'zh-CN'],
    ['ja-JP', 'ja'],
    ['ko-KR', 'ko'],
    ['pt-BR', 'en'],
    ['EN-gb', 'en'],
    ['xx', 'en'],
  ])('%s → %s', (value, expected) => {
    expect(sanitizeToUiLocale(value)).toBe(expected);
  });

  it.each([
    ['auto', 'ja-JP', 'ja'],
    ['', 'zh-HK', 'zh-TW'],
    [null, 'ko', 'ko'],
    [42, 'de-DE', 'en'],
    ['auto', '', 'en'],
  ])('%j follows the page language %j → %s', (value, pageLanguage, expected) => {
    vi.stubGlobal('navigator', { language: pageLanguage });
    expect(sanitizeToUiLocale(value)).toBe(expected);
  });
});

describe('resolveStartLocale', () => {
  it.each([
    ['the stored preference wins', 'ko', 'en-US', 'ja', 'ko'],
    ['an unsupported stored value is mapped, not skipped', 'xx', 'ja-JP', 'ja', 'en'],
    ['then the page language', null, 'ja-JP', 'ko', 'ja'],
    ['an empty stored value counts as none', '', 'zh-SG', 'ko', 'zh-CN'],
    ['then the AI output language', null, '', 'ko', 'ko'],
    ['and English when nothing is known', null, '', '', 'en'],
  ])('%s', (_name, saved, page, output, expected) => {
    vi.stubGlobal('navigator', { language: '' });
    expect(resolveStartLocale(saved, page, output)).toBe(expected);
  });
});
