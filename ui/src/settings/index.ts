// The settings: the typed settings domains behind the main window's entry, the settings centre,
// the theme in effect and the language writes. What other features may import. The settings
// centre itself is loaded lazily by its path so that it stays out of the first chunk.

export {
  awaitSettingsDomainMainEntryStartup,
  closeSettingsDomainMainEntry,
  getSettingsDomainHydrationOwnership,
  installSettingsDomainMainEntry,
  isLanguageOutputHydratedBySettingsHost,
  isMemoryPersonaVerticalActive,
  isSettingsDomainMainEntryInstalled,
  isSettingsVaultContextRebindActive,
  mainSettingsVaultParticipant,
  openEmbeddingVaultAfterHandoff,
  createPersona,
  deletePersona,
  duplicatePersona,
  renamePersona,
  resetMemoryPersona,
  selectPersona,
  writeMemoryRetrievalMode,
  writePersonaContent,
  type MemoryPersonaResult,
} from './mainEntry';
export { registerEmbeddingIndexRunner } from './centre/embeddingIndexRunner';
export { registerMaintenanceIndexRun } from './maintenance/embeddingReverifyAdapter';
export { invalid_persona_name, isValidPersonaName, validatePersonaName } from './memoryPersona';
export { applyAppearance, resolveTheme } from './domains/appearance';
export {
  dismissPrismLanguageSync,
  resetPrismLanguagePreference,
  syncPrismLanguageFromUiLocale,
  writePrismOutputLanguagePreference,
  writePrismUserOverridePreference,
  writeSystemUiLocalePreference,
  type LanguageWriteResult,
} from './domains/languageWrites';
export { registerLocalModelProvider } from './centre/localModels';
export { clearSearchHistoryDurably, search_history_key } from './maintenance/searchHistory';
