// The Vovov area of a window: the home views, the generation preview or the deck editor, as the
// store's `view` says. In the main window it covers the whole window; a deck window shows it
// alone (`detached`). The generating view is loaded only when a generation is shown.

import { lazy, Suspense, useEffect } from 'react';
import { useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { DeckEditor } from '../editor/DeckEditor';
import { DeckReadyNotice } from '../generate/DeckReadyNotice';
import { resumePendingGeneration } from '../generate/pendingGeneration';
import { usePrismStore } from '../prismStore';
import { PrismHome } from './PrismHome';
import '../prism.css';

const GeneratePreview = lazy(() => import('../generate/GeneratePreview'));

function Loading() {
  const t = useT();
  return (
    <div className="prism-generating" role="status">
      <p>{t('prism.prism_panel_loading')}</p>
    </div>
  );
}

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
        <Suspense fallback={<Loading />}>
          <GeneratePreview />
        </Suspense>
      ) : (
        <PrismHome detached={detached} />
      )}
      <DeckReadyNotice />
    </div>
  );
}
