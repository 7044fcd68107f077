// Switches the AI panel between the working chat and calibration.

import { useT } from '../i18n';
import { useAppStore } from '../shell';

export default function PanelModeToggle() {
  const t = useT();
  const calibrating = useAppStore((s) => s.activePanel === 'calibration');
  const setActivePanel = useAppStore((s) => s.setActivePanel);
  return (
    <button type="button" className="panel-mode-toggle" aria-pressed={calibrating} onClick={() => setActivePanel(calibrating ? 'chat' : 'calibration')}>
      <span className={calibrating ? '' : 'panel-mode-toggle__active'}>
        {calibrating ? '' : '● '}
        {t('chat.mode_working')}
      </span>
      <span className={calibrating ? 'panel-mode-toggle__active' : ''}>
        {calibrating ? '● ' : ''}
        {t('chat.mode_calibrating')}
      </span>
    </button>
  );
}
