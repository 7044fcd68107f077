// The native ports the application root hands the settings runtime: the interface locale and
// the deck-language state, each read, written and removed through the core's commands.

import { invoke } from '../shell';
import type { DeckLanguageState, NativePort } from './settingsMainEntry';

export const default_deck_language_state: DeckLanguageState = { deckLang: 'en', userOverride: false, syncDismissed: false };

/** Throws on a state the core would store but no reader could use. */
export function validateDeckLanguageState(state: DeckLanguageState): DeckLanguageState {
  if (
    typeof state !== 'object' ||
    state === null ||
    typeof state.deckLang !== 'string' ||
    state.deckLang === '' ||
    typeof state.userOverride !== 'boolean' ||
    typeof state.syncDismissed !== 'boolean'
  ) {
    throw new TypeError('Invalid deck language state.');
  }
  return { deckLang: state.deckLang, userOverride: state.userOverride, syncDismissed: state.syncDismissed };
}

export const ui_locale_port: NativePort<string> = {
  read: async () => (await invoke('get_ui_locale')) ?? null,
  write: async (locale) => void (await invoke('set_ui_locale', { locale })),
  remove: async () => void (await invoke('set_ui_locale', { locale: 'en' })),
};

export const prism_state_port: NativePort<DeckLanguageState> = {
  read: async () => (await invoke('get_prism_lang_state')) ?? null,
  write: async (state) => void (await invoke('set_prism_lang_state', { state: validateDeckLanguageState(state) })),
  remove: async (state) =>
    void (await invoke('set_prism_lang_state', { state: state ?? default_deck_language_state })),
};

/** Until the presentations land, the deck language lives only on the page's global object. */
export function publishDeckLanguageState(state: DeckLanguageState): void {
  const page = globalThis as { __quorvantis_prismBootState?: unknown; __quorvantis_prismLanguageSnapshot?: unknown };
  page.__quorvantis_prismBootState = state;
  page.__quorvantis_prismLanguageSnapshot = { version: 1, state };
}
