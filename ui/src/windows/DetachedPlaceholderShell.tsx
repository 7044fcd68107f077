// The detached audio and presentation windows. The audio window shows its engine's placeholder
// ("AUDIO") until that engine lands here; the presentation window starts itself and then shows
// the Vovov panel it is handed.
//
// The Vovov feature imports this one (deck windows, splitters), so the panel and the deck
// operations reach the shell from the application root instead of being imported here.

import { useEffect, useState, type ReactNode } from 'react';
import { useT } from '../i18n';
import { useAppStore } from '../shell';
import type { DeckLanguageState } from './deckLanguage';
import { followAppearance, startDetachedWindow, startPrismWindow } from './detachedStart';

export function AudioDetachedShell() {
  const t = useT();
  useEffect(() => followAppearance(), []);
  useEffect(() => void startDetachedWindow('AudioDetached'), []);
  return <div className="workspace__placeholder">{t('app.audio_loading')}</div>;
}

/** What the presentation window's start needs of the Vovov feature. */
export interface PrismWindowHooks {
  /** Copies the deck-language boot state into the Vovov store. */
  applyLanguage(state: DeckLanguageState): void;
  /** Reads and opens the deck; false when it cannot be read (the window then shows the home). */
  openDeck(path: string, vaultPath: string | null): Promise<boolean>;
}

export function PrismDetachedShell({ deck, hooks, children }: { deck: string | null; hooks: PrismWindowHooks; children: ReactNode }) {
  const t = useT();
  const [started, setStarted] = useState(false);
  useEffect(() => followAppearance(), []);
  useEffect(() => {
    let live = true;
    void (async () => {
      const language = await startPrismWindow();
      if (language) hooks.applyLanguage(language);
      if (deck) {
        const opened = await hooks.openDeck(deck, useAppStore.getState().vaultPath).catch(() => false);
        if (!opened) console.error('[PrismDetached] the deck could not be opened:', deck);
      }
      if (live) setStarted(true);
    })();
    return () => {
      live = false;
    };
  }, [deck, hooks]);
  if (!started) return <div className="workspace__placeholder">{t('app.prism_loading')}</div>;
  return <div className="prism-window">{children}</div>;
}
