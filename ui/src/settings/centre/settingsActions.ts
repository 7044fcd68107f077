// What the settings centre's sections do, apart from drawing: the legacy writes handed to the
// write entry points, the choices of each section, the factory reset and the re-verification.
// Components only turn events into these calls.

import { setUiLocale } from '../../i18n';
import { usePrismStore } from '../../prism';
import { saveApiKey } from '../../shell';
import { default_server_url, default_system_prompt, useAppStore } from '../../shell';
import type { ThemeMode } from '../../shell';
import { applyAppearance } from '../domains/appearance';
import { invoke } from '../../shell';
import { createChain } from '../../shell';
import { runRegisteredEmbeddingIndex } from './embeddingIndexRunner';
import { saveSetting } from '../../shell';
import { writeMainOutputLanguagePreference } from '../domains/languageWrites';
import {
  isMemoryPersonaVerticalActive,
  isSafeMaintenanceAdoptionActive,
  resetMemoryPersona,
  writeAppearanceThemePreference,
  writeEditorTypographyPreference,
  writeMemoryRetrievalMode,
} from '../mainEntry';

export const FONT_SIZES = [14, 15, 16, 17, 18, 20] as const;
export const LINE_HEIGHTS = [1.4, 1.5, 1.6, 1.8] as const;
export const MEMORY_MODES = ['always', 'smart', 'off'] as const;
export type MemoryMode = (typeof MEMORY_MODES)[number];

/** Sets the theme at once and stores it; a failed save puts the earlier theme back and fails. */
export async function persistLegacyThemePreview(mode: ThemeMode): Promise<void> {
  const before = useAppStore.getState().theme;
  applyAppearance(mode);
  try {
    await saveSetting('theme', mode);
  } catch (error) {
    applyAppearance(before);
    throw error;
  }
}

export type TypographyField = 'editorFontSize' | 'editorLineHeight';

/** Sets the field in the record and stores it; a failed save puts the earlier value back and fails. */
export async function persistLegacyTypographyPreview(field: TypographyField, value: number): Promise<void> {
  const store = useAppStore.getState();
  const before = store.settings[field];
  store.updateSettings({ [field]: value });
  try {
    await saveSetting(field, value);
  } catch (error) {
    useAppStore.getState().updateSettings({ [field]: before });
    throw error;
  }
}

// The write entry points refuse a change while an earlier legacy write is still saving, and the
// sections do not ask again: a size picked during the last one's save would silently snap back.
// So the centre hands them one choice at a time, each once the one before it settled.
const choices = createChain();

export function chooseTheme(mode: ThemeMode) {
  return choices(() => writeAppearanceThemePreference(mode, () => persistLegacyThemePreview(mode)));
}

export function chooseTypography(field: TypographyField, menuValue: string) {
  const value = Number(menuValue);
  return choices(() => writeEditorTypographyPreference(field, value, () => persistLegacyTypographyPreview(field, value)));
}

export function chooseOutputLanguage(language: string) {
  return writeMainOutputLanguagePreference(language, async () => {
    useAppStore.getState().updateSettings({ outputLanguage: language });
    await saveSetting('outputLanguage', language);
  });
}

export function chooseUiLocale(locale: string) {
  return setUiLocale(locale);
}

export function chooseDeckLanguage(language: string) {
  return usePrismStore.getState().setDeckLang(language);
}

/** A failed save leaves the new mode in the record for this run. */
export async function chooseMemoryMode(mode: MemoryMode): Promise<void> {
  if (isMemoryPersonaVerticalActive()) {
    // The vault's typed record holds the mode; its controller shows the result in the record.
    const vaultPath = useAppStore.getState().vaultPath;
    if (vaultPath) await writeMemoryRetrievalMode(vaultPath, mode);
    return;
  }
  useAppStore.getState().updateSettings({ memoryMode: mode });
  try {
    await saveSetting('memoryMode', mode);
  } catch (error) {
    console.error('[Settings] Failed to save memory mode:', error);
  }
}

