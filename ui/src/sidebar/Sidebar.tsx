// The left sidebar: home (vault header and cards), the file view, the footer, the quick-open
// panel and the library panel, with the context menus and dialogs of the file actions. It
// rebuilds the tree whenever the open vault changes and follows the vault's file changes.

import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { ForgeStatus, forgeActiveFile, registerCaptureTaskPort, registerRecallPorts } from '../memory';
import { keyHint, loadVaultList, normalizeUiPath, saveVaultList, shellFS, useAppStore } from '../shell';
import { loadSortMode, loadTreeExpansionState, persistTreeExpansionState, scanKeepingOpenFolders, watchVaultForTree } from '../filetree';
import { lastPathComponent, renameLibraryEntry, useNavRequestStore } from '../vault';
import { EmbeddingIndexBar, progressPercent } from '../embedding';
import { bucketOfHit, compileSearchPlan, navHitsFor, pageRecall, RetrievalAgent, tagMatches } from '../search';
import { offerRecallHitsToProject } from '../projects';
import { createTaskClient, type FlowOrigin } from '../chat';
import { openAudioEngineTab, openVaultAudioAt } from '../audio';
import { FileTreeView } from './FileTreeView';
import { FlowTasksPanel, ProjectsView, SanctumPanel, SearchPanel, SidebarMemoryCore, VaultLibraryPanel, ZevurOvidView } from './lazyPanels';
import { SidebarHome } from './SidebarHome';
import { ContextMenu, SidebarDialogs, SidebarToast } from './SidebarMenus';
import { useSidebarUiStore, type MenuTargetType } from './sidebarUiStore';
import './sidebar.css';

export const view_slide_ms = 320;

const isWorkstationOpen = () => document.documentElement.hasAttribute('data-facet-workstation-open');

/** Library list, sort mode and the first tree of each newly opened vault; then store folder state. */
function useVaultTree(vaultPath: string | null): void {
  useEffect(() => {
    if (vaultPath === null) return;
    let live = true;
    let unsubscribe: (() => void) | null = null;
    void (async () => {
      try {
        const store = useAppStore.getState();
        store.setVaultList(await loadVaultList());
        store.setSortMode(await loadSortMode());
        if (!live) return;
        store.addVault({ path: vaultPath, name: lastPathComponent(vaultPath) || vaultPath });
        await saveVaultList(useAppStore.getState().vaultList);
        // Folders opened before or while this build ran stay open, and are stored with the rest.
        const tree = await scanKeepingOpenFolders(vaultPath, await loadTreeExpansionState(vaultPath));
        if (!live || tree === null) return;
        useAppStore.getState().setFileTree(tree);
        void persistTreeExpansionState(vaultPath, tree);
        unsubscribe = useAppStore.subscribe(
          (s) => s.fileTree,
          (next) => void persistTreeExpansionState(vaultPath, next),
        );
      } catch (err) {
        console.error('[Sidebar] Failed to load vault tree:', err);
      }
    })();
    const stopWatching = watchVaultForTree(vaultPath);
    return () => {
      live = false;
      unsubscribe?.();
      stopWatching();
    };
  }, [vaultPath]);
}

// The capture runs its tasks through the chat's task client.
function useCaptureTasks(): void {
  useEffect(() => {
    const client = createTaskClient();
    registerCaptureTaskPort({ submit: client.submitTask, poll: (settings, id) => client.pollChatTask(settings, id), result: client.fetchChatResult });
  }, []);
}

// The memory view's recall plans and recalls through the search feature, which builds on memory.
function useRecallPorts(): void {
  useEffect(() => {
    registerRecallPorts({
      compile: (query, options) => RetrievalAgent.compile(query, options),
      rulePlan: (query) => compileSearchPlan(query),
      recall: (request, vaultPath, settings) => pageRecall.recall(request, vaultPath, settings),
      bucketOf: bucketOfHit,
      navHits: navHitsFor,
      tagMatches,
      progressPercent,
      offerToProject: offerRecallHitsToProject,
    });
  }, []);
}

export const open_blackhole_event = 'quorvantis:open-blackhole';

type SidebarView = 'home' | 'files' | 'memory' | 'flow' | 'blackhole';

/** Items opened from the sidebar's views open as editor tabs. */
function openAsTab(path: string): void {
  const store = useAppStore.getState();
  store.openTab(path);
  store.setActiveFile(path);
}

