// The sidebar's file view: toolbar, sort menu, the tree rows, the inline rename input, drag-move
// inside the tree, the drop target for files from the operating system and keyboard movement
// through the rows with one tab stop. Rows only turn input into store changes and sidebar actions.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { useT, type MessageKey } from '../i18n';
import { useAppStore, type TreeNode } from '../shell';
import {
  SYSTEM_FOLDERS,
  compareNamesNaturally,
  extensionOfName,
  isCrystalNotePath,
  isPersonaFilePath,
  isTimeSortMode,
  parentOf,
  readSortMode,
  rescanFileTree,
  saveSortMode,
  scanFileTree,
  setRescanHooks,
  sortForDisplay,
  sort_modes,
  type SortMode,
} from '../filetree';
import { canDropOnTarget } from './fileActions';
import { confirmRename, dragMoveAction, externalDropAction, newFileAction, newFolderAction } from './sidebarActions';
import { useSidebarUiStore } from './sidebarUiStore';
import { TagCloud } from './TagCloud';
import { tabStopPath, treeKeyMove, visibleRows } from './treeKeys';
import { DROP_PRIORITY, useDropZone } from '../windows';

const highlight_delay_ms = 300;
const highlight_scroll_ms = 600;

const sort_labels: Readonly<Record<SortMode, MessageKey>> = {
  'name-asc': 'sidebar.sort_name_asc',
  'name-desc': 'sidebar.sort_name_desc',
  'modified-new': 'sidebar.sort_modified_new',
  'modified-old': 'sidebar.sort_modified_old',
  'created-new': 'sidebar.sort_created_new',
  'created-old': 'sidebar.sort_created_old',
};

