// Stand-in for the sidebar column until it lands: an empty column with the Settings button,
// which opens the settings centre.

import { useT } from '../i18n/useT';
import { useAppStore } from '../shell/appStore';

export function Sidebar() {
  const t = useT();
  const setSettingsOpen = useAppStore((s) => s.setSettingsOpen);
  return (
    <aside className="sidebar" aria-label="sidebar">
      <button type="button" className="sidebar__settings" onClick={() => setSettingsOpen(true)}>
        {t('settings_center.settings')}
      </button>
    </aside>
  );
}
