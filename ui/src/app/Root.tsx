// What every window renders first: the shell its page address asks for, inside the error
// boundary. Only the main workspace is in the page's first chunk: a detached window loads its
// own shell, which it has the time to do while the shell opens it.

import { lazy, Suspense } from 'react';
import { App } from './App';
import { ErrorBoundary } from './ErrorBoundary';
import './workspace.css';
import type { WindowMode } from './windowMode';

const EditorDetachedShell = lazy(() => import('./EditorDetachedShell').then((m) => ({ default: m.EditorDetachedShell })));
const AudioWindow = lazy(() => import('./DetachedWindows').then((m) => ({ default: m.AudioWindow })));
const PrismWindow = lazy(() => import('./DetachedWindows').then((m) => ({ default: m.PrismWindow })));

function ChosenShell({ mode }: { mode: WindowMode }) {
  switch (mode.kind) {
    case 'editor':
      return <EditorDetachedShell file={mode.file} />;
    case 'audio':
      return <AudioWindow />;
    case 'prism':
      return <PrismWindow deck={mode.deck} />;
    case 'main':
      return <App />;
  }
}

export function Root({ mode }: { mode: WindowMode }) {
  return (
    <ErrorBoundary>
      <Suspense fallback={null}>
        <ChosenShell mode={mode} />
      </Suspense>
    </ErrorBoundary>
  );
}
