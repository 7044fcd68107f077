// Definitions of the theme, typography and language settings. Every definition listed for
// "macos" also lists "linux": typed keys hold no platform, so records a build for another
// platform left behind stay valid here.

import { SETTING_IDS, SettingsRegistry, type SettingDefinition, type SettingPlatform } from '../typed';
import {
  validateAppearanceThemeMode,
  validateEditorFontSize,
  validateEditorLineHeight,
  validateEditorSpellCheck,
  validatePrismLanguageState,
  validateSystemAiOutputLanguage,
  validateSystemUiLocale,
} from './languageOptions';

export const appearance_theme_adapter_id = 'settings.appearance-theme.compatibility';
export const editor_typography_adapter_id = 'settings.editor-typography.compatibility';
export const ui_locale_adapter_id = 'settings.language.ui-locale.compatibility';
export const prism_state_adapter_id = 'settings.language.prism-state.compatibility';

const desktop_platforms: readonly SettingPlatform[] = ['macos', 'windows', 'ios', 'linux'];

function preference(
  fields: Pick<
    SettingDefinition,
    'id' | 'owner' | 'domain' | 'scope' | 'defaultValue' | 'storageAdapter' | 'applyMode' | 'syncPolicy' | 'searchKeywords' | 'validate'
  >,
): SettingDefinition {
  return Object.freeze({
    kind: 'preference',
    platforms: desktop_platforms,
    sensitivity: 'normal',
    visibility: 'public',
    resetPolicy: 'resettable',
    introducedIn: '1.1.0',
    ...fields,
  });
}

/** A device preference that previews before it commits and stays on this device. */
function devicePreview(
  fields: Pick<SettingDefinition, 'id' | 'owner' | 'domain' | 'defaultValue' | 'storageAdapter' | 'searchKeywords' | 'validate'>,
): SettingDefinition {
  return preference({ scope: 'device', applyMode: 'preview-commit', syncPolicy: 'local-only', ...fields });
}

export const appearance_theme_definition = devicePreview({
  id: SETTING_IDS.appearanceThemeMode,
  owner: 'Appearance',
  domain: 'appearance.theme',
  defaultValue: 'dark',
  storageAdapter: appearance_theme_adapter_id,
  searchKeywords: ['appearance theme', 'dark mode', 'light mode', 'system appearance'],
  validate: validateAppearanceThemeMode,
});

export const editor_font_size_definition = devicePreview({
  id: SETTING_IDS.editorFontSize,
  owner: 'Editor',
  domain: 'editor.typography',
  defaultValue: 17,
  storageAdapter: editor_typography_adapter_id,
  searchKeywords: ['editor font size', 'text size'],
  validate: validateEditorFontSize,
});

export const editor_line_height_definition = devicePreview({
  id: SETTING_IDS.editorLineHeight,
  owner: 'Editor',
  domain: 'editor.typography',
  defaultValue: 1.5,
  storageAdapter: editor_typography_adapter_id,
  searchKeywords: ['editor line height', 'line spacing'],
  validate: validateEditorLineHeight,
});

export const editor_spell_check_definition = devicePreview({
  id: SETTING_IDS.editorSpellCheck,
  owner: 'Editor',
  domain: 'editor.spellCheck',
  defaultValue: false,
  storageAdapter: editor_typography_adapter_id,
  searchKeywords: ['editor spell check', 'spelling'],
  validate: validateEditorSpellCheck,
});

export const system_ui_locale_definition = preference({
  id: SETTING_IDS.systemUiLocale,
  owner: 'System',
  domain: 'language.ui',
  scope: 'device',
  defaultValue: 'en',
  storageAdapter: ui_locale_adapter_id,
  applyMode: 'instant',
  syncPolicy: 'local-only',
  searchKeywords: ['interface language', 'ui locale', '界面语言', '介面語言'],
  validate: validateSystemUiLocale,
});

export const main_output_language_definition = preference({
  id: SETTING_IDS.systemAiOutputLanguage,
  owner: 'System',
  domain: 'language.ai-output',
  scope: 'account',
  defaultValue: 'auto',
  storageAdapter: 'settings.shell-store.compatibility',
  applyMode: 'instant',
  syncPolicy: 'account-sync',
  searchKeywords: ['main output language', 'ai output language', '主系统输出', '输出语言'],
  validate: validateSystemAiOutputLanguage,
});

export const prism_output_language_definition = preference({
  id: SETTING_IDS.prismOutputLanguage,
  owner: 'Vovov',
  domain: 'language.prism-output',
  scope: 'device',
  defaultValue: 'en',
  storageAdapter: prism_state_adapter_id,
  applyMode: 'instant',
  syncPolicy: 'local-only',
  searchKeywords: ['prism output language', 'deck language', '幻灯片输出语言', '演示文稿语言'],
  validate: (value) => validatePrismLanguageState({ deckLang: value, userOverride: false, syncDismissed: false }).deckLang,
});

export const editor_typography_definitions: readonly SettingDefinition[] = [
  editor_font_size_definition,
  editor_line_height_definition,
  editor_spell_check_definition,
];

export function createAppearanceThemeRegistry(): SettingsRegistry {
  return new SettingsRegistry([appearance_theme_definition]);
}

export function createEditorTypographyRegistry(): SettingsRegistry {
  return new SettingsRegistry(editor_typography_definitions);
}

/** The interface-locale, main-output and deck-language definitions. */
export function createLanguageOutputRegistry(): SettingsRegistry {
  return new SettingsRegistry([system_ui_locale_definition, main_output_language_definition, prism_output_language_definition]);
}

export const editor_typography_fields = ['editorFontSize', 'editorLineHeight', 'editorSpellCheck'] as const;
export type EditorTypographyField = (typeof editor_typography_fields)[number];

export const typography_definition_by_field: Readonly<Record<EditorTypographyField, SettingDefinition>> = {
  editorFontSize: editor_font_size_definition,
  editorLineHeight: editor_line_height_definition,
  editorSpellCheck: editor_spell_check_definition,
};

export function isEditorTypographySettingId(text: unknown): boolean {
  return editor_typography_definitions.some((definition) => definition.id === text);
}
