// The detached audio and presentation windows: their common start, then their engine's
// placeholder ("AUDIO", "PRISM") until those engines land here.

import { useEffect } from 'react';
import { useT } from '../i18n';
import { followAppearance, startDetachedWindow, startPrismWindow } from './detachedStart';

export function AudioDetachedShell() {
  const t = useT();
  useEffect(() => followAppearance(), []);
  useEffect(() => void startDetachedWindow('AudioDetached'), []);
  return <div className="workspace__placeholder">{t('app.audio_loading')}</div>;
}

export function PrismDetachedShell({ deck: _deck }: { deck: string | null }) {
  const t = useT();
  useEffect(() => followAppearance(), []);
  useEffect(() => void startPrismWindow(), []);
  return <div className="workspace__placeholder">{t('app.prism_loading')}</div>;
}
