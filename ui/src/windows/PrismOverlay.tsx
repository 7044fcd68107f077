// The presentation-generation preview over the main window's editor area. Until the
// presentations land it holds only their placeholder and the close button, which clears the
// editor overlay.

import { useT } from '../i18n';
import { useAppStore } from '../shell';

export function PrismOverlay() {
  const t = useT();
  const clearEditorOverlay = useAppStore((s) => s.clearEditorOverlay);
  return (
    <div className="prism-overlay">
      <button type="button" className="prism-overlay__close" aria-label={t('windows.close_preview')} onClick={clearEditorOverlay}>
        {t('windows.close_preview_button')}
      </button>
      <div className="workspace__placeholder">{t('app.prism_loading')}</div>
    </div>
  );
}
