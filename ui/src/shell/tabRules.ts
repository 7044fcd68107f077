// The rules of tabs and their histories, as pure functions from the store's tab fields to the
// fields that change (null: nothing changes). The editor relies on them exactly:
//
//   1. Opening an id that is not a tab replaces the active document tab in place, and that tab
//      keeps a history (the old stack up to its position, then the id; at most 30 entries), so
//      Back returns to the replaced document in the same tab. An engine tab is never replaced:
//      the id gets a new tab right after it.
//   2. The global trail `fileHistory` records activations, at most 50, newest last.
//   3. No id appears twice in `openTabs`, and `tabHistories` has a record for every open tab
//      (a restored tab starts with a fresh one).
//   4. At most one media preview tab exists; a new preview takes its place.

import type { PendingLocator, TabHistory, TreeNode } from './appTypes';
import { normalizeUiPath, samePath } from './paths';
import { facet_asset_prefix, facet_preview_prefix, isEngineTab, resolveWorkspaceSurface } from './workspaceSurface';

export const max_tab_history = 30;
export const max_file_history = 50;

export interface TabFields {
  readonly activeFile: string | null;
  readonly activeFileContent: string;
  readonly isDirty: boolean;
  readonly pendingLocator: PendingLocator | null;
  readonly fileHistory: readonly string[];
  readonly fileHistoryIndex: number;
  readonly openTabs: readonly string[];
  readonly tabHistories: Readonly<Record<string, TabHistory>>;
}

export type TabChange = Partial<TabFields> | null;

type Histories = Record<string, TabHistory>;

const fresh = (id: string): TabHistory => ({ stack: [id], index: 0 });

function without(histories: Readonly<Histories>, id: string): Histories {
  const next = { ...histories };
  delete next[id];
  return next;
}

function pushTrail(state: TabFields, id: string): Pick<TabFields, 'fileHistory' | 'fileHistoryIndex'> {
  const kept = [...state.fileHistory.slice(0, state.fileHistoryIndex + 1), id].slice(-max_file_history);
  return { fileHistory: kept, fileHistoryIndex: kept.length - 1 };
}

function placeTab(state: TabFields, id: string): Pick<TabFields, 'openTabs' | 'tabHistories'> | null {
  const { openTabs, tabHistories, activeFile } = state;
  if (openTabs.length === 0) return { openTabs: [id], tabHistories: { [id]: fresh(id) } };
  if (openTabs.includes(id)) return null;

  if (activeFile === null) {
    const last = openTabs[openTabs.length - 1] as string;
    return { openTabs: [...openTabs.slice(0, -1), id], tabHistories: { ...without(tabHistories, last), [id]: fresh(id) } };
  }
  const at = openTabs.indexOf(activeFile);
  if (at < 0) return { openTabs: [...openTabs, id], tabHistories: { ...tabHistories, [id]: fresh(id) } };
  if (isEngineTab(activeFile)) {
    return {
      openTabs: [...openTabs.slice(0, at + 1), id, ...openTabs.slice(at + 1)],
      tabHistories: { ...tabHistories, [id]: fresh(id) },
    };
  }
  // A tab without a record (never expected) still lets Back return to what it showed.
  const old = tabHistories[activeFile] ?? fresh(activeFile);
  const stack = [...old.stack.slice(0, old.index + 1), id].slice(-max_tab_history);
  return {
    openTabs: openTabs.map((tab) => (tab === activeFile ? id : tab)),
    tabHistories: { ...without(tabHistories, activeFile), [id]: { stack, index: stack.length - 1 } },
  };
}

export function setActiveFile(state: TabFields, id: string | null): TabChange {
  if (id !== null && id === state.activeFile) return null;
  if (id === null) return { activeFile: null, isDirty: false, pendingLocator: null };
  return {
    pendingLocator: state.pendingLocator?.path === id ? state.pendingLocator : null,
    ...pushTrail(state, id),
    ...placeTab(state, id),
    activeFile: id,
    isDirty: false,
  };
}

export function openTab(state: TabFields, id: string): TabChange {
  const opened: TabFields = state.openTabs.includes(id)
    ? state
    : { ...state, openTabs: [...state.openTabs, id], tabHistories: { ...state.tabHistories, [id]: fresh(id) } };
  const change = setActiveFile(opened, id);
  if (opened === state) return change;
  return { openTabs: opened.openTabs, tabHistories: opened.tabHistories, ...change };
}