/** Where a Flow run came from: its conversation in the chat, its deck, its audio; a capture shows the Zevur Ovid view. */
function openFlowOrigin(origin: FlowOrigin, showCaptures: () => void, openDeck?: (absolute: string, text: string) => void): void {
  const store = useAppStore.getState();
  const root = (store.vaultPath ?? '').replace(/\/+$/, '');
  if (origin.kind === 'chat') {
    useNavRequestStore.getState().requestOpenSession(`${root}/QUORVANTIS/history/${origin.chatFilename.slice(origin.chatFilename.lastIndexOf('/') + 1)}`);
    store.setActivePanel('chat');
    return;
  }
  const absolute = `${root}/${origin.path}`;
  if (origin.kind === 'deck') {
    void shellFS
      .readFile(absolute)
      .then((text) => openDeck?.(absolute, text))
      .catch((error: unknown) => console.error('[Flow] Failed to open related Vovov deck:', error))
      .finally(() => useAppStore.getState().setActivePanel('prism'));
    return;
  }
  if (origin.kind === 'audio') {
    openAudioEngineTab();
    void openVaultAudioAt(absolute, 0);
    return;
  }
  showCaptures();
}

// The deck opener comes from the application, which holds both the sidebar and the decks panel;
// the decks panel reaches the editor and the editor the sidebar, so the sidebar cannot import it.
export function Sidebar(props: { onOpenFacet?: () => void; openDeck?: (absolute: string, text: string) => void } = {}) {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const searchQuery = useAppStore((s) => s.searchQuery);
  const moveToRequest = useAppStore((s) => s.moveToRequest);
  const menu = useSidebarUiStore((s) => s.menu);
  const [view, setView] = useState<SidebarView>('home');
  const [memoryTab, setMemoryTab] = useState<'crystals' | 'projects'>('crystals');
  const [privatePanel, setPrivatePanel] = useState(false);
  const navTarget = useNavRequestStore((s) => s.target);
  const flowRunToOpen = useNavRequestStore((s) => s.flowRunToOpen);
  const [flowTarget, setFlowTarget] = useState<string | null>(null);
  const settings = useAppStore((s) => s.settings);
  const [leaving, setLeaving] = useState(false);
  const [search, setSearch] = useState<{ query: string | null } | null>(null);
  const [library, setLibrary] = useState(false);
  const [renamingVault, setRenamingVault] = useState(false);
  const root = useRef<HTMLElement>(null);

  // The slide back home ends by showing home, unless another view was opened meanwhile: a card
  // pressed while the previous view was still sliding out must not be undone by it.
  const homeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelGoingHome = () => {
    if (homeTimer.current !== null) clearTimeout(homeTimer.current);
    homeTimer.current = null;
    setLeaving(false);
  };
  const goHome = () => {
    setLeaving(true);
    if (homeTimer.current !== null) clearTimeout(homeTimer.current);
    homeTimer.current = setTimeout(() => {
      homeTimer.current = null;
      setView('home');
      setLeaving(false);
    }, view_slide_ms);
  };
  const showView = (next: SidebarView) => {
    cancelGoingHome();
    setView(next);
  };
  useEffect(() => () => cancelGoingHome(), []);

  useVaultTree(vaultPath);
  useCaptureTasks();
  useRecallPorts();

  useEffect(() => {
    const open = () => showView('blackhole');
    window.addEventListener(open_blackhole_event, open);
    return () => window.removeEventListener(open_blackhole_event, open);
  }, []);

  // Another view asked for the projects: the memory view opens on its project tab.
  useEffect(() => {
    if (navTarget !== 'memory-projects') return;
    setMemoryTab('projects');
    showView('memory');
    useNavRequestStore.getState().clear();
  }, [navTarget]);

  // A run another view points at opens the flow view on it, when it belongs to the open vault.
  useEffect(() => {
    if (flowRunToOpen === null || vaultPath === null || flowRunToOpen.vaultPath !== normalizeUiPath(vaultPath)) return;
    setFlowTarget(flowRunToOpen.runId);
    showView('flow');
    useNavRequestStore.getState().clearFlowRun(flowRunToOpen.runId);
  }, [flowRunToOpen, vaultPath]);

  useEffect(() => {
    if (searchQuery === null) return;
    setSearch({ query: searchQuery });
    useAppStore.getState().setSearchQuery(null);
  }, [searchQuery]);

  useEffect(() => {
    const request = moveToRequest as { path?: unknown; name?: unknown } | null;
    if (!request || typeof request.path !== 'string') return;
    const name = typeof request.name === 'string' ? request.name : lastPathComponent(request.path);
    useSidebarUiStore.getState().openDialog({ kind: 'move', path: request.path, name });
    useAppStore.getState().setMoveToRequest(null);
  }, [moveToRequest]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'p' || event.shiftKey || event.altKey) return;
      event.preventDefault();
      if (!isWorkstationOpen()) setSearch({ query: null });
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    const onMenu = (event: MouseEvent) => {
      if (isWorkstationOpen()) return;
      const target = event.target instanceof Element ? event.target : null;
      const inSidebar = target !== null && root.current?.contains(target);
      const row = target?.closest('[data-ctx-type]');
      const type = row?.getAttribute('data-ctx-type') as MenuTargetType | undefined;
      if (row && inSidebar && ((view === 'files' && (type === 'file' || type === 'folder')) || (view === 'home' && type === 'vault'))) {
        event.preventDefault();
        useSidebarUiStore.getState().openMenu({
          x: event.clientX,
          y: event.clientY,
          type: type!,
          targetPath: row.getAttribute('data-ctx-path') ?? '',
          targetName: row.getAttribute('data-ctx-name') ?? '',
        });
        return;
      }
      if (inSidebar) event.preventDefault();
    };
    document.addEventListener('contextmenu', onMenu);
    return () => document.removeEventListener('contextmenu', onMenu);
  }, [view]);

  const renameVaultDone = (name: string | null) => {
    setRenamingVault(false);
    if (name !== null && vaultPath !== null) void renameLibraryEntry(vaultPath, name);
  };

  return (
    <aside className="sidebar" aria-label={t('sidebar.region_label')} ref={root}>
      <div className="sidebar__views">
        <SidebarHome
          onOpenView={(next) => {
            if (next === 'memory') setMemoryTab('crystals');
            showView(next);
          }}
          onOpenPrivate={() => setPrivatePanel(true)}
          renamingVault={renamingVault}
          onRenameDone={renameVaultDone}
        />
        {view === 'files' && (
          <div className={`sidebar__view${leaving ? ' is-leaving' : ' is-entering'}`} data-testid="files-view">
            <button type="button" className="sidebar__back" onClick={goHome}>
              {t('sidebar.back_home')}
            </button>
            <FileTreeView />
          </div>
        )}
        {view === 'memory' && (
          <div className={`sidebar__view${leaving ? ' is-leaving' : ' is-entering'}`}>
            <SidebarMemoryCore
              key={memoryTab}
              initialTab={memoryTab}
              onBackHome={goHome}
              onOpenPath={openAsTab}
              renderProjects={(onOpenPath) => <ProjectsView onOpenPath={onOpenPath} />}
            />
          </div>
        )}
        {view === 'flow' && (
          <div className={`sidebar__view${leaving ? ' is-leaving' : ' is-entering'}`} data-testid="flow-view">
            <button type="button" className="sidebar__back" onClick={goHome}>
              {t('sidebar.back_home')}
            </button>
            <FlowTasksPanel
              settings={settings}
              vaultPath={vaultPath}
              targetRunId={flowTarget}
              onTargetHandled={() => setFlowTarget(null)}
              onOpenArtifact={openAsTab}
              onOpenOrigin={(origin) => openFlowOrigin(origin, () => showView('blackhole'), props.openDeck)}
            />
          </div>
        )}
        {view === 'blackhole' && (
          <div className={`sidebar__view${leaving ? ' is-leaving' : ' is-entering'}`} data-testid="blackhole-view">
            <button type="button" className="sidebar__back" onClick={goHome}>
              {t('sidebar.back_home')}
            </button>
            <ZevurOvidView />
          </div>
        )}
      </div>
      <EmbeddingIndexBar />
      <footer className="sidebar__footer">
        <button type="button" onClick={() => setSearch({ query: null })} aria-label={t('sidebar.search_button', { keys: keyHint('Mod+P') })}>
          ⌕
        </button>
        <button type="button" onClick={() => setLibrary(true)}>
          {t('sidebar.footer_libraries')}
        </button>
        <button type="button" onClick={() => useAppStore.getState().setSettingsOpen(true)}>
          {t('sidebar.footer_settings')}
        </button>
        <button type="button" onClick={() => void forgeActiveFile()}>
          {t('sidebar.footer_forge')}
        </button>
        <button type="button" onClick={() => window.dispatchEvent(new Event(open_blackhole_event))}>
          {t('sidebar.footer_zevur')}
        </button>
      </footer>
      <ForgeStatus className="sidebar__forge-status" />
      {search !== null && <SearchPanel initialQuery={search.query} onClose={() => setSearch(null)} />}
      {library && <VaultLibraryPanel onClose={() => setLibrary(false)} />}
      {privatePanel && vaultPath !== null && <SanctumPanel vaultPath={vaultPath} onClose={() => setPrivatePanel(false)} />}
      {menu !== null && <ContextMenu menu={menu} onRenameVault={() => setRenamingVault(true)} />}
      <SidebarDialogs />
      <SidebarToast />
    </aside>
  );
}
