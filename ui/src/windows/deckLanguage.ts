// The deck language of the presentations and the interface locale as native ports (read,
// write, remove through the core's commands), which the main window hands the settings
// runtime, and the deck-language boot state every window publishes on the page for the
// presentations to start from.

import { invoke } from '../shell';

export interface DeckLanguageState {
  readonly deckLang: string;
  readonly userOverride: boolean;
  readonly syncDismissed: boolean;
}

/** A value kept in a native store: read (null when none), write, remove. */
export interface NativePort<T> {
  read(): Promise<T | null>;
  write(value: T): Promise<void>;
  remove(value?: T): Promise<void>;
}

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
  remove: async (state) => void (await invoke('set_prism_lang_state', { state: state ?? default_deck_language_state })),
};

/** Until the presentations land, the deck language lives only on the page's global object. */
export function publishDeckLanguageState(state: DeckLanguageState): void {
  const page = globalThis as { __quorvantis_prismBootState?: unknown; __quorvantis_prismLanguageSnapshot?: unknown };
  page.__quorvantis_prismBootState = state;
  page.__quorvantis_prismLanguageSnapshot = { version: 1, state };
}

/**
 * The start state of a presentation window from the stored one (missing fields from the
 * interface locale and false). Throws "Invalid Vovov language boot snapshot." when the result
 * is not a usable state.
 */
export function deckLanguageBootState(stored: unknown, uiLocale: string): DeckLanguageState {
  const record = typeof stored === 'object' && stored !== null ? (stored as Record<string, unknown>) : {};
  const state = {
    deckLang: typeof record.deckLang === 'string' && record.deckLang !== '' ? record.deckLang : uiLocale,
    userOverride: record.userOverride ?? false,
    syncDismissed: record.syncDismissed ?? false,
  } as DeckLanguageState;
  try {
    return validateDeckLanguageState(state);
  } catch {
    throw new TypeError('Invalid Vovov language boot snapshot.');
  }
}
