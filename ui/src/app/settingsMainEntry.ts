// The one road from the application root to the settings runtime's main entry. Until the
// settings runtime lands, this answers exactly as the shipped configuration does: every
// build-time feature switch off, so the root applies the settings file's values itself
// (appearance, typography and persona "legacy", title sync unavailable), the interface and deck
// languages are not hydrated by the runtime, and neither vault-context rebinding nor the
// memory and persona vertical is active.

import type { DeckLanguageState, NativePort } from '../windows';

export type HydrationOwner = 'gateway' | 'legacy' | 'unavailable' | 'discard';

export interface HydrationOwnership {
  readonly appearance: HydrationOwner;
  readonly typography: HydrationOwner;
  readonly titleSync: HydrationOwner;
  readonly memoryPersona: HydrationOwner;
}

export interface SettingsMainEntryPorts {
  readonly platform: 'linux';
  readonly applyAppearancePreference: (mode: string) => void;
  readonly applyTypographyPreferences: (values: Record<string, unknown>) => void;
  readonly applyMemoryPersonaBundle: (bundle: Record<string, unknown>) => void;
  readonly languageOutput: {
    readonly uiLocalePort: NativePort<string>;
    readonly prismStatePort: NativePort<DeckLanguageState>;
    readonly applyUiLocale: (locale: string) => void;
    readonly applyPrismState: (state: DeckLanguageState) => void;
  };
  readonly onDiagnostic: (code: string) => void;
}

export type InstallOutcome = { readonly ok: true } | { readonly ok: false; readonly error: 'gateway-creation-failed' };

const shipped_ownership: HydrationOwnership = {
  appearance: 'legacy',
  typography: 'legacy',
  titleSync: 'unavailable',
  memoryPersona: 'legacy',
};

let installed = false;

/** Installs the main entry once per page; a second call answers the first one's outcome. */
export function installSettingsDomainMainEntry(_ports: SettingsMainEntryPorts): InstallOutcome {
  installed = true;
  return { ok: true };
}

export function awaitSettingsDomainMainEntryStartup(): Promise<void> {
  return Promise.resolve();
}

export function closeSettingsDomainMainEntry(): void {
  installed = false;
}

export function isSettingsDomainMainEntryInstalled(): boolean {
  return installed;
}

export function getSettingsDomainHydrationOwnership(): HydrationOwnership {
  return shipped_ownership;
}

export function isLanguageOutputHydratedBySettingsHost(): boolean {
  return false;
}

export function isSettingsVaultContextRebindActive(): boolean {
  return false;
}

export function isMemoryPersonaVerticalActive(): boolean {
  return false;
}

/** With safe maintenance off (shipped), opens once and answers its result. */
export function openEmbeddingVaultAfterHandoff<T>(_vaultPath: string, open: () => Promise<T>): Promise<T> {
  return open();
}