function historyStep(state: TabFields, delta: -1 | 1): { active: string; history: TabHistory; target: number } | null {
  const active = state.activeFile;
  if (active === null || !state.openTabs.includes(active)) return null;
  const history = state.tabHistories[active];
  if (!history) return null;
  const target = history.index + delta;
  if (target < 0 || target >= history.stack.length) return null;
  return { active, history, target };
}

export function canStep(state: TabFields, delta: -1 | 1): boolean {
  return historyStep(state, delta) !== null;
}

/** Back (-1) or Forward (+1) within the active tab's own history. */
export function step(state: TabFields, delta: -1 | 1): TabChange {
  const found = historyStep(state, delta);
  if (!found) return null;
  const { active, history, target } = found;
  const entry = history.stack[target] as string;
  // The entry may have been opened in a tab of its own meanwhile; moving this tab onto it
  // would show one id twice, so that tab is brought forward instead and both keep their history.
  if (state.openTabs.includes(entry)) return { activeFile: entry, isDirty: false };
  return {
    openTabs: state.openTabs.map((tab) => (tab === active ? entry : tab)),
    tabHistories: { ...without(state.tabHistories, active), [entry]: { stack: history.stack, index: target } },
    activeFile: entry,
    isDirty: false,
  };
}

export function closeTab(state: TabFields, id: string): TabChange {
  const at = state.openTabs.indexOf(id);
  if (at < 0) return null;
  const openTabs = state.openTabs.filter((tab) => tab !== id);
  const tabHistories = without(state.tabHistories, id);
  if (state.activeFile !== id) return { openTabs, tabHistories };
  if (openTabs.length === 0) return { openTabs, tabHistories, activeFile: null, activeFileContent: '', isDirty: false };
  const next = openTabs[Math.min(at, openTabs.length - 1)] as string;
  const fileHistory = [...state.fileHistory, next].slice(-max_file_history);
  return { openTabs, tabHistories, activeFile: next, isDirty: false, fileHistory, fileHistoryIndex: fileHistory.length - 1 };
}

export function restoreSession(tabs: readonly string[], active: string | null): TabChange {
  const openTabs = [...new Set(tabs)];
  return {
    openTabs,
    tabHistories: Object.fromEntries(openTabs.map((id) => [id, fresh(id)])),
    activeFile: active,
    isDirty: false,
  };
}

export function openFacetPreview(state: TabFields, assetId: string): TabChange {
  const pinned = facet_asset_prefix + assetId;
  if (state.openTabs.includes(pinned)) return setActiveFile(state, pinned);
  const preview = facet_preview_prefix + assetId;
  const existing = state.openTabs.findIndex((tab) => resolveWorkspaceSurface(tab).kind === 'facet_preview');
  let openTabs: readonly string[];
  let tabHistories: Histories = { ...state.tabHistories };
  if (existing >= 0) {
    const replaced = state.openTabs[existing] as string;
    openTabs = state.openTabs.map((tab, idx) => (idx === existing ? preview : tab));
    if (replaced !== preview) tabHistories = without(tabHistories, replaced);
  } else {
    openTabs = [...state.openTabs, preview];
  }
  if (!tabHistories[preview]) tabHistories[preview] = fresh(preview);
  return { openTabs, tabHistories, activeFile: preview, isDirty: false, pendingLocator: null };
}

export function pinFacetPreview(state: TabFields, assetId: string): TabChange {
  const preview = facet_preview_prefix + assetId;
  const pinned = facet_asset_prefix + assetId;
  let openTabs: readonly string[];
  let tabHistories: Histories = { ...state.tabHistories };
  if (state.openTabs.includes(preview)) {
    openTabs = state.openTabs.includes(pinned)
      ? state.openTabs.filter((tab) => tab !== preview)
      : state.openTabs.map((tab) => (tab === preview ? pinned : tab));
    tabHistories = without(tabHistories, preview);
  } else {
    openTabs = state.openTabs.includes(pinned) ? state.openTabs : [...state.openTabs, pinned];
  }
  if (!tabHistories[pinned]) tabHistories[pinned] = fresh(pinned);
  return { openTabs, tabHistories, activeFile: pinned, isDirty: false };
}

