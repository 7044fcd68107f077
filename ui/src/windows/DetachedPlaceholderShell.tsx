// The detached audio and presentation windows: their common start, then their engine's
// placeholder ("AUDIO", "PRISM") until those engines land here.

import { useEffect } from 'react';
import { useT } from '../i18n';
import { tryInvoke, useAppStore } from '../shell';
import { deckLanguageBootState, publishDeckLanguageState } from './deckLanguage';
import { followAppearance, startDetachedWindow } from './detachedStart';

export function AudioDetachedShell() {
  const t = useT();
  useEffect(() => followAppearance(), []);
  useEffect(() => void startDetachedWindow('AudioDetached'), []);
  return <div className="workspace__placeholder">{t('app.audio_loading')}</div>;
}

async function startPrismWindow(): Promise<void> {
  await startDetachedWindow('PrismDetached');
  const stored = await tryInvoke('get_prism_lang_state');
  if (!stored.ok) console.error('[PrismDetached] get_prism_lang_state failed:', stored.error);
  try {
    publishDeckLanguageState(deckLanguageBootState(stored.ok ? stored.value : null, useAppStore.getState().settings.uiLocale));
  } catch (err) {
    console.error('[PrismDetached] Deck language start failed:', err);
  }
}

export function PrismDetachedShell({ deck: _deck }: { deck: string | null }) {
  const t = useT();
  useEffect(() => followAppearance(), []);
  useEffect(() => void startPrismWindow(), []);
  return <div className="workspace__placeholder">{t('app.prism_loading')}</div>;
}
