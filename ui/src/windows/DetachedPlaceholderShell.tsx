// The detached audio and presentation windows: their common start, then their engine's
// placeholder ("AUDIO", "PRISM") until those engines land here.

import { useEffect } from 'react';
import { useT } from '../i18n';
import { tryInvoke } from '../shell';
import { startDetachedWindow } from './detachedStart';

export function AudioDetachedShell() {
  const t = useT();
  useEffect(() => void startDetachedWindow('AudioDetached'), []);
  return <div className="workspace__placeholder">{t('app.audio_loading')}</div>;
}

async function startPrismWindow(): Promise<void> {
  await startDetachedWindow('PrismDetached');
  const state = await tryInvoke('get_prism_lang_state');
  if (!state.ok) console.error('[PrismDetached] get_prism_lang_state failed:', state.error);
}

export function PrismDetachedShell({ deck: _deck }: { deck: string | null }) {
  const t = useT();
  useEffect(() => void startPrismWindow(), []);
  return <div className="workspace__placeholder">{t('app.prism_loading')}</div>;
}
