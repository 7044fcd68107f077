// The common start of a detached window: its vault, appearance, API key, the service's address
// and interface language come from the settings file, the shell and the core, as in the main
// window but without the settings runtime or any per-vault start. A failure of the locale step is logged as a warning and the
// window carries on.

import { applyUiLocaleProjection, readPageLanguage, sanitizeToUiLocale } from '../i18n';
import { applyAppearance } from '../settings';
import { applyShellServerUrl, invoke, loadApiKey, loadSetting, loadVaultPath, settings_file_defaults, tryInvoke, useAppStore } from '../shell';
import { deckLanguageBootState, publishDeckLanguageState, type DeckLanguageState } from './deckLanguage';

export type DetachedTag = 'EditorDetached' | 'AudioDetached' | 'PrismDetached';

/**
 * Keeps the page's appearance on the store's mode, and on the system's dark-colour-scheme
 * preference while the mode is "system". Answers the function that stops following.
 */
export function followAppearance(): () => void {
  const query = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
  const onSystemChange = () => {
    if (useAppStore.getState().theme === 'system') applyAppearance('system');
  };
  query?.addEventListener('change', onSystemChange);
  const stop = useAppStore.subscribe(
    (s) => s.theme,
    (theme) => applyAppearance(theme),
  );
  return () => {
    stop();
    query?.removeEventListener('change', onSystemChange);
  };
}

export async function startDetachedWindow(tag: DetachedTag): Promise<void> {
  const store = useAppStore.getState();
  store.setVaultPath(await loadVaultPath());
  applyAppearance(await loadSetting('theme', settings_file_defaults.theme));
  const apiKey = await loadApiKey();
  if (apiKey !== '') store.updateSettings({ apiKey });
  await applyShellServerUrl(tag);
  try {
    const saved = await invoke('get_ui_locale');
    const tag_or_default = typeof saved === 'string' && saved !== '' ? saved : readPageLanguage() || 'en';
    const locale = sanitizeToUiLocale(tag_or_default);
    await applyUiLocaleProjection(locale);
    console.info(`[${tag}] uiLocale hydrated:`, locale);
  } catch (err) {
    console.warn(`[${tag}] Failed to hydrate uiLocale:`, err);
  }
}

/**
 * The presentation window's start: the common one, then the deck language the core stored,
 * published on the page. Answers that state, or null when it could not be built (logged).
 */
export async function startPrismWindow(): Promise<DeckLanguageState | null> {
  await startDetachedWindow('PrismDetached');
  const stored = await tryInvoke('get_prism_lang_state');
  if (!stored.ok) console.error('[PrismDetached] get_prism_lang_state failed:', stored.error);
  try {
    const state = deckLanguageBootState(stored.ok ? stored.value : null, useAppStore.getState().settings.uiLocale);
    publishDeckLanguageState(state);
    return state;
  } catch (err) {
    console.error('[PrismDetached] Deck language start failed:', err);
    return null;
  }
}
