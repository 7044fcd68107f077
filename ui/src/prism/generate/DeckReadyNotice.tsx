// The notice that offers a deck generated while the user edited another one: opening it is the
// user's choice, so the open deck and its edits stay as they are.

import { useT } from '../../i18n';
import { Toast } from '../../shell';
import { saveNow } from '../editor/deckSave';
import { usePrismStore } from '../prismStore';
import { loadAssembledDeck, useDeckReadyNotice } from './wizardRun';

export function DeckReadyNotice() {
  const t = useT();
  const { path, title } = useDeckReadyNotice();
  if (!path) return null;
  const dismiss = () => useDeckReadyNotice.setState({ path: null, title: '' });
  return (
    <Toast>
      <div className="toast prism-deck-ready" role="status" data-testid="prism-deck-ready">
        <span>
          {t('prism.generating_deck_ready')}
          {title ? `: ${title}` : ''}
        </span>
        <button
          type="button"
          className="prism-button prism-button--primary"
          onClick={() => {
            dismiss();
            // Edits made since the deck arrived are written before the editor switches decks.
            void saveNow()
              .catch(() => undefined)
              .then(() => loadAssembledDeck(path))
              .then(() => usePrismStore.setState({ view: 'editor' }));
          }}
        >
          {t('prism.generating_deck_ready_open')}
        </button>
        <button type="button" className="prism-button prism-button--quiet" onClick={dismiss}>
          {t('prism.generating_deck_ready_dismiss')}
        </button>
      </div>
    </Toast>
  );
}
