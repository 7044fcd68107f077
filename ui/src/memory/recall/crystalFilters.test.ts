import { describe, expect, it } from 'vitest';
import type { UiLocale } from '../../i18n';
import { crystalFiltersFor, matchVaultDomain, type DomainNames } from './crystalFilters';

describe('crystalFiltersFor', () => {
  it('sends status, the matched domain, the time range and the band', () => {
    const filters = {
      status_raw: 'archived',
      domain_raw: 'the sea',
      project_raw: 'Harbour',
      artifact_type: 'crystal' as const,
      time_range: { from: '2026-03-03T00:00:00.000Z', to: '2026-03-05T23:59:59.999Z', label: '近三天' },
      confidence_band: { max: 0.65 },
    };
    expect(crystalFiltersFor(filters, 'Sea')).toEqual({
      status: ['archived'],
      domain: ['Sea'],
      created_after: '2026-03-03T00:00:00.000Z',
      created_before: '2026-03-05T23:59:59.999Z',
      confidence_max: 0.65,
    });
  });

  it.each([
    ['none set', {}, null, null],
    ['a domain the vault does not know', { domain_raw: 'quay' }, null, null],
    ['a project alone', { project_raw: 'Harbour' }, null, null],
    ['the verified band', { confidence_band: { min: 0.8 } }, null, { confidence_min: 0.8 }],
    ['a band beyond 0..1', { confidence_band: { min: -0.5, max: 1.7 } }, null, { confidence_min: 0, confidence_max: 1 }],
    ['a band in the wrong order', { confidence_band: { min: 0.9, max: 0.2 } }, null, { confidence_min: 0.2, confidence_max: 0.9 }],
    ['clamped, then in order', { confidence_band: { min: 3, max: 0.4 } }, null, { confidence_min: 0.4, confidence_max: 1 }],
    ['a band that is not a number', { confidence_band: { min: Number.NaN } }, null, null],
    ['a blank matched domain', {}, ' ', null],
  ])('%s', (_name, filters, domain, sent) => {
    expect(crystalFiltersFor(filters, domain)).toEqual(sent);
  });
});

describe('matchVaultDomain', () => {
  const translations: Record<string, Partial<Record<UiLocale, string>>> = {
    Ocean: { 'zh-CN': '海洋', ja: '海' },
    Sea: { 'zh-CN': 'Ocean' },
  };
  const names: DomainNames = {
    aliases: (name) => Object.values(translations[name] ?? {}),
    display: (name, locale) => (locale === 'ko' && name === 'Forest' ? '숲' : name),
  };
  const vocabulary = ['Sea', 'Ocean', 'Forest', 'Quorvantis'];

  it.each([
    ['the name, without regard to case', '  ocean ', 'Ocean'],
    ['a cached translation', '海洋', 'Ocean'],
    ['the name as shown in another locale', '숲', 'Forest'],
    ['a name beats another domain’s translation', 'OCEAN', 'Ocean'],
    ['nothing the vault knows', 'Desert', null],
    ['blank words', '  ', null],
  ])('%s', (_name, words, found) => {
    expect(matchVaultDomain(words, vocabulary, names)).toBe(found);
  });
});
