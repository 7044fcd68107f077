// Start of the main workspace: the settings file, the API key, the interface language, the last
// vault (followed through its bookmark when it moved), the active persona's text and the stored
// tabs are brought into the store once. `isLoading` is true until the sequence ends, whatever
// happens, the key aside, which may come after; any failure is logged as "[App] Init failed:" and
// leaves the window usable.

import { buildFileTreeWithExpansionState } from '../filetree';
import { applyUiLocaleProjection, loadLocale, readPageLanguage, resolveStartLocale, sanitizeToUiLocale } from '../i18n';
import { readActivePersonaText } from '../persona';
import { usePrismStore } from '../prism';
import {
  applyShellServerUrl,
  fsService,
  isDocumentTab,
  loadApiKey,
  loadEditorSession,
  loadSetting,
  loadVaultPath,
  persistVaultRelocation,
  settings_file_defaults as defaults,
  tryInvoke,
  useAppStore,
} from '../shell';
import { beginVaultSwitchRequest, executeVaultSwitch } from '../vault';
import { deckLanguageBootState, publishDeckLanguageState } from '../windows';
import {
  applyAppearance,
  awaitSettingsDomainMainEntryStartup,
  getSettingsDomainHydrationOwnership,
  isLanguageOutputHydratedBySettingsHost,
  isMemoryPersonaVerticalActive,
  isSettingsVaultContextRebindActive,
} from '../settings';

/** The stored preference; the texts of the locale it names start loading as soon as it answers. */
async function readSavedUiLocale(): Promise<string | null> {
  const saved = await tryInvoke('get_ui_locale');
  if (!saved.ok) {
    console.error('[App] get_ui_locale failed:', saved.error);
    return null;
  }
  if (typeof saved.value !== 'string') return null;
  if (saved.value !== '') loadLocale(sanitizeToUiLocale(saved.value)).catch(() => {});
  return saved.value;
}

/** The stored deck-language state, or null when there is none or it cannot be read. */
async function readDeckLanguage(): Promise<unknown> {
  const state = await tryInvoke('get_prism_lang_state');
  if (!state.ok) {
    console.error('[App] get_prism_lang_state failed:', state.error);
    return null;
  }
  return state.value;
}

/** Steps 6 and 7: the last vault, followed through its bookmark; answers whether it opened. */
async function restoreLastVault(): Promise<string | null> {
  const store = useAppStore.getState();
  const stored = await loadVaultPath();
  if (stored === null) return null;
  let vault = stored;
  const resolved = await tryInvoke('resolve_vault_bookmark', { path: stored });
  if (!resolved.ok) console.error('[App] resolve_vault_bookmark failed:', resolved.error);
  else if (typeof resolved.value === 'string' && resolved.value !== '') vault = resolved.value;
  if (vault !== stored) store.setVaultList(await persistVaultRelocation(stored, vault));

  if (!(await fsService.exists(vault))) return null;
  if (isSettingsVaultContextRebindActive()) {
    const outcome = await executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: vault });
    return outcome.outcome === 'success' ? vault : null;
  }
  store.setFileTree(await buildFileTreeWithExpansionState(vault));
  store.setVaultPath(vault);
  return vault;
}

/** Step 9: the stored tabs that are documents still on disk, with the stored active one. */
async function restoreEditorSession(): Promise<void> {
  const session = await loadEditorSession();
  if (session === null) return;
  const documents = session.openTabs.filter(isDocumentTab);
  const present = await Promise.all(documents.map((path) => fsService.exists(path).catch(() => false)));
  const kept = documents.filter((_path, idx) => present[idx]);
  if (kept.length === 0) return;
  const active = session.activeFile !== null && kept.includes(session.activeFile) ? session.activeFile : kept[0]!;
  useAppStore.getState().restoreSession(kept, active);
}

/** The API key into the settings record once the credential store answers. */
async function restoreApiKey(): Promise<void> {
  const apiKey = await loadApiKey();
  if (apiKey !== '') useAppStore.getState().updateSettings({ apiKey });
}

export async function startMainWorkspace(): Promise<void> {
  // Nothing on the first screen needs the key, and the credential store can be slow to answer the
  // first time (its keyring started over D-Bus, perhaps a prompt to unlock it): the vault and the
  // note do not wait for it. The sequence ends once both are done.
  const keyRestored = restoreApiKey();
  await startWithoutKey();
  await keyRestored;
}

async function startWithoutKey(): Promise<void> {
  const store = useAppStore.getState();
  store.setLoading(true);
  try {
    // The stored interface language and its texts are asked for at once, beside the settings, so
    // they are in hand when the first view needs them instead of after the settings' reads.
    const languages = Promise.all([readSavedUiLocale(), readDeckLanguage()]);
    const theme = await loadSetting('theme', defaults.theme);
    await applyShellServerUrl('App');

    const personaVertical = isMemoryPersonaVerticalActive();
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
      personaVertical ? 'smart' : loadSetting('memoryMode', defaults.memoryMode),
      personaVertical ? '' : loadSetting('activePrompt', defaults.activePrompt),
      loadSetting('nightWatchEnabled', defaults.nightWatchEnabled),
      loadSetting('nightWatchSchedule', defaults.nightWatchSchedule),
      loadSetting('nightWatchFolders', defaults.nightWatchFolders),
      loadSetting('editorFontSize', defaults.editorFontSize),
      loadSetting('editorLineHeight', defaults.editorLineHeight),
      loadSetting('editorSpellCheck', defaults.editorSpellCheck),
    ]);

    await awaitSettingsDomainMainEntryStartup();
    const ownership = getSettingsDomainHydrationOwnership();
    if (ownership.appearance === 'legacy') applyAppearance(theme);
    if (ownership.typography === 'legacy') store.updateSettings({ editorFontSize, editorLineHeight, editorSpellCheck });

    const [saved, deckState] = await languages;
    const locale = resolveStartLocale(saved, readPageLanguage(), outputLanguage);
    if (!isLanguageOutputHydratedBySettingsHost()) {
      await applyUiLocaleProjection(locale);
      if (deckState !== null) {
        try {
          const boot = deckLanguageBootState(deckState, locale);
          publishDeckLanguageState(boot);
          usePrismStore.getState().applyPrismLanguageState(boot);
        } catch (err) {
          console.error('[App] Deck language state ignored:', err);
        }
      } else {
        // Nothing stored yet: the deck follows the interface language.
        usePrismStore.getState().applyPrismLanguageState({ deckLang: locale, userOverride: false, syncDismissed: false });
      }
    }
    store.updateSettings({
      outputLanguage,
      ...(personaVertical ? {} : { memoryMode, activePrompt }),
      nightWatchEnabled,
      nightWatchSchedule,
      nightWatchFolders,
    });

    const vault = await restoreLastVault();
    if (vault === null) return;
    if (!personaVertical) {
      const text = await readActivePersonaText(vault, activePrompt);
      if (text !== null) store.updateSettings({ systemPrompt: text });
    }
    await restoreEditorSession();
  } catch (err) {
    console.error('[App] Init failed:', err);
  } finally {
    useAppStore.getState().setLoading(false);
  }
}
