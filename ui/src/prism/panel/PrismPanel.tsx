// The Vovov area of a window: the home views, the generation preview or the deck editor, as the
// store's `view` says. In the main window it covers the whole window; a deck window shows it
// alone (`detached`). The generating view is loaded only when a generation is shown.

import { lazy, Suspense, useEffect } from 'react';
import { useAppStore } from '../../shell';
import { DeckEditor } from '../editor/DeckEditor';
import { DeckReadyNotice } from '../generate/DeckReadyNotice';
import { resumePendingGeneration } from '../generate/pendingGeneration';
import { usePrismStore } from '../prismStore';
import { PrismHome } from './PrismHome';
import { PrismLoading } from './PrismLoading';

const GeneratePreview = lazy(() => import('../generate/GeneratePreview'));

export function PrismPanel({ detached = false }: { detached?: boolean }) {
  const view = usePrismStore((s) => s.view);
  useEffect(() => void usePrismStore.getState().hydratePrismLang(), []);
  useEffect(() => {
    // A generation that was running when the window went away is shown again and followed.
    if (!detached) resumePendingGeneration(useAppStore.getState().vaultPath);
  }, [detached]);
  return (
    <div className="prism-panel" data-testid="prism-panel">
      {view === 'editor' ? (
        <DeckEditor detached={detached} />
      ) : view === 'generating' ? (
        <Suspense fallback={<PrismLoading />}>
          <GeneratePreview />
        </Suspense>
      ) : (
        <PrismHome detached={detached} />
      )}
      <DeckReadyNotice />
    </div>
  );
}
