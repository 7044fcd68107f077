// Start of the main workspace: the settings file, the API key and the interface language are
// brought into the store once, before the vault picker is usable. `isLoading` is true until
// the sequence ends, whatever happens; any failure is logged and leaves the window usable.
//
// This module sits above the message catalog (it applies the locale), so it is not exported
// from the shell's index: the catalog itself imports the shell.

import { applyUiLocaleProjection, readPageLanguage, resolveStartLocale } from '../i18n';
import { loadApiKey } from './ApiKeyService';
import { useAppStore } from './appStore';
import { applyAppearance } from './appearance';
import { tryInvoke } from './bridge';
import { loadSetting } from './SettingsFileService';
import { appService } from './shellServices';
import { settings_file_defaults as defaults } from './settingsSchema';

async function readSavedUiLocale(): Promise<string | null> {
  const saved = await tryInvoke('get_ui_locale');
  if (!saved.ok) {
    console.error('[App] get_ui_locale failed:', saved.error);
    return null;
  }
  return typeof saved.value === 'string' ? saved.value : null;
}

// The shell owns the built-in address (and the deployment's override of it); the record keeps
// it in memory only, so it never lands in the settings file. Without an answer the record's
// default stays.
async function applyServerUrl(): Promise<void> {
  try {
    const serverUrl = await appService.serverUrl();
    if (typeof serverUrl === 'string' && serverUrl !== '') useAppStore.getState().updateSettings({ serverUrl });
  } catch (err) {
    console.error('[App] app.serverUrl failed:', err);
  }
}

export async function startMainWorkspace(): Promise<void> {
  const store = useAppStore.getState();
  store.setLoading(true);
  try {
    applyAppearance(await loadSetting('theme', defaults.theme));
    const apiKey = await loadApiKey();
    if (apiKey !== '') store.updateSettings({ apiKey });
    await applyServerUrl();

    const [
      outputLanguage,
      memoryMode,
      activePrompt,
      nightWatchEnabled,
      nightWatchSchedule,
      nightWatchFolders,
      editorFontSize,
      editorLineHeight,
      editorSpellCheck,
    ] = await Promise.all([
      loadSetting('outputLanguage', defaults.outputLanguage),
      loadSetting('memoryMode', defaults.memoryMode),
      loadSetting('activePrompt', defaults.activePrompt),
      loadSetting('nightWatchEnabled', defaults.nightWatchEnabled),
      loadSetting('nightWatchSchedule', defaults.nightWatchSchedule),
      loadSetting('nightWatchFolders', defaults.nightWatchFolders),
      loadSetting('editorFontSize', defaults.editorFontSize),
      loadSetting('editorLineHeight', defaults.editorLineHeight),
      loadSetting('editorSpellCheck', defaults.editorSpellCheck),
    ]);

    applyUiLocaleProjection(resolveStartLocale(await readSavedUiLocale(), readPageLanguage(), outputLanguage));
    store.updateSettings({
      outputLanguage,
      memoryMode,
      activePrompt,
      nightWatchEnabled,
      nightWatchSchedule,
      nightWatchFolders,
      editorFontSize,
      editorLineHeight,
      editorSpellCheck,
    });
  } catch (err) {
    console.error('[App] Init failed:', err);
  } finally {
    useAppStore.getState().setLoading(false);
  }
}
