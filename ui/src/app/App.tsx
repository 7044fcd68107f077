// The main workspace: the vault selector while no vault is open, the presentations panel when
// it has the whole window, otherwise the sidebar, the editor area and the AI panel with their
// splitters. Layout only: the effects live in workspaceEffects.ts, the widths in
// workspaceLayoutStore.ts.

import { lazy, Suspense, useEffect, type CSSProperties } from 'react';
import { LocaleSwitcher, useT } from '../i18n';
import {
  afterFirstScreen,
  isDocumentTab,
  keyHint,
  markFirstScreenShown,
  ToastDock,
  useAppStore,
  useCorePing,
  useFirstScreenShown,
  type CorePing,
} from '../shell';
import { Editor } from '../editor';
import { Sidebar } from '../sidebar';
import { UpdateToast, useUpdater } from '../updater';
import { AddToProjectSheet } from '../projects';
import { PrismPanel, usePrismStore } from '../prism';
import { VaultSelector } from '../vault';
import { FacetWorkstationOverlay, requestFacetShellRuntime } from '../facet';
import { PrismOverlay, ResizeHandle } from '../windows';
import { startWorkspaceEffects } from './workspaceEffects';
import { ai_panel_width, sidebar_width, useWorkspaceLayoutStore } from './workspaceLayoutStore';

const openDeckFromFlow = (absolute: string, text: string) => usePrismStore.getState().openDeck(absolute, text);

const SettingsPanel = lazy(() => import('../settings/centre/SettingsPanel'));
// The AI panel comes after the sidebar and the note: its chat, memory and audio views are most of
// the page's code, and the first screen does not wait for them.
const AiPanel = lazy(() => import('./AiPanelArea'));

// Should the note never report itself on screen (a read that hangs), the panels still come.
const first_screen_limit_ms = 3000;

/** The settings centre over whatever the window shows, while the store's flag is on. */
function SettingsOverlay() {
  const open = useAppStore((s) => s.isSettingsOpen);
  if (!open) return null;
  return (
    <Suspense fallback={null}>
      <SettingsPanel />
    </Suspense>
  );
}

const panel_transition = 'width 0.28s cubic-bezier(0.25, 0.1, 0.25, 1)';

function CorePingLine({ ping }: { ping: CorePing }) {
  const t = useT();
  const text =
    ping.state === 'ok' ? t('sidebar.core_status') : ping.state === 'failed' ? t('sidebar.core_status_unreachable') : t('sidebar.core_status_checking');
  return (
    <p className={`core-ping core-ping--${ping.state}`} data-testid="core-ping" data-token={ping.state === 'ok' ? ping.token : undefined} role="status">
      {text}
    </p>
  );
}

function NoVaultScreen() {
  const t = useT();
  const ping = useCorePing();
  return (
    <div className="app">
      <header className="app__bar">
        <span className="app__brand">{t('common.app_name')}</span>
        <LocaleSwitcher />
      </header>
      <main className="app__main">
        <VaultSelector />
      </main>
      <footer className="app__footer">
        <span className="app__tagline">{t('common.app_tagline')}</span>
        <CorePingLine ping={ping} />
      </footer>
    </div>
  );
}

/** The whole window given to Vovov: its panel, with the toasts and the settings centre over it. */
function VovovView() {
  return (
    <div className="workspace workspace--prism">
      <PrismPanel />
      <UpdateToast />
      <SettingsOverlay />
    </div>
  );
}

function EditorArea() {
  const overlay = useAppStore((s) => s.editorOverlay.type);
  if (overlay === 'prism_generate' || overlay === 'prism_refine') return <PrismOverlay />;
  return <Editor />;
}

// Previews and commits both set the width: a committed width lives as long as the page.
function WorkspaceSplitter(props: {
  side: 'left' | 'right';
  width: number;
  range: { readonly min: number; readonly max: number };
  setWidth: (width: number) => void;
}) {
  const setResizing = useWorkspaceLayoutStore((s) => s.setResizing);
  return (
    <ResizeHandle
      side={props.side}
      currentWidth={props.width}
      minWidth={props.range.min}
      maxWidth={props.range.max}
      onResizePreview={props.setWidth}
      onResizeCommit={props.setWidth}
      onResizeStart={() => setResizing(true)}
      onResizeEnd={() => setResizing(false)}
    />
  );
}

