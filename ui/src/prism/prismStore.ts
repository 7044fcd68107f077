// The deck-language part of the Vovov store: the deck language, the user's override and the
// dismissed sync prompt. Changes go through the settings' deck-language writes, whose legacy
// route (the shipped configuration) sets the store and stores the state in the user defaults.

import { create } from 'zustand';
import { resetPrismLanguagePreference, writePrismOutputLanguagePreference, type LanguageWriteResult } from '../settings/domains/languageWrites';
import { invoke } from '../shell/bridge';

export interface PrismLanguageFields {
  readonly deckLang: string;
  readonly userOverride: boolean;
  readonly syncDismissed: boolean;
}

export interface PrismStore extends PrismLanguageFields {
  setDeckLang(language: string): Promise<LanguageWriteResult>;
  resetPrismLanguage(locale: string): Promise<LanguageWriteResult>;
  /** Takes a state read or projected elsewhere (the start, the settings runtime). */
  applyPrismLanguageState(state: PrismLanguageFields): void;
}

const storeState = (state: PrismLanguageFields) => invoke('set_prism_lang_state', { state });

export const usePrismStore = create<PrismStore>()((set, get) => ({
  deckLang: 'en',
  userOverride: false,
  syncDismissed: false,
  setDeckLang: (language) =>
    writePrismOutputLanguagePreference(language, async () => {
      set({ deckLang: language, userOverride: true });
      const { deckLang, userOverride, syncDismissed } = get();
      await storeState({ deckLang, userOverride, syncDismissed });
    }),
  resetPrismLanguage: (locale) =>
    resetPrismLanguagePreference(locale, async () => {
      set({ deckLang: locale, userOverride: false, syncDismissed: false });
      await storeState({ deckLang: locale, userOverride: false, syncDismissed: false });
    }),
  applyPrismLanguageState: ({ deckLang, userOverride, syncDismissed }) => set({ deckLang, userOverride, syncDismissed }),
}));
