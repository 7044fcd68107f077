// The settings centre's own texts per interface locale, and its section entries with their
// fixed details and search words. The texts live in the message catalog like every other UI
// text; this table is the centre's view of them.

import { catalog } from '../../i18n';
import { isUiLocale } from '../../i18n';

export type SettingsCenterCopy = (typeof catalog)['en']['settings_center'];

/** The centre's texts in `locale`, or in English when it is not a locale or its texts are not loaded. */
export function getSettingsCenterCopy(locale: string): SettingsCenterCopy {
  return ((isUiLocale(locale) ? catalog[locale] : undefined) ?? catalog.en).settings_center;
}

export const settings_entry_ids = [
  'overview',
  'account',
  'language',
  'memory',
  'appearance',
  'editor',
  'models',
  'prism',
  'privacy',
  'advanced',
  'about',
] as const;
export type SettingsEntryId = (typeof settings_entry_ids)[number];

export interface SettingsEntry {
  readonly id: SettingsEntryId;
  readonly label: string;
  readonly detail: string;
  readonly searchWords: string;
}

const fixed: Readonly<Record<SettingsEntryId, { detail: (copy: SettingsCenterCopy) => string; words: (copy: SettingsCenterCopy) => string }>> = {
  overview: { detail: (copy) => copy.control, words: () => 'home system status vault overview 概览 概要 개요' },
  account: { detail: () => 'API Key', words: () => 'account api key 账户 帐户 계정' },
  language: { detail: () => 'UI · Chat · Vovov', words: (copy) => `${copy.uiLanguage} ${copy.outputLanguage} interface output language locale chat` },
  memory: { detail: () => 'Persona · Dizazed', words: () => 'memory persona system prompt synapse retrieval role 记忆 角色 提示词 메모리' },
  appearance: { detail: () => 'Light · Dark · System', words: () => 'appearance theme dark light system color 外观 主题 深色 浅色 외관' },
  editor: { detail: () => 'Typography · writing', words: () => 'editor typography font size line height spell check title sync 编辑器 字体 字号 行高 拼写' },
  models: {
    detail: () => 'Transcription · on-device',
    words: () => 'local model transcription whisper download installed on-device 本地模型 转录 下载 로컬 모델',
  },
  prism: { detail: () => 'Deck output', words: () => 'prism deck language output presentation slides' },
  privacy: { detail: () => 'Index · local data', words: () => 'privacy storage index vector reverify local data 隐私 存储 索引 개인정보' },
  advanced: { detail: () => 'Maintenance · reset', words: () => 'advanced maintenance factory reset danger developer 高级 重置 维护 고급' },
  about: { detail: () => 'Quorvantis', words: () => 'about version build runtime license copyright 关于 版本 정보' },
};

export function settingsEntries(copy: SettingsCenterCopy): readonly SettingsEntry[] {
  return settings_entry_ids.map((id) => ({ id, label: copy[id], detail: fixed[id].detail(copy), searchWords: fixed[id].words(copy) }));
}

/** The entries whose label, detail and search words, joined and lower-cased, contain the query. */
export function filterSettingsEntries(entries: readonly SettingsEntry[], query: string, locale: string): readonly SettingsEntry[] {
  const needle = query.trim().toLocaleLowerCase(locale);
  if (needle === '') return entries;
  return entries.filter((entry) => `${entry.label} ${entry.detail} ${entry.searchWords}`.toLocaleLowerCase(locale).includes(needle));
}

/** The last non-empty segment of the vault path, "—" without a vault. */
export function currentVaultName(vaultPath: string | null): string {
  const segments = (vaultPath ?? '').split('/').filter((segment) => segment !== '');
  return segments[segments.length - 1] ?? '—';
}
