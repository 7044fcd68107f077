// The sidebar's actions as the menus, dialogs and drops run them: each catches its own failure,
// logs it under "[Sidebar]", shows a toast or an inline message where the user must know, and
// ends with a rescan so the tree never shows a stale state for longer than one rescan.

import { createChain, fsService, invoke, openerService, useAppStore } from '../shell';
import { t } from '../i18n';
import { baseNameOf, closeAllBelow, findNode, joinPath, markAllOpen, rescanFileTree, scanFileTree } from '../filetree';
import { openEditorInNewWindow } from '../windows';
import { addWatchedFolder, isSanctumPath } from '../memory';
import {
  action_messages,
  createNewFile,
  createNewFolder,
  deleteEntry,
  deleteSelection,
  dropExternalFiles,
  duplicateEntry,
  folderNamesIn,
  moveToFolder,
  renameEntry,
} from './fileActions';
import { useSidebarUiStore } from './sidebarUiStore';

const vaultOrNull = () => useAppStore.getState().vaultPath;
const toast = (text: string) => useSidebarUiStore.getState().showToast(text);

export async function newFileAction(folder: string | null): Promise<void> {
  const vault = vaultOrNull();
  if (vault === null) return;
  try {
    const path = await createNewFile(vault, folder);
    // The note shows in the tree as it opens, its folder open, even before the rescan lands.
    useAppStore.getState().insertFileNode(path);
    useAppStore.getState().openFile(path);
    await rescanFileTree();
  } catch (err) {
    console.error('[Sidebar] New file failed:', err);
  }
}

// A new folder's name is chosen from the tree as the last rescan left it, so a second New
// Folder waits until the first one has been made and scanned; else both would pick one name.
const newFolderChain = createChain();

export function newFolderAction(folder: string | null): Promise<void> {
  return newFolderChain(async () => {
    const vault = vaultOrNull();
    if (vault === null) return;
    try {
      const target = folder ?? vault;
      const siblings =
        folder === null
          ? useAppStore
              .getState()
              .fileTree.filter((node) => node.isDir)
              .map((node) => node.name)
          : await folderNamesIn(target);
      await createNewFolder(target, siblings);
      await rescanFileTree();
    } catch (err) {
      console.error('[Sidebar] New folder failed:', err);
    }
  });
}

/** Confirms an inline rename; answers whether the input may close. */
export async function confirmRename(path: string, answer: string, isDir: boolean): Promise<boolean> {
  const vault = vaultOrNull();
  if (vault === null) return true;
  const result = await renameEntry(vault, path, answer, isDir);
  if (result === null) return true;
  if (!result.ok) {
    useSidebarUiStore.getState().setRenameError(result.message === action_messages.name_exists ? t('sidebar.name_exists') : t('sidebar.rename_failed'));
    return false;
  }
  await rescanFileTree();
  return true;
}

export async function duplicateAction(path: string, isDir: boolean): Promise<void> {
  const vault = vaultOrNull();
  if (vault === null) return;
  try {
    await duplicateEntry(vault, path, isDir);
    await rescanFileTree();
  } catch (err) {
    console.error('[Sidebar] Duplicate failed:', err);
  }
}

export async function deleteAction(path: string, isDir: boolean): Promise<void> {
  try {
    await deleteEntry(path, isDir);
  } catch (err) {
    console.error('[Sidebar] Delete failed:', err);
  }
  await rescanFileTree();
}

export async function deleteSelectionAction(paths: readonly string[]): Promise<void> {
  try {
    await deleteSelection(paths, useAppStore.getState().fileTree);
  } catch (err) {
    console.error('[Sidebar] Delete failed:', err);
  }
  await rescanFileTree();
}

export async function moveToAction(path: string, folder: string): Promise<void> {
  try {
    await moveToFolder(path, folder);
    await rescanFileTree();
  } catch (err) {
    console.error('[Sidebar] Move to failed:', err);
    toast(t('sidebar.move_failed'));
  }
}

export async function dragMoveAction(path: string, folder: string): Promise<void> {
  try {
    await moveToFolder(path, folder);
    await rescanFileTree();
  } catch (err) {
    console.error('[Sidebar] Drag-drop move failed:', err);
  }
}

// Drops run one after the other: two drops of one file in quick succession must see each
// other's copy when they choose a free name, or the second would land on the first.
const dropChain = createChain();

export function externalDropAction(folder: string, paths: readonly string[]): Promise<void> {
  return dropChain(async () => {
    const vault = vaultOrNull();
    if (vault === null || paths.length === 0) return;
    await dropExternalFiles(vault, folder, paths);
    await rescanFileTree();
  });
}