function Workspace() {
  const t = useT();
  const isSidebarOpen = useAppStore((s) => s.isSidebarOpen);
  const isAIPanelOpen = useAppStore((s) => s.isAIPanelOpen);
  // The panel's place is kept from the start; its code comes once the note is on screen.
  const firstScreenShown = useFirstScreenShown();
  const setSidebarOpen = useAppStore((s) => s.setSidebarOpen);
  const { sidebarWidth, aiPanelWidth, isResizing, setSidebarWidth, setAiPanelWidth } = useWorkspaceLayoutStore();
  const transition = isResizing ? 'none' : panel_transition;
  const openSidebar = t('app.open_sidebar', { keys: keyHint('Mod+\\') });
  const style = {
    '--workspace-sidebar-width': `${sidebarWidth}px`,
    '--workspace-ai-panel-width': `${aiPanelWidth}px`,
  } as CSSProperties;

  return (
    <div className="workspace" style={style} data-quorvantis-workspace>
      <div className="workspace__sidebar" style={{ width: isSidebarOpen ? sidebarWidth : 0, transition }}>
        {isSidebarOpen && <Sidebar openDeck={openDeckFromFlow} />}
      </div>
      {isSidebarOpen ? (
        <WorkspaceSplitter side="left" width={sidebarWidth} range={sidebar_width} setWidth={setSidebarWidth} />
      ) : (
        // A rail of its own, so the button sits beside the tabs and the editor's header, never over them.
        <div className="workspace__rail">
          <button type="button" className="workspace__open-sidebar" title={openSidebar} aria-label={openSidebar} onClick={() => setSidebarOpen(true)}>
            ☰
          </button>
        </div>
      )}
      <main className="workspace__editor">
        <EditorArea />
        {/* Toasts while the chat is not on screen: under the editor, over none of its controls. */}
        <ToastDock rank={0} />
      </main>
      {isAIPanelOpen && <WorkspaceSplitter side="right" width={aiPanelWidth} range={ai_panel_width} setWidth={setAiPanelWidth} />}
      <div className="workspace__ai-panel" style={{ width: isAIPanelOpen ? aiPanelWidth : 0, transition }}>
        {isAIPanelOpen && firstScreenShown && (
          <Suspense fallback={null}>
            <AiPanel />
          </Suspense>
        )}
      </div>
      <UpdateToast />
      <AddToProjectSheet />
    </div>
  );
}

export function App() {
  const t = useT();
  const isLoading = useAppStore((s) => s.isLoading);
  const vaultPath = useAppStore((s) => s.vaultPath);
  const activePanel = useAppStore((s) => s.activePanel);
  const serverUrl = useAppStore((s) => s.settings.serverUrl);
  const apiKey = useAppStore((s) => s.settings.apiKey);
  const activeFile = useAppStore((s) => s.activeFile);
  useUpdater();
  useEffect(() => startWorkspaceEffects(), []);
  // The editor reports a note on screen itself; a window that shows none is done once loaded.
  useEffect(() => {
    if (isLoading) return;
    if (vaultPath === null || activeFile === null || !isDocumentTab(activeFile) || activePanel === 'prism') markFirstScreenShown();
    const limit = setTimeout(markFirstScreenShown, first_screen_limit_ms);
    return () => clearTimeout(limit);
  }, [isLoading, vaultPath, activeFile, activePanel]);
  // One media runtime per open vault and remote settings; none without a vault. It starts after
  // the first screen, in the order the requests were made.
  useEffect(
    () => afterFirstScreen(() => requestFacetShellRuntime(vaultPath === null ? null : { vaultPath, shell: 'desktop', settings: { serverUrl, apiKey } })),
    [vaultPath, serverUrl, apiKey],
  );
  useEffect(() => () => requestFacetShellRuntime(null), []);

  if (isLoading) return <p className="app__loading">{t('common.loading')}</p>;
  if (vaultPath === null) {
    return (
      <>
        <NoVaultScreen />
        <UpdateToast />
        <SettingsOverlay />
      </>
    );
  }
  if (activePanel === 'prism') return <VovovView />;
  return (
    <>
      <Workspace />
      <FacetWorkstationOverlay />
      <SettingsOverlay />
    </>
  );
}
