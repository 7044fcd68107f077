// The deck language state in the core's store: the one place the Vovov language fields are
// written, so the store itself never calls the core.

import { invoke } from '../shell';

export interface PrismLanguageState {
  readonly deckLang: string;
  readonly userOverride: boolean;
  readonly syncDismissed: boolean;
}

/** Writes the state; a failure is logged, never thrown. */
export async function persistPrismLangState(state: PrismLanguageState): Promise<void> {
  try {
    await storePrismLangState(state);
  } catch (err) {
    console.error('[Vovov] macOS set_prism_lang_state invoke failed:', err);
  }
}

/** Writes exactly the three language fields; rejects with the core's error. */
export function storePrismLangState(state: PrismLanguageState): Promise<null> {
  return invoke('set_prism_lang_state', { state: { deckLang: state.deckLang, userOverride: state.userOverride, syncDismissed: state.syncDismissed } });
}