/** `path` under its new name when it is `from` or lies below it; otherwise unchanged. */
export function movedPath(path: string, from: string, to: string): string {
  const source = normalizeUiPath(from);
  const target = normalizeUiPath(to);
  const own = normalizeUiPath(path);
  if (own === source) return target;
  return own.startsWith(`${source}/`) ? target + own.slice(source.length) : path;
}

/** What a moved or renamed path touches beside the tabs. */
export interface PathFields extends TabFields {
  readonly scrollPositions: Readonly<Record<string, number>>;
  readonly highlightedFile: string | null;
  readonly selectedPaths: readonly string[];
}

/**
 * Every tab, history entry, trail entry, pending locator, scroll offset, highlight and selection
 * at or below `from` takes the same place below `to` (a folder moves everything inside it). A tab
 * that lands on an id already open merges into that tab (the first in display order stays), so
 * no id shows twice. Null when nothing held the old path.
 */
export function pathMoved(state: PathFields, from: string, to: string): Partial<PathFields> | null {
  const move = (path: string) => movedPath(path, from, to);
  const held = [
    state.activeFile,
    state.highlightedFile,
    state.pendingLocator?.path ?? null,
    ...state.openTabs,
    ...state.fileHistory,
    ...state.selectedPaths,
    ...Object.keys(state.scrollPositions),
    ...Object.values(state.tabHistories).flatMap((history) => history.stack),
  ];
  if (samePath(from, to) || !held.some((path) => path !== null && move(path) !== path)) return null;
  const tabHistories: Histories = {};
  for (const tab of state.openTabs) {
    const id = move(tab);
    if (tabHistories[id]) continue;
    const history = state.tabHistories[tab] ?? fresh(tab);
    tabHistories[id] = { stack: history.stack.map(move), index: history.index };
  }
  return {
    openTabs: [...new Set(state.openTabs.map(move))],
    tabHistories,
    activeFile: state.activeFile === null ? null : move(state.activeFile),
    fileHistory: state.fileHistory.map(move),
    pendingLocator: state.pendingLocator === null ? null : { ...state.pendingLocator, path: move(state.pendingLocator.path) },
    scrollPositions: Object.fromEntries(Object.entries(state.scrollPositions).map(([path, offset]) => [move(path), offset])),
    highlightedFile: state.highlightedFile === null ? null : move(state.highlightedFile),
    selectedPaths: [...new Set(state.selectedPaths.map(move))],
  };
}

/** Folders first, then names in the interface language's order. */
export function sortTreeLevel(nodes: readonly TreeNode[], compare: (a: string, b: string) => number): TreeNode[] {
  return [...nodes].sort((a, b) => (a.isDir === b.isDir ? compare(a.name, b.name) : a.isDir ? -1 : 1));
}

/**
 * The tree with a new file node under its folder, or null when the path is outside the vault,
 * its folder is not in the tree, or the node is already there. A file directly in the vault
 * folder joins the top level, which has no node of its own.
 */
export function insertFileNode(
  tree: readonly TreeNode[],
  vaultPath: string | null,
  path: string,
  now: number,
  compare: (a: string, b: string) => number,
): TreeNode[] | null {
  if (!vaultPath || !path.startsWith(`${vaultPath}/`)) return null;
  const cut = path.lastIndexOf('/');
  const parent = path.slice(0, cut);
  const node: TreeNode = { name: path.slice(cut + 1), path, isDir: false, modifiedAt: now };
  if (node.name === '') return null;
  if (parent === vaultPath) {
    return tree.some((entry) => entry.path === path) ? null : sortTreeLevel([...tree, node], compare);
  }
  let changed = false;
  const visit = (nodes: readonly TreeNode[]): TreeNode[] =>
    nodes.map((entry) => {
      if (changed || !entry.isDir) return entry;
      if (entry.path === parent) {
        const children = entry.children ?? [];
        if (children.some((child) => child.path === path)) return entry;
        changed = true;
        return { ...entry, children: sortTreeLevel([...children, node], compare), isExpanded: true };
      }
      if (!entry.children || !parent.startsWith(`${entry.path}/`)) return entry;
      const children = visit(entry.children);
      return changed ? { ...entry, children } : entry;
    });
  const next = visit(tree);
  return changed ? next : null;
}
