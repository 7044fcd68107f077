// The AI panel's "core" content: the two main engines and the two memory functions. Vovov takes
// the whole window (its stand-in says it is coming and leads back); the audio briefs open their
// panel in this slot. Forge Crystal crystallizes the open file and shows how it went; Zidov
// Ovodo opens its proposal inbox here.

import { useEffect } from 'react';
import { useT } from '../i18n';
import { useAppStore } from '../shell';
import { ForgeStatus, forgeActiveFile, NightwatchInbox, openNightwatchInbox, useForgeStatusStore, useNightwatchStore } from '../memory';

function Icon(props: { light: string; dark: string }) {
  const dark = useAppStore((s) => s.resolvedTheme === 'dark');
  return (
    <span className="core-panel__icon" aria-hidden="true">
      {dark ? props.dark : props.light}
    </span>
  );
}

export default function CorePanel() {
  const t = useT();
  const setActivePanel = useAppStore((s) => s.setActivePanel);
  const inboxOpen = useNightwatchStore((s) => s.inboxOpen);
  const forging = useForgeStatusStore((s) => s.state === 'processing');
  // The status bar's click asks for the inbox; the panel opening next shows it.
  useEffect(() => {
    if (useNightwatchStore.getState().consumeOpenInbox()) openNightwatchInbox();
  }, []);
  return (
    <section className="core-panel" aria-label={t('core.header_title')}>
      <header className="core-panel__header">
        <button type="button" title={t('core.header_chat_tooltip')} onClick={() => setActivePanel('chat')}>
          {t('core.header_chat')}
        </button>
        <h2>{t('core.header_title')}</h2>
      </header>
      <div className="core-panel__main">
        <button type="button" className="core-panel__entry" onClick={() => setActivePanel('prism')}>
          <span>
            <Icon light="◇" dark="◆" />
            {t('core.main_prism')}
          </span>
        </button>
        <button type="button" className="core-panel__entry" onClick={() => setActivePanel('audio')}>
          <span>
            <Icon light="♪" dark="♫" />
            {t('core.main_audio_brief')}
          </span>
        </button>
        <button type="button" className="core-panel__entry" onClick={() => setActivePanel('gamma')}>
          <span>
            <Icon light="▱" dark="▰" />
            {t('gamma.core_entry')}
          </span>
        </button>
      </div>
      <div className="core-panel__functions">
        <button type="button" className="core-panel__entry" aria-busy={forging} onClick={() => void forgeActiveFile()}>
          <span>
            <Icon light="△" dark="▲" />
            {t('core.fn_forge_crystal')}
          </span>
        </button>
        <button type="button" className="core-panel__entry" aria-expanded={inboxOpen} onClick={() => openNightwatchInbox()}>
          <span>
            <Icon light="○" dark="●" />
            {t('core.fn_night_watch')}
          </span>
        </button>
      </div>
      <ForgeStatus className="core-panel__status" />
      {inboxOpen && <NightwatchInbox />}
    </section>
  );
}
