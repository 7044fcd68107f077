// The audio and presentation windows' shells. They load on their own, so the main window's page
// carries neither the audio library nor the presentations panel.

import { AudioEngineView, loadAudioWindow } from '../audio';
import { PrismPanel, prismWindowHooks } from '../prism';
import { AudioDetachedShell, PrismDetachedShell } from '../windows';

export function AudioWindow() {
  return (
    <AudioDetachedShell onStarted={loadAudioWindow}>
      <AudioEngineView detached />
    </AudioDetachedShell>
  );
}

export function PrismWindow({ deck }: { deck: string | null }) {
  return (
    <PrismDetachedShell deck={deck} hooks={prismWindowHooks}>
      <PrismPanel detached />
    </PrismDetachedShell>
  );
}
