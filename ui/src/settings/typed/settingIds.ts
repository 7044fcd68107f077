// Identifiers of the typed settings. An id is two or more dot-separated segments, each a
// lower-case ASCII letter followed by ASCII letters and digits; ids are data on the wire and in
// the settings file, so they are spelled once here.

export const SETTING_IDS = Object.freeze({
  systemUiLocale: 'system.ui.locale',
  systemAiOutputLanguage: 'system.ai.outputLanguage',
  appearanceThemeMode: 'appearance.theme.mode',
  editorFontSize: 'editor.typography.fontSize',
  editorLineHeight: 'editor.typography.lineHeight',
  editorSpellCheck: 'editor.spellCheck.enabled',
  editorIosTitleSync: 'editor.ios.titleSync',
  memoryRetrievalMode: 'memory.retrieval.mode',
  personaActive: 'persona.active',
  personaSystemPrompt: 'persona.systemPrompt',
  prismOutputLanguage: 'prism.outputLanguage',
  audioTranscriptionModel: 'models.audioTranscription.selection',
} as const);

export const MAINTENANCE_COMMAND_IDS = Object.freeze({
  embeddingReverify: 'system.maintenance.embeddingReverify',
  searchHistoryClear: 'system.maintenance.searchHistoryClear',
} as const);

export type SettingId = string;

const setting_id_pattern = /^[a-z][A-Za-z0-9]*(\.[a-z][A-Za-z0-9]*)+$/;

export function isSettingId(text: unknown): text is SettingId {
  return typeof text === 'string' && setting_id_pattern.test(text);
}
