// The tree's life with an open vault: the first build from the stored folder state, the
// rescan after every file action and after watcher bursts, and storing which folders are open.
//
// Rescans are not cancelled by newer ones: the last to finish sets the tree and the manifest,
// and a rescan that finishes after its vault was closed writes nothing.

import {
  announcePathMoved,
  fsService,
  loadSetting,
  saveSetting,
  touchesHeldPath,
  useAppStore,
  whenPageIdle,
  type ManifestEntry,
  type TreeNode,
} from '../shell';
import { vaultEventBus } from '../memory';
import { reindexFile } from '../embedding';
import { loadTreeExpansionState, saveTreeExpansionState } from './expansionState';
import { buildManifestWithTags, walkNumberOf } from './manifest';
import { buildFileTreeWithExpandedPaths } from './scanFileTree';
import { collectExpandedPaths, extensionOfName, isQuorvantisInternalPath, readSortMode, type SortMode } from './treeRules';

export const watcher_quiet_ms = 2000;

export async function buildFileTreeWithExpansionState(vaultPath: string): Promise<TreeNode[]> {
  return buildFileTreeWithExpandedPaths(vaultPath, await loadTreeExpansionState(vaultPath));
}

export function persistTreeExpansionState(vaultPath: string, tree: readonly TreeNode[]): Promise<void> {
  return saveTreeExpansionState(vaultPath, collectExpandedPaths(tree));
}

export interface RescanHooks {
  /** Called before the rebuild; answers a function run on the next frame after the tree is set. */
  readonly keepScroll?: () => () => void;
}

let rescanHooks: RescanHooks = {};

/** The tree view registers how it keeps its scroll offset across a rescan. */
export function setRescanHooks(hooks: RescanHooks): void {
  rescanHooks = hooks;
}

function nextFrame(run: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => run());
  else setTimeout(run, 0);
}

// A folder the user opens or closes while a scan reads the disk must not be undone by that
// scan's result: the scan is run again with the folders as they are now, a few times at most.
const scan_passes = 3;

const expandedKey = (tree: readonly TreeNode[]) => collectExpandedPaths(tree).sort().join('\n');

/**
 * The vault's tree with the folders open in the store, and `alsoOpen`, open; null when another
 * vault was opened meanwhile.
 */
export async function scanKeepingOpenFolders(vaultPath: string, alsoOpen: readonly string[] = []): Promise<TreeNode[] | null> {
  let tree: TreeNode[] = [];
  for (let pass = 0; pass < scan_passes; pass++) {
    const asked = useAppStore.getState().fileTree;
    tree = await buildFileTreeWithExpandedPaths(vaultPath, [...new Set([...alsoOpen, ...collectExpandedPaths(asked)])]);
    if (useAppStore.getState().vaultPath !== vaultPath) return null;
    if (expandedKey(useAppStore.getState().fileTree) === expandedKey(asked)) break;
  }
  return tree;
}

let published: { vaultPath: string | null; walk: number } = { vaultPath: null, walk: 0 };

/**
 * Puts `manifest` into the store if `vaultPath` is still open and no manifest of a later walk of
 * it is there already: the tags of an early walk, read slowly behind the page's work, must not
 * replace the entries of a rescan that finished meanwhile. Answers whether it was put in.
 */
export function publishManifest(vaultPath: string, manifest: readonly ManifestEntry[]): boolean {
  const app = useAppStore.getState();
  if (app.vaultPath !== vaultPath) return false;
  const walk = walkNumberOf(manifest);
  const same = published.vaultPath === vaultPath && app.fileManifestVault === vaultPath;
  if (walk !== undefined && same && walk < published.walk) return false;
  published = { vaultPath, walk: walk ?? (same ? published.walk : 0) };
  app.setFileManifest(manifest);
  return true;
}

/** Rebuilds the tree with its open folders, then the manifest in the background. */
export async function rescanFileTree(): Promise<void> {
  const vaultPath = useAppStore.getState().vaultPath;
  if (vaultPath === null) return;
  const restoreScroll = rescanHooks.keepScroll?.();
  const tree = await scanKeepingOpenFolders(vaultPath);
  if (tree === null) return;
  useAppStore.getState().setFileTree(tree);
  if (restoreScroll) nextFrame(restoreScroll);
  void buildManifestWithTags(vaultPath, { beforeRead: whenPageIdle })
    .then((manifest) => void publishManifest(vaultPath, manifest))
    .catch((err) => console.error('[Manifest] Failed to read', vaultPath, err));
}

/**
 * Follows the vault event bus for the open vault: every event restarts the quiet timer, and
 * when the vault has been quiet for 2,000 ms one rescan runs and each collected path whose
 * extension the store accepts is re-indexed (full-text index, then embeddings). Answers the
 * function that ends it.
 */
export function watchVaultForTree(vaultPath: string): () => void {
  const collected = new Set<string>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  const fire = () => {
    timer = null;
    if (useAppStore.getState().vaultPath !== vaultPath) return;
    console.info('[FSWatch] Debounced rescan firing');
    const paths = [...collected];
    collected.clear();
    void rescanFileTree();
    for (const filePath of paths) reindexFile(filePath).catch(() => undefined);
  };
  const unsubscribe = vaultEventBus.subscribe({
    id: `filetree:${vaultPath}`,
    match: (path) => !isQuorvantisInternalPath(path),
    onEvent: (paths) => {
      const accepted = new Set(useAppStore.getState().extensionWhitelist.map((ext) => ext.toLowerCase()));
      for (const path of paths) {
        const name = path.slice(path.replace(/\\/g, '/').lastIndexOf('/') + 1);
        if (accepted.has(extensionOfName(name))) collected.add(path);
      }
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(fire, watcher_quiet_ms);
    },
  });
  return () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    unsubscribe();
  };
}

/**
 * Whether a rename the watcher saw whole moves the tabs along. A file moved into a hidden folder
 * (a trash) is gone for the tabs, not moved. And some programs save by renaming the original to
 * a backup and writing it anew: a source path that exists again keeps its tab.
 */
export function followsWatcherMove(vaultPath: string | null, to: string, sourceExists: boolean): boolean {
  const below = vaultPath !== null && to.startsWith(`${vaultPath}/`) ? to.slice(vaultPath.length) : to;
  return !sourceExists && !/\/\./.test(below);
}

/**
 * Tabs and the open document follow a rename the watcher saw whole: a note renamed or moved in
 * another window or another program keeps its tab. Follows whichever vault the event bus watches;
 * answers the function that ends it.
 */
export function followWatcherMoves(): () => void {
  return vaultEventBus.subscribe({
    id: 'tabs:watcher-moves',
    match: (path) => !isQuorvantisInternalPath(path),
    onEvent: () => {},
    onMove: (from, to) => {
      // Another program moving hundreds of files (a project's members, a photo import) would
      // otherwise cost a bridge call each, queued before the window's own work, to learn what
      // could change nothing here.
      if (!touchesHeldPath(from, to)) return;
      void fsService
        .exists(from)
        .catch(() => false)
        .then((exists) => {
          const store = useAppStore.getState();
          if (followsWatcherMove(store.vaultPath, to, exists)) announcePathMoved(from, to);
        });
    },
  });
}

export async function loadSortMode(): Promise<SortMode> {
  return readSortMode(await loadSetting('sortMode', 'name-asc'));
}

export function saveSortMode(mode: SortMode): Promise<void> {
  return saveSetting('sortMode', mode).catch((err) => console.warn('[Sidebar] sort mode save failed:', err));
}
