// The AI panel's "core" content: the two main engines and the two memory functions.

import { useT } from '../i18n';
import { useAppStore } from '../shell';
import { forgeCrystal } from './forgeCrystal';

export default function CorePanel() {
  const t = useT();
  const setActivePanel = useAppStore((s) => s.setActivePanel);
  const dark = useAppStore((s) => s.resolvedTheme === 'dark');
  const icon = (light: string, darkIcon: string) => (
    <span className="core-panel__icon" aria-hidden="true">
      {dark ? darkIcon : light}
    </span>
  );
  return (
    <section className="core-panel" aria-label={t('core.header_title')}>
      <header className="core-panel__header">
        <button type="button" title={t('core.header_chat_tooltip')} onClick={() => setActivePanel('chat')}>
          {t('core.header_chat')}
        </button>
        <h2>{t('core.header_title')}</h2>
      </header>
      <div className="core-panel__main">
        <button type="button" onClick={() => setActivePanel('prism')}>
          {icon('◇', '◆')}
          {t('core.main_prism')}
        </button>
        <button type="button" onClick={() => setActivePanel('audio')}>
          {icon('♪', '♫')}
          {t('core.main_audio_brief')}
        </button>
      </div>
      <div className="core-panel__functions">
        <button type="button" onClick={() => void forgeCrystal()}>
          {icon('△', '▲')}
          {t('core.fn_forge_crystal')}
        </button>
        <button type="button">
          {icon('○', '●')}
          {t('core.fn_night_watch')}
        </button>
      </div>
    </section>
  );
}
