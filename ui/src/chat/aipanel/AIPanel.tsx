// The workspace's right-hand panel: the chat and the other side panels, chosen by the active
// panel. Each is loaded on first use behind a pulsing "⬡"; the chat, once loaded, stays mounted
// and is only hidden while another panel is shown, so a running turn and a typed draft survive.

import { Suspense, useEffect, useState, type ComponentType } from 'react';
import { useAppStore, type ActivePanel } from '../../shell';
import { PanelShownContext } from './panelShown';
import './aiPanel.css';

export type PanelSlot = 'chat' | 'core' | 'calibration' | 'gamma' | 'audio';

export type PanelSet = { readonly chat: ComponentType } & Partial<Readonly<Record<Exclude<PanelSlot, 'chat'>, ComponentType>>>;

/** The slot shown for the active panel; a panel this build does not have shows the chat. */
export function panelSlotFor(active: ActivePanel, available: ReadonlySet<PanelSlot>): PanelSlot {
  const wanted: PanelSlot = active === 'core' || active === 'calibration' || active === 'gamma' || active === 'audio' ? active : 'chat';
  return available.has(wanted) ? wanted : 'chat';
}

function Loading() {
  return (
    <div className="ai-panel__loading" aria-busy="true">
      ⬡
    </div>
  );
}

export function AIPanel({ panels }: { panels: PanelSet }) {
  const active = useAppStore((s) => s.activePanel);
  const slot = panelSlotFor(active, new Set(Object.keys(panels) as PanelSlot[]));
  const [chatLoaded, setChatLoaded] = useState(slot === 'chat');
  useEffect(() => {
    if (slot === 'chat') setChatLoaded(true);
  }, [slot]);

  const Chat = panels.chat;
  const Other = slot === 'chat' ? null : panels[slot];
  return (
    <>
      {(chatLoaded || slot === 'chat') && (
        <div className="ai-panel__slot" data-panel="chat" hidden={slot !== 'chat'}>
          <PanelShownContext.Provider value={slot === 'chat'}>
            <Suspense fallback={<Loading />}>
              <Chat />
            </Suspense>
          </PanelShownContext.Provider>
        </div>
      )}
      {Other && (
        <div className="ai-panel__slot" data-panel={slot}>
          <Suspense fallback={<Loading />}>
            <Other />
          </Suspense>
        </div>
      )}
    </>
  );
}
