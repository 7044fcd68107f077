// The main workspace's page-wide effects, started when the workspace mounts and stopped when it
// unmounts: the per-vault start and the event bus follow the store's vault, the editor session
// follows the tabs, the appearance follows the chosen mode (and the system's for "system"), the
// speech-model service runs for the settings centre and the recorder,
// the page's own context menu is suppressed outside editable text, Ctrl+\ toggles the
// sidebar, the tabs follow renames the watcher saw, and the embedding client takes the
// settings' re-verification, and the foundry's manifest and policy are pulled every 15 minutes
// and at each vault change.

import { startLocalModelService } from '../audio';
import { startEmbeddingClient, startFoundryWorkers } from '../embedding';
import { followWatcherMoves } from '../filetree';
import { vaultEventBus } from '../memory';
import { saveEditorSession, useAppStore } from '../shell';
import { followAppearance } from '../windows';
import { sessionToSave } from './editorSessionRules';
import { runPerVaultStart, stillTheSame } from './perVaultRun';

function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

function followVault(isAlive: () => boolean): () => void {
  return useAppStore.subscribe(
    (s) => s.vaultPath,
    (vaultPath) => {
      vaultEventBus.setVault(vaultPath);
      void runPerVaultStart(vaultPath, stillTheSame(vaultPath, isAlive));
    },
    { fireImmediately: true },
  );
}

function followTabs(): () => void {
  return useAppStore.subscribe(
    (s) => [s.openTabs, s.activeFile] as const,
    ([openTabs, activeFile]) => {
      const session = sessionToSave(openTabs, activeFile);
      saveEditorSession(session.openTabs, session.activeFile).catch((err) => console.error('[App] Failed to save the editor session:', err));
    },
    { equalityFn: (a, b) => a[0] === b[0] && a[1] === b[1] },
  );
}

function followKeysAndMenu(): () => void {
  const onContextMenu = (event: MouseEvent) => {
    if (!isEditableTarget(event.target)) event.preventDefault();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key === '\\') {
      event.preventDefault();
      useAppStore.getState().toggleSidebar();
    }
  };
  window.addEventListener('contextmenu', onContextMenu);
  window.addEventListener('keydown', onKeyDown);
  return () => {
    window.removeEventListener('contextmenu', onContextMenu);
    window.removeEventListener('keydown', onKeyDown);
  };
}

/** Starts every effect; answers the function that stops them all. */
export function startWorkspaceEffects(): () => void {
  let alive = true;
  const store = useAppStore.getState();
  if (store.activePanel === 'core') store.setActivePanel('chat');
  // The embedding passes the settings start are registered before the first vault starts its own.
  const stops = [
    startEmbeddingClient(),
    followVault(() => alive),
    followTabs(),
    followWatcherMoves(),
    followAppearance(),
    followKeysAndMenu(),
    startLocalModelService(),
    startFoundryWorkers((listener) => useAppStore.subscribe((s) => s.vaultPath, listener, { fireImmediately: true })),
  ];
  return () => {
    alive = false;
    stops.forEach((stop) => stop());
    vaultEventBus.setVault(null);
  };
}
