// Page start: connect to the shell, install the catalog's hooks, and in the main workspace only
// install the settings runtime's main entry (closed again when the page goes away) and run the
// start sequence. Detached windows start themselves from their shells.

import { applyUiLocaleProjection, installI18nPageHooks, sanitizeToUiLocale } from '../i18n';
import { usePrismStore } from '../prism';
import { connectShell, useAppStore } from '../shell';
import { prism_state_port, publishDeckLanguageState, ui_locale_port } from '../windows';
import { startMainWorkspace } from './mainStart';
import { applyAppearance, closeSettingsDomainMainEntry, installSettingsDomainMainEntry } from '../settings';
import { readWindowMode, type WindowMode } from './windowMode';

function installMainEntry(): void {
  const outcome = installSettingsDomainMainEntry({
    platform: 'linux',
    applyAppearancePreference: ({ mode }) => {
      if (mode === 'dark' || mode === 'light' || mode === 'system') applyAppearance(mode);
    },
    applyTypographyPreferences: (values) => useAppStore.getState().updateSettings(values),
    applyMemoryPersonaBundle: (bundle) => useAppStore.getState().updateSettings(bundle),
    languageOutput: {
      uiLocalePort: ui_locale_port,
      prismStatePort: prism_state_port,
      applyUiLocale: ({ locale }) => void applyUiLocaleProjection(sanitizeToUiLocale(locale)),
      applyPrismState: (state) => {
        publishDeckLanguageState(state);
        usePrismStore.getState().applyPrismLanguageState(state);
      },
    },
    onDiagnostic: () => console.warn('[Settings] Domain main entry unavailable.'),
  });
  if (!outcome.ok) console.warn('[Settings] Domain main entry creation failed open.');
  const close = () => void closeSettingsDomainMainEntry();
  window.addEventListener('pagehide', close);
  window.addEventListener('beforeunload', close);
}

export function startPage(search: string): WindowMode {
  connectShell();
  installI18nPageHooks();
  const mode = readWindowMode(search);
  if (mode.kind === 'main') {
    installMainEntry();
    void startMainWorkspace();
  }
  return mode;
}