// Plain glyphs that the usual desktop fonts carry, so no icon turns into an empty box.
function iconFor(node: TreeNode): string {
  if (node.isDir) {
    if (node.name === 'QUORVANTIS') return '⬡';
    if (SYSTEM_FOLDERS.includes(node.name)) return '▤';
    return node.isExpanded ? '▾' : '▸';
  }
  if (isCrystalNotePath(node.path)) return '◆';
  if (isPersonaFilePath(node.path)) return '◉';
  const ext = extensionOfName(node.name);
  if (['md', 'txt'].includes(ext)) return '≡';
  if (['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'heic'].includes(ext)) return '▣';
  if (['json', 'yaml', 'yml', 'csv'].includes(ext)) return '⋮';
  if (['mp3', 'm4a', 'wav', 'ogg', 'aac', 'flac'].includes(ext)) return '♪';
  if (ext === 'pdf') return '▥';
  return '▫';
}

function displayName(node: TreeNode): { stem: string; badge: string | null } {
  if (node.isDir) return { stem: node.name, badge: null };
  const ext = extensionOfName(node.name);
  if (ext === '') return { stem: node.name, badge: null };
  const stem = node.name.slice(0, node.name.lastIndexOf('.'));
  return { stem, badge: ext === 'md' || ext === 'txt' ? null : ext.toUpperCase() };
}

interface DragState {
  readonly path: string;
  readonly name: string;
  readonly startX: number;
  readonly startY: number;
  readonly active: boolean;
  readonly x: number;
  readonly y: number;
  readonly target: string | null;
}

function folderTargetAt(element: Element | null, vaultPath: string, tree: HTMLElement | null, fileParent: boolean): string | null {
  if (!element || !tree || !tree.contains(element)) return null;
  const row = element.closest('[data-ctx-type]');
  if (row?.getAttribute('data-ctx-type') === 'folder') return row.getAttribute('data-ctx-path');
  if (fileParent && row?.getAttribute('data-ctx-type') === 'file') return parentOf(row.getAttribute('data-ctx-path') ?? '') || vaultPath;
  return vaultPath;
}

function RenameInput(props: { node: TreeNode }) {
  const error = useSidebarUiStore((s) => s.renameError);
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  // The name is selected once, when the rename starts: the tree hands in a new node object on
  // every refresh (a file written anywhere in the vault), and selecting again then would put
  // what the person has typed so far under the next key.
  const started = useRef(props.node);
  useEffect(() => {
    const field = input.current;
    if (!field) return;
    field.focus();
    const { name, isDir } = started.current;
    const dot = name.lastIndexOf('.');
    field.setSelectionRange(0, !isDir && dot > 0 ? dot : name.length);
  }, []);
  const finish = async (confirm: boolean) => {
    if (done.current) return;
    if (!confirm) {
      done.current = true;
      useSidebarUiStore.getState().startRename(null);
      return;
    }
    const value = input.current?.value ?? '';
    if (await confirmRename(props.node.path, value, props.node.isDir)) {
      done.current = true;
      useSidebarUiStore.getState().startRename(null);
    }
  };
  return (
    <span className="tree-row__rename">
      <input
        ref={input}
        defaultValue={props.node.name}
        aria-label={props.node.name}
        onKeyDown={(event) => {
          if (event.nativeEvent.isComposing) return;
          if (event.key === 'Enter') void finish(true);
          if (event.key === 'Escape') void finish(false);
        }}
        onBlur={() => void finish(true)}
      />
      {error !== null && (
        <span className="tree-row__error" role="alert">
          {error}
        </span>
      )}
    </span>
  );
}

interface RowHandlers {
  readonly onRowDown: (event: ReactMouseEvent, node: TreeNode) => void;
  readonly onRowClick: (event: ReactMouseEvent, node: TreeNode) => void;
  readonly onRowFocus: (node: TreeNode) => void;
  readonly dropTarget: string | null;
  readonly loading: string | null;
  readonly tabStop: string | null;
}

function TreeRows(props: { nodes: readonly TreeNode[]; depth: number; handlers: RowHandlers }) {
  const t = useT();
  const activeFile = useAppStore((s) => s.activeFile);
  const selected = useAppStore((s) => s.selectedPaths);
  const highlighted = useAppStore((s) => s.highlightedFile);
  const renaming = useSidebarUiStore((s) => s.renaming);
  const { handlers } = props;

  return (
    <ul className="tree-level" role={props.depth === 0 ? 'tree' : 'group'} aria-multiselectable={props.depth === 0 ? true : undefined}>
      {props.nodes.map((node) => {
        const { stem, badge } = displayName(node);
        const classes = [
          'tree-row',
          node.isDir ? 'tree-row--folder' : 'tree-row--file',
          SYSTEM_FOLDERS.includes(node.name) && node.isDir ? 'tree-row--system' : '',
          activeFile === node.path ? 'is-active' : '',
          selected.includes(node.path) ? 'is-selected' : '',
          highlighted === node.path ? 'is-highlighted' : '',
          handlers.dropTarget === node.path ? 'is-drop-target' : '',
        ].join(' ');
        // Without a multi-selection the open file is the selected row.
        const isSelected = selected.length > 0 ? selected.includes(node.path) : activeFile === node.path;
        return (
          <li
            key={node.path}
            className="tree-item"
            role="treeitem"
            aria-label={node.name}
            aria-level={props.depth + 1}
            aria-selected={isSelected}
            aria-expanded={node.isDir ? Boolean(node.isExpanded) : undefined}
            tabIndex={handlers.tabStop === node.path ? 0 : -1}
            data-tree-path={node.path}
            onFocus={(event) => event.target === event.currentTarget && handlers.onRowFocus(node)}
          >
            <div
              className={classes}
              style={{ paddingLeft: 8 + props.depth * 14 }}
              data-ctx-type={node.isDir ? 'folder' : 'file'}
              data-ctx-path={node.path}
              data-ctx-name={node.name}
              data-testid="tree-row"
              onMouseDown={(event) => handlers.onRowDown(event, node)}
              onClick={(event) => renaming !== node.path && handlers.onRowClick(event, node)}
            >
              <span className="tree-row__icon" aria-hidden="true">
                {handlers.loading === node.path ? '⋯' : iconFor(node)}
              </span>
              {renaming === node.path ? <RenameInput node={node} /> : <span className="tree-row__name">{stem}</span>}
              {badge !== null && renaming !== node.path && <span className="tree-row__badge">{badge}</span>}
              {node.isDir && !node.isExpanded && (node.children?.length ?? 0) > 0 && <span className="tree-row__count">{node.children!.length}</span>}
            </div>
            {node.isDir && node.isExpanded && (node.children?.length ?? 0) === 0 && (
              <div className="tree-row__empty" style={{ paddingLeft: 22 + props.depth * 14 }}>
                {t('sidebar.empty_folder')}
              </div>
            )}
            {node.isDir && node.isExpanded && (node.children?.length ?? 0) > 0 && (
              <TreeRows nodes={node.children!} depth={props.depth + 1} handlers={handlers} />
            )}
          </li>
        );
      })}
    </ul>
  );
}

export function FileTreeView() {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const fileTree = useAppStore((s) => s.fileTree);
  const sortMode = readSortMode(useAppStore((s) => s.sortMode));
  const highlighted = useAppStore((s) => s.highlightedFile);
  const [menu, setMenu] = useState<'sort' | 'new' | null>(null);
  const [drag, setDrag] = useState<DragState | null>(null);
  const [osTarget, setOsTarget] = useState<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const treeBox = useRef<HTMLDivElement>(null);
  const ordered = useMemo(() => sortForDisplay(fileTree, sortMode, (a, b) => compareNamesNaturally(a, b)), [fileTree, sortMode]);
  const activeFile = useAppStore((s) => s.activeFile);
  const [loading, setLoading] = useState<string | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const rows = useMemo(() => visibleRows(ordered), [ordered]);

  // A file opened from elsewhere becomes the row Tab comes back to.
  useEffect(() => {
    if (!treeBox.current?.contains(document.activeElement)) setFocused(null);
  }, [activeFile]);

  const toggleOrLoad = async (node: TreeNode) => {
    const store = useAppStore.getState();
    if (node.isExpanded || (node.children && node.children.length > 0)) {
      store.toggleFolder(node.path);
      return;
    }
    setLoading(node.path);
    try {
      store.injectChildren(node.path, await scanFileTree(node.path, 1, 5));
    } catch (err) {
      console.error('[Sidebar] Failed to load children:', err);
      store.toggleFolder(node.path);
    } finally {
      setLoading(null);
    }
  };

  const activate = (node: TreeNode, toggleSelection: boolean) => {
    const store = useAppStore.getState();
    if (toggleSelection) store.toggleSelection(node.path);
    else if (store.selectedPaths.length > 0) store.clearSelection();
    if (node.isDir) void toggleOrLoad(node);
    else store.openFile(node.path);
  };

  const onTreeKey = (event: ReactKeyboardEvent) => {
    const item = event.target instanceof HTMLElement ? event.target : null;
    // Keys typed in the rename field, with a modifier or during composition stay theirs.
    if (item?.getAttribute('role') !== 'treeitem' || event.altKey || event.ctrlKey || event.metaKey || event.nativeEvent.isComposing) return;
    const current = item.getAttribute('data-tree-path') ?? '';
    const move = treeKeyMove(event.key, rows, current);
    if (move === null) return;
    event.preventDefault();
    const node = rows.find((row) => row.node.path === move.path)?.node;
    if (!node) return;
    if (move.kind === 'focus') {
      treeBox.current?.querySelector<HTMLElement>(`[data-tree-path="${CSS.escape(move.path)}"]`)?.focus();
    } else if (move.kind === 'open') {
      void toggleOrLoad(node);
    } else if (move.kind === 'close') {
      useAppStore.getState().toggleFolder(node.path);
    } else {
      activate(node, false);
    }
  };

  useEffect(() => {
    setRescanHooks({
      keepScroll: () => {
        const offset = scroller.current?.scrollTop ?? 0;
        return () => {
          if (scroller.current) scroller.current.scrollTop = offset;
        };
      },
    });
    return () => setRescanHooks({});
  }, []);

  useEffect(() => {
    if (highlighted === null) return;
    let frame = 0;
    const timer = setTimeout(() => {
      const box = scroller.current;
      const row = box?.querySelector<HTMLElement>(`[data-ctx-path="${CSS.escape(highlighted)}"]`);
      if (!box || !row) return;
      const rowTop = row.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
      const from = box.scrollTop;
      const to = Math.max(0, rowTop - (box.clientHeight - row.offsetHeight) / 2);
      const started = performance.now();
      const step = (now: number) => {
        const progress = Math.min(1, (now - started) / highlight_scroll_ms);
        box.scrollTop = from + (to - from) * (1 - (1 - progress) ** 3);
        if (progress < 1) frame = requestAnimationFrame(step);
      };
      frame = requestAnimationFrame(step);
    }, highlight_delay_ms);
    return () => {
      clearTimeout(timer);
      cancelAnimationFrame(frame);
    };
  }, [highlighted]);

  useDropZone({
    ref: treeBox,
    priority: DROP_PRIORITY.sidebar,
    onOver: ({ x, y }) => vaultPath !== null && setOsTarget(folderTargetAt(document.elementFromPoint(x, y), vaultPath, treeBox.current, true)),
    onLeave: () => setOsTarget(null),
    onDrop: (paths, { x, y }) => {
      if (vaultPath === null) return;
      const target = folderTargetAt(document.elementFromPoint(x, y), vaultPath, treeBox.current, true) ?? vaultPath;
      void externalDropAction(target, paths);
    },
  });

  const chooseSort = (mode: SortMode) => {
    setMenu(null);
    useAppStore.getState().setSortMode(mode);
    void saveSortMode(mode);
    if (isTimeSortMode(mode) && !fileTree.some((node) => node.modifiedAt !== undefined)) void rescanFileTree();
  };

  const onRowDown = (event: ReactMouseEvent, node: TreeNode) => {
    if (event.button !== 0 || useSidebarUiStore.getState().renaming !== null) return;
    setDrag({ path: node.path, name: node.name, startX: event.clientX, startY: event.clientY, active: false, x: 0, y: 0, target: null });
  };

  useEffect(() => {
    if (drag === null || vaultPath === null) return;
    const move = (event: MouseEvent) => {
      const moved = Math.abs(event.clientX - drag.startX) >= 5 || Math.abs(event.clientY - drag.startY) >= 5;
      if (!drag.active && !moved) return;
      const target = folderTargetAt(document.elementFromPoint(event.clientX, event.clientY), vaultPath, treeBox.current, false);
      setDrag({ ...drag, active: true, x: event.clientX, y: event.clientY, target: target !== null && canDropOnTarget(drag.path, target) ? target : null });
    };
    const up = () => {
      if (drag.active && drag.target !== null) void dragMoveAction(drag.path, drag.target);
      setDrag(null);
    };
    const cancel = (event: MouseEvent) => {
      if (event.relatedTarget === null) setDrag(null);
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
    document.addEventListener('mouseout', cancel);
    document.body.classList.toggle('is-tree-dragging', drag.active);
    return () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
      document.removeEventListener('mouseout', cancel);
      document.body.classList.remove('is-tree-dragging');
    };
  }, [drag, vaultPath]);

  return (
    <div className="file-view">
      <div className="file-view__toolbar">
        <button type="button" aria-label={t('sidebar.new_menu')} onClick={() => setMenu(menu === 'new' ? null : 'new')}>
          +
        </button>
        <button type="button" aria-label={t('sidebar.sort_title')} onClick={() => setMenu(menu === 'sort' ? null : 'sort')}>
          ⇅
        </button>
        {menu === 'new' && (
          <div className="file-view__menu" role="menu">
            <button type="button" role="menuitem" onClick={() => (setMenu(null), void newFileAction(null))}>
              {t('sidebar.new_file')}
            </button>
            <button type="button" role="menuitem" onClick={() => (setMenu(null), void newFolderAction(null))}>
              {t('sidebar.new_folder')}
            </button>
          </div>
        )}
        {menu === 'sort' && (
          <div className="file-view__menu" role="menu">
            {sort_modes.map((mode, idx) => (
              <button
                key={mode}
                type="button"
                role="menuitemradio"
                aria-checked={mode === sortMode}
                className={idx % 2 === 0 && idx > 0 ? 'menu-group-start' : undefined}
                onClick={() => chooseSort(mode)}
              >
                {t(sort_labels[mode])}
              </button>
            ))}
          </div>
        )}
      </div>
      <div className="file-view__scroll" ref={scroller}>
        <div
          className={`file-view__tree${osTarget === vaultPath || drag?.target === vaultPath ? ' is-drop-target' : ''}`}
          ref={treeBox}
          data-testid="file-tree"
          onKeyDown={onTreeKey}
          onClick={(event) => {
            // Row clicks handle the selection themselves; a plain click elsewhere clears it.
            const onRow = event.target instanceof Element && event.target.closest('[data-ctx-type]') !== null;
            const store = useAppStore.getState();
            if (!onRow && !event.ctrlKey && !event.metaKey && store.selectedPaths.length > 0) store.clearSelection();
          }}
        >
          <TreeRows
            nodes={ordered}
            depth={0}
            handlers={{
              onRowDown,
              onRowClick: (event, node) => activate(node, event.ctrlKey || event.metaKey),
              onRowFocus: (node) => setFocused(node.path),
              dropTarget: drag?.active ? drag.target : osTarget,
              loading,
              tabStop: tabStopPath(rows, focused, activeFile),
            }}
          />
        </div>
      </div>
      {drag?.active && (
        <div className="tree-drag-label" style={{ left: drag.x + 12, top: drag.y + 12 }}>
          {drag.name}
        </div>
      )}
      <TagCloud />
    </div>
  );
}
