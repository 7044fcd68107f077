// The detached audio and presentation windows. Each starts itself and then shows the engine it
// is handed: the audio window its engine (after the vault's audio history has loaded), the
// presentation window the Vovov panel.
//
// The Vovov and audio features import this one (their windows, splitters), so their views and
// operations reach the shells from the application root instead of being imported here.

import { useEffect, useState, type ReactNode } from 'react';
import { useT } from '../i18n';
import { useAppStore } from '../shell';
import type { DeckLanguageState } from './deckLanguage';
import { followAppearance, startDetachedWindow, startPrismWindow } from './detachedStart';

/** The audio window: "AUDIO" until the window has started, then the engine it is handed. */
export function AudioDetachedShell({ children, onStarted }: { children: ReactNode; onStarted?: () => Promise<void> }) {
  const t = useT();
  const [started, setStarted] = useState(false);
  useEffect(() => followAppearance(), []);
  useEffect(() => {
    let live = true;
    void (async () => {
      await startDetachedWindow('AudioDetached');
      await onStarted?.().catch((error: unknown) => console.error('[AudioDetached] the audio history could not be loaded:', error));
      if (live) setStarted(true);
    })();
    return () => {
      live = false;
    };
  }, [onStarted]);
  if (!started) return <div className="workspace__placeholder">{t('app.audio_loading')}</div>;
  return <div className="audio-window">{children}</div>;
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
