// What every window renders first: the shell its page address asks for, inside the error
// boundary.

import { PrismPanel, prismWindowHooks } from '../prism';
import { AudioDetachedShell, PrismDetachedShell } from '../windows';
import { AudioEngineView, loadAudioWindow } from '../audio';
import { EditorDetachedShell } from './EditorDetachedShell';
import { App } from './App';
import { ErrorBoundary } from './ErrorBoundary';
import './workspace.css';
import type { WindowMode } from './windowMode';

function ChosenShell({ mode }: { mode: WindowMode }) {
  switch (mode.kind) {
    case 'editor':
      return <EditorDetachedShell file={mode.file} />;
    case 'audio':
      return (
        <AudioDetachedShell onStarted={loadAudioWindow}>
          <AudioEngineView detached />
        </AudioDetachedShell>
      );
    case 'prism':
      return (
        <PrismDetachedShell deck={mode.deck} hooks={prismWindowHooks}>
          <PrismPanel detached />
        </PrismDetachedShell>
      );
    case 'main':
      return <App />;
  }
}

export function Root({ mode }: { mode: WindowMode }) {
  return (
    <ErrorBoundary>
      <ChosenShell mode={mode} />
    </ErrorBoundary>
  );
}
