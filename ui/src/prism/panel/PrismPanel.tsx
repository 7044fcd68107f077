// The Vovov area of a window: the home views, the generation preview or the deck editor, as the
// store's `view` says. In the main window it covers the whole window; a deck window shows it
// alone (`detached`).

import { useEffect } from 'react';
import { useT } from '../../i18n';
import { DeckEditor } from '../editor/DeckEditor';
import { usePrismStore } from '../prismStore';
import { PrismHome } from './PrismHome';
import '../prism.css';

/** The generation preview is the generating view's; until it is in place the run can be left. */
function GeneratingStandIn() {
  const t = useT();
  return (
    <div className="prism-generating" role="status">
      <p>{t('prism.prism_panel_loading')}</p>
      <button type="button" className="prism-button" onClick={() => usePrismStore.getState().cancelGenerating()}>
        {t('prism.generating_cancel')}
      </button>
    </div>
  );
}

export function PrismPanel({ detached = false }: { detached?: boolean }) {
  const view = usePrismStore((s) => s.view);
  useEffect(() => void usePrismStore.getState().hydratePrismLang(), []);
  return (
    <div className="prism-panel" data-testid="prism-panel">
      {view === 'editor' ? <DeckEditor detached={detached} /> : view === 'generating' ? <GeneratingStandIn /> : <PrismHome detached={detached} />}
    </div>
  );
}
