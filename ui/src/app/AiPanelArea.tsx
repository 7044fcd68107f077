// The AI panel beside the editor: the chat, the core panel, calibration, the audio brief and
// Gamma, each behind the panel's own switch. Loaded after the first screen (App.tsx).

import { lazy } from 'react';
import { AIPanel } from '../chat';
import { GammaPanel } from '../gamma';
import { useT } from '../i18n';
import { NightwatchStatusBar } from '../memory';
import { useAppStore } from '../shell';

const CorePanel = lazy(() => import('./CorePanel'));
const PanelModeToggle = lazy(() => import('./PanelModeToggle'));
const ChatPanel = lazy(() => import('../chat/panel/ChatPanelDefault'));
const CalibrationPanel = lazy(() => import('../memory/calibration/CalibrationPanel'));
const BriefPanel = lazy(() => import('../audio/brief/BriefPanel'));

/** The working and calibrating panels share their header: the mode toggle and the core panel's door. */
function PanelHeader() {
  const t = useT();
  const navigateTo = useAppStore((s) => s.navigateTo);
  return (
    <header className="ai-panel__header">
      <PanelModeToggle />
      <button type="button" onClick={() => navigateTo('core')}>
        {t('core.header_title')}
      </button>
    </header>
  );
}

function ChatSection() {
  const t = useT();
  const navigateTo = useAppStore((s) => s.navigateTo);
  return (
    <section className="ai-panel" aria-label={t('app.ai_panel')}>
      <PanelHeader />
      <NightwatchStatusBar onOpenInbox={() => navigateTo('core')} />
      <ChatPanel />
    </section>
  );
}

function CalibrationSection() {
  const t = useT();
  return (
    <section className="ai-panel" aria-label={t('app.ai_panel')}>
      <PanelHeader />
      <CalibrationPanel />
    </section>
  );
}

const side_panels = { chat: ChatSection, core: CorePanel, calibration: CalibrationSection, audio: BriefPanel, gamma: GammaPanel };

export default function AiPanel() {
  return <AIPanel panels={side_panels} />;
}