export function collapseAllChildren(path: string): void {
  const tree = useAppStore.getState().fileTree;
  const node = findNode(tree, path);
  if (!node?.isDir) return;
  useAppStore.getState().injectChildren(path, closeAllBelow(node.children ?? []));
  // Injecting opens the folder; its own state stays as it was.
  if (!node.isExpanded) useAppStore.getState().toggleFolder(path);
}

export async function expandAllChildren(path: string): Promise<void> {
  try {
    useAppStore.getState().injectChildren(path, markAllOpen(await scanFileTree(path, 0, 3)));
  } catch (err) {
    console.error('[Sidebar] Failed to load children:', err);
  }
}

export async function revealAction(path: string): Promise<void> {
  try {
    await openerService.revealItemInDir(path);
  } catch (err) {
    console.error('[Sidebar] Reveal in File Manager failed:', err);
  }
}

export async function copyPathAction(path: string): Promise<void> {
  try {
    await invoke('write_clipboard_text', { text: path });
  } catch (err) {
    console.error('[Sidebar] Copy path failed:', err);
  }
}

export async function copyContentAction(path: string): Promise<void> {
  try {
    await invoke('write_clipboard_text', { text: await fsService.readTextFile(path) });
  } catch (err) {
    console.error('[Sidebar] Copy content failed:', err);
  }
}

export function openInNewTabAction(path: string): void {
  useAppStore.getState().openTab(path);
}

export async function openInNewWindowAction(path: string): Promise<void> {
  try {
    await openEditorInNewWindow(path, baseNameOf(path));
  } catch (err) {
    console.error('[NewWindow] Editor window error:', err);
  }
}

const front_matter = /^---\r?\n([\s\S]*?)\r?\n---(?:\r?\n|$)/;

/** The first `origin_source:` of the front matter, cleaned; null without one. */
export function originSourceOf(text: string): string | null {
  const block = front_matter.exec(text)?.[1];
  if (block === undefined) return null;
  const line = block.split(/\r?\n/).find((candidate) => candidate.startsWith('origin_source:'));
  if (line === undefined) return null;
  const value = line
    .slice('origin_source:'.length)
    .trim()
    .replace(/^["']|["']$/g, '')
    .replace(/^\[\[/, '')
    .replace(/\]\]$/, '')
    .trim();
  return value === '' ? null : value;
}

export async function openSourceNoteAction(path: string): Promise<void> {
  const vault = vaultOrNull();
  let text: string;
  try {
    text = await fsService.readTextFile(path);
  } catch {
    toast(t('sidebar.crystal_file_read_failed'));
    return;
  }
  const source = originSourceOf(text);
  if (source === null) {
    toast(t('sidebar.no_origin_source'));
    return;
  }
  const bases = source.startsWith('/') ? [source] : vault === null ? [] : [joinPath(vault, source)];
  for (const base of bases) {
    for (const candidate of [base, `${base}.md`]) {
      if (await fsService.exists(candidate).catch(() => false)) {
        useAppStore.getState().openFile(candidate);
        return;
      }
    }
  }
  toast(t('sidebar.source_note_not_found', { path: source }));
}

/** The connection toast of a crystal note's text. */
export function connectionsSummary(text: string): { key: 'count'; count: number } | { key: 'frontmatter' | 'none' } {
  const match = front_matter.exec(text);
  const body = match ? text.slice(match[0].length) : text;
  const count = body.match(/\[\[[^\]]+\]\]/g)?.length ?? 0;
  if (count > 0) return { key: 'count', count };
  if (match && /^(related|connections|links):\s*\[.*\]\s*$/m.test(match[1]!)) return { key: 'frontmatter' };
  return { key: 'none' };
}

export async function viewConnectionsAction(path: string): Promise<void> {
  useAppStore.getState().openFile(path);
  try {
    const summary = connectionsSummary(await fsService.readTextFile(path));
    toast(
      summary.key === 'count'
        ? t('sidebar.connections_found', { count: summary.count })
        : summary.key === 'frontmatter'
          ? t('sidebar.connections_in_frontmatter')
          : t('sidebar.no_connections'),
    );
  } catch {
    toast(t('sidebar.crystal_read_failed'));
  }
}

/** Adds a folder to the Zidov Ovodo's watched folders; a private folder is refused. */
export async function watchFolderAction(folder: string): Promise<void> {
  const vault = vaultOrNull();
  if (vault === null) return;
  try {
    const outcome = await addWatchedFolder(vault, folder, isSanctumPath);
    const relative = folder.startsWith(`${vault}/`) ? folder.slice(vault.length + 1) : folder;
    toast(outcome === 'private' ? t('nightwatch.private_folder') : t('nightwatch.added_to_watch', { folder: relative }));
  } catch (err) {
    console.error('[Sidebar] add to nightwatch failed:', err);
  }
}
