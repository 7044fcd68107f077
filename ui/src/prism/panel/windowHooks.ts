// What a deck window's start asks of the Vovov feature: the deck-language state copied into the
// store, and the deck of the page address opened.

import { usePrismStore } from '../prismStore';
import { openDeckFromCard } from './deckLibrary';

export const prismWindowHooks = {
  applyLanguage: (state: { deckLang: string; userOverride: boolean; syncDismissed: boolean }) => usePrismStore.getState().applyPrismLanguageState(state),
  openDeck: (path: string, vaultPath: string | null) => openDeckFromCard(path, vaultPath),
};