export type FactoryResetResult = { readonly ok: true } | { readonly ok: false; readonly failedStep: 'api-key' | 'settings' };

/**
 * The factory reset, step by step, each awaited. The theme, the vault list, the open vault and
 * the persona files stay. The record's key is cleared only after the credential store deleted
 * it, so a failed deletion never shows "no key" while the old key still signs requests.
 */
export async function runFactoryReset(): Promise<FactoryResetResult> {
  const store = useAppStore.getState();
  const vertical = isMemoryPersonaVerticalActive();
  store.updateSettings({
    serverUrl: default_server_url,
    ...(vertical ? {} : { memoryMode: 'smart', activePrompt: 'The Architect', systemPrompt: default_system_prompt, personaAuthorityState: 'legacy' }),
    nightWatchFolders: [],
    nightWatchSchedule: '04:00',
    nightWatchEnabled: false,
    nightWatchLastRun: '',
    nightWatchLastResult: '',
  });
  await setUiLocale('en');
  await chooseOutputLanguage('auto');
  await usePrismStore.getState().resetPrismLanguage('en');
  try {
    await saveApiKey('');
  } catch (error) {
    console.error('[Settings] Factory reset: the API key could not be deleted:', error);
    return { ok: false, failedStep: 'api-key' };
  }
  useAppStore.getState().updateSettings({ apiKey: '' });
  try {
    if (!vertical) {
      await saveSetting('memoryMode', 'smart');
      await saveSetting('activePrompt', 'The Architect');
    } else {
      const vaultPath = useAppStore.getState().vaultPath;
      if (vaultPath) await resetMemoryPersona(vaultPath);
    }
    await saveSetting('nightWatchEnabled', false);
    await saveSetting('nightWatchFolders', []);
    await saveSetting('nightWatchSchedule', '04:00');
  } catch (error) {
    console.error('[Settings] Factory reset: the settings file could not be saved:', error);
    return { ok: false, failedStep: 'settings' };
  }
  await writeEditorTypographyPreference('editorFontSize', 17, () => persistLegacyTypographyPreview('editorFontSize', 17));
  await writeEditorTypographyPreference('editorLineHeight', 1.5, () => persistLegacyTypographyPreview('editorLineHeight', 1.5));
  await writeEditorTypographyPreference('editorSpellCheck', false, async () => {
    useAppStore.getState().updateSettings({ editorSpellCheck: false });
    await saveSetting('editorSpellCheck', false);
  });
  return { ok: true };
}

/** Clears the size-and-time table, then starts a background run without waiting for it. */
export async function reverifyEmbeddingIndex(): Promise<void> {
  const vaultPath = useAppStore.getState().vaultPath;
  if (!vaultPath) return;
  try {
    await invoke('embedding_clear_stat');
  } catch (error) {
    console.error('[reverify] embedding_clear_stat failed:', error);
  }
  void Promise.resolve()
    .then(() => runRegisteredEmbeddingIndex(vaultPath))
    .catch((error) => console.error('[reverify] embedding run failed:', error));
}

export const reverify_busy_ms = 1500;

/** The button's action: busy until 1.5 s after the call settled, whatever its outcome. */
export async function runReverify(
  setBusy: (busy: boolean) => void,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
): Promise<void> {
  setBusy(true);
  try {
    if (isSafeMaintenanceAdoptionActive()) {
      // Not reachable in this build: adoption needs the maintenance coordinator.
      throw new Error('maintenance coordinator unavailable');
    }
    await reverifyEmbeddingIndex();
  } catch (error) {
    console.error('[reverify] failed:', error);
  }
  await wait(reverify_busy_ms);
  setBusy(false);
}

const product_url = 'https://quorvantis.com';
export const product_web_address = product_url;

export function openProductWebsite(): Promise<void> {
  return invoke('open_external', { url: product_url }).then(() => undefined);
}
