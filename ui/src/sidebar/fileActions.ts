// The sidebar's file actions, run in the page against the shell's file access. Markdown names
// are chosen by the core's name authority, which keeps ".md" names unique across the vault;
// every other collision takes a numbered name. Renames and moves never replace an existing
// entry, and a move never renames a Markdown document implicitly (it would lose its identity).
//
// Each action validates what it was given before its first write, and callers rescan the tree
// after every action (the tree is never patched by hand).

import {
  announcePathMoved,
  createChain,
  fsService,
  invoke,
  normalizeUiPath,
  useAppStore,
  type MarkdownNameAnswer,
  type MarkdownNameRequest,
  type TreeNode,
} from '../shell';
import { baseNameOf, findNode, joinPath, parentOf } from '../filetree';
import { isSingleComponentName, renamedFileName } from '../vault';
import {
  deleteThroughPersonaGuard,
  duplicateThroughPersonaGuard,
  externalDropFolderAllowed,
  newFileThroughPersonaGuard,
  persona_tree_messages,
  renameThroughTreePersonaGuard,
  requireOrdinaryPaths,
} from './personaTreeGuard';

const openVault = () => useAppStore.getState().vaultPath;

export const action_messages = {
  markdown_identity: 'A Markdown document with this name already exists in the destination. Move preserves document identity and cannot rename it implicitly.',
  vault_root: 'Vault root is not a Markdown document',
  outside_vault: 'Path is outside the active Vault',
  name_exists: 'Name already exists',
  rename_failed: 'Rename failed',
} as const;

export const isMarkdownName = (name: string): boolean => name.toLowerCase().endsWith('.md');

/** `path` with its last component replaced by `name` (just `name` when it has no "/"). */
export function withResolvedBasename(path: string, name: string): string {
  const idx = path.lastIndexOf('/');
  return idx < 0 ? name : `${path.slice(0, idx + 1)}${name}`;
}

/** The vault-relative form of `path` for the name authority. */
export function vaultRelativeForNames(vaultPath: string, path: string): string {
  const vault = vaultPath.replace(/\\/g, '/').normalize('NFC').replace(/\/+$/, '');
  const target = path.replace(/\\/g, '/').normalize('NFC');
  if (!target.startsWith('/')) return target.replace(/^\.\//, '');
  if (target === vault || target === `${vault}/`) throw new Error(action_messages.vault_root);
  if (!target.startsWith(`${vault}/`)) throw new Error(action_messages.outside_vault);
  return target.slice(vault.length + 1);
}

export async function resolveVaultMarkdownName(
  vaultPath: string,
  requestedName: string,
  conflictPolicy: MarkdownNameRequest['conflict_policy'],
  excludedPath?: string,
): Promise<MarkdownNameAnswer> {
  const request: MarkdownNameRequest = {
    requested_name: requestedName.normalize('NFC'),
    excluded_path: excludedPath === undefined ? null : vaultRelativeForNames(vaultPath, excludedPath),
    conflict_policy: conflictPolicy,
  };
  return invoke('vault_resolve_markdown_name_for_ui', { request, vaultPath });
}

/** "report.pdf", 1 → "report (1).pdf"; "Makefile", 2 → "Makefile (2)"; ".env", 1 → ".env (1)". */
export function numberedCopyName(name: string, number: number): string {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return `${name} (${number})`;
  return `${name.slice(0, dot)} (${number})${name.slice(dot)}`;
}

/** `folder/name`, or the first free numbered copy of it. */
export async function freePathFor(folder: string, name: string): Promise<string> {
  let target = joinPath(folder, name);
  for (let number = 1; await fsService.exists(target); number++) target = joinPath(folder, numberedCopyName(name, number));
  return target;
}

/** "New Folder" when free among the siblings, else "New Folder N" with the first free N. */
export function newFolderName(siblingNames: readonly string[]): string {
  const taken = new Set(siblingNames);
  if (!taken.has('New Folder')) return 'New Folder';
  let number = 1;
  while (taken.has(`New Folder ${number}`)) number++;
  return `New Folder ${number}`;
}

/** False when the target is the source, lies inside it or is its current parent. */
export function canDropOnTarget(source: string, target: string): boolean {
  const from = normalizeUiPath(source);
  const to = normalizeUiPath(target);
  if (to === from || to.startsWith(`${from}/`)) return false;
  return parentOf(from) !== to;
}

/** Moves `source` into `folder`; answers the new path. */
export async function moveFile(source: string, folder: string): Promise<string> {
  const name = baseNameOf(source);
  let target = joinPath(folder, name);
  requireOrdinaryPaths(openVault(), [source, target], persona_tree_messages.move);
  if (await fsService.exists(target)) {
    if (isMarkdownName(name)) throw new Error(action_messages.markdown_identity);
    target = await freePathFor(folder, name);
  }
  await fsService.rename(source, target);
  return target;
}

// ---- tabs following the disk ----------------------------------------------------------------

const isAtOrBelow = (path: string, root: string) => path === root || path.startsWith(`${root}/`);

/** Closes every tab at or below `path`; the active file is cleared when it lay there. */
export function closeTabsBelow(path: string): void {
  const store = useAppStore.getState();
  for (const tab of store.openTabs.filter((tab) => isAtOrBelow(tab, path))) useAppStore.getState().closeTab(tab);
  const active = useAppStore.getState().activeFile;
  if (active !== null && isAtOrBelow(active, path)) useAppStore.getState().setActiveFile(null);
}

// ---- actions --------------------------------------------------------------------------------

// The name of a new file is free only until that file is written: a second New File that asked
// for a name before the first one landed would be handed the same one and open it again.
const newFileChain = createChain();

export function createNewFile(vaultPath: string, folder: string | null): Promise<string> {
  return newFileChain(async () => {
    const target = folder ?? vaultPath;
    const { resolved_name } = await resolveVaultMarkdownName(vaultPath, 'Untitled.md', 'create_unique');
    const path = joinPath(target, resolved_name);
    if ((await newFileThroughPersonaGuard(vaultPath, path)) === 'persona') return path;
    await fsService.mkdir(target, { recursive: true }).catch(() => undefined);
    await fsService.writeTextFile(path, '');
    return path;
  });
}

export async function createNewFolder(folder: string, siblingNames: readonly string[]): Promise<string> {
  requireOrdinaryPaths(openVault(), [folder], persona_tree_messages.new_folder);
  const path = joinPath(folder, newFolderName(siblingNames));
  await fsService.mkdir(path);
  return path;
}

/** Names of the folders directly inside `folder`. */
export async function folderNamesIn(folder: string): Promise<string[]> {
  const entries = await fsService.readDir(folder);
  return entries.filter((entry) => entry.isDirectory).map((entry) => entry.name);
}

export type RenameResult = { readonly ok: true; readonly newPath: string } | { readonly ok: false; readonly message: string } | null;

/**
 * Renames `oldPath` to the trimmed `answer` beside it. Null: cancelled (empty or unchanged).
 * A name that is not one path component is refused before anything is touched.
 */
export async function renameEntry(vaultPath: string, oldPath: string, answer: string, isDir: boolean): Promise<RenameResult> {
  const name = renamedFileName(baseNameOf(oldPath), answer, isDir);
  if (name === '' || name === baseNameOf(oldPath)) return null;
  if (!isSingleComponentName(name)) return { ok: false, message: action_messages.rename_failed };
  const newPath = joinPath(parentOf(oldPath), name);
  try {
    if ((await renameThroughTreePersonaGuard(vaultPath, oldPath, newPath)) === 'persona') {
      announcePathMoved(oldPath, newPath);
      return { ok: true, newPath };
    }
    if (isMarkdownName(name)) {
      try {
        await resolveVaultMarkdownName(vaultPath, name, 'fail', oldPath);
      } catch {
        return { ok: false, message: action_messages.name_exists };
      }
    }
    if (await fsService.exists(newPath)) {
      // On a disk that ignores case, a case-only rename finds its own entry under the new name;
      // only an entry listed with exactly that name is another one.
      const caseOnly = newPath.toLowerCase() === oldPath.toLowerCase();
      const listed = caseOnly ? (await fsService.readDir(parentOf(oldPath))).some((entry) => entry.name === name) : true;
      if (listed) return { ok: false, message: action_messages.name_exists };
    }
    try {
      await fsService.rename(oldPath, newPath);
    } catch (err) {
      if (isDir) throw err;
      console.warn('[Sidebar] Direct rename failed, trying fallback:', err);
      await fsService.writeFile(newPath, await fsService.readFile(oldPath));
      await fsService.remove(oldPath);
    }
    announcePathMoved(oldPath, newPath);
    return { ok: true, newPath };
  } catch (err) {
    console.error('[Sidebar] Rename failed:', err);
    return { ok: false, message: action_messages.rename_failed };
  }
}

function copyStemName(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? `${name} copy` : `${name.slice(0, dot)} copy${name.slice(dot)}`;
}

/** A sibling copy: an empty folder "<name> copy", or the file's copy under a free name. */
export async function duplicateEntry(vaultPath: string, path: string, isDir: boolean): Promise<string> {
  const folder = parentOf(path);
  const name = baseNameOf(path);
  if (isDir) {
    await duplicateThroughPersonaGuard(vaultPath, path, path, true);
    const target = await freePathFor(folder, `${name} copy`);
    await fsService.mkdir(target);
    return target;
  }
  const target = isMarkdownName(name)
    ? joinPath(folder, (await resolveVaultMarkdownName(vaultPath, name, 'create_unique')).resolved_name)
    : await freePathFor(folder, copyStemName(name));
  if ((await duplicateThroughPersonaGuard(vaultPath, path, target, false)) === 'persona') return target;
  if (await fsService.exists(target)) throw new Error(`Copy target exists: ${target}`);
  await fsService.copyFile(path, target);
  return target;
}

export async function deleteEntry(path: string, isDir: boolean): Promise<void> {
  if ((await deleteThroughPersonaGuard(openVault(), path)) === 'ordinary') await fsService.remove(path, isDir ? { recursive: true } : {});
  closeTabsBelow(path);
}

/**
 * Deletes every selected path. Only what the tree shows as a folder is removed recursively; a
 * path the tree does not know is removed only when the disk says it is a plain file (lstat,
 * so a link is never taken for what it points at), otherwise it is skipped and logged. A failing item is logged
 * and the next one follows. Answers the paths deleted.
 */
export async function deleteSelection(paths: readonly string[], tree: readonly TreeNode[]): Promise<string[]> {
  const deleted: string[] = [];
  for (const path of paths) {
    try {
      const node = findNode(tree, path);
      let recursive = node?.isDir ?? false;
      if (node === null) {
        const stat = await fsService.lstat(path);
        if (!stat.isFile || stat.isSymlink) {
          console.warn('[Sidebar] Batch delete item skipped, not a known folder or a file:', path);
          continue;
        }
        recursive = false;
      }
      if ((await deleteThroughPersonaGuard(openVault(), path)) === 'ordinary') await fsService.remove(path, recursive ? { recursive: true } : {});
      closeTabsBelow(path);
      deleted.push(path);
    } catch (err) {
      console.error('[Sidebar] Batch delete item failed:', path, err);
    }
  }
  useAppStore.getState().clearSelection();
  return deleted;
}

/**
 * Moves through the dialog or by dragging: the tabs, their histories and the active file follow
 * the entry (a tab left on the old path would show nothing, and opening the note again would
 * give it a second tab).
 */
export async function moveToFolder(source: string, folder: string): Promise<string> {
  const target = await moveFile(source, folder);
  announcePathMoved(source, target);
  return target;
}

/** Copies files dropped from the operating system into `folder`, one after the other. */
export async function dropExternalFiles(vaultPath: string, folder: string, paths: readonly string[]): Promise<string[]> {
  const copied: string[] = [];
  if (!externalDropFolderAllowed(vaultPath, folder)) return copied;
  for (const source of paths) {
    try {
      const name = baseNameOf(source) || 'file';
      const target = isMarkdownName(name)
        ? joinPath(folder, (await resolveVaultMarkdownName(vaultPath, name, 'create_unique')).resolved_name)
        : await freePathFor(folder, name);
      requireOrdinaryPaths(vaultPath, [target], persona_tree_messages.drop_write);
      if (await fsService.exists(target)) throw new Error(`Drop target exists: ${target}`);
      await fsService.copyFile(source, target);
      console.info('[Sidebar] External drop: copied', source, target);
      copied.push(target);
    } catch (err) {
      console.error('[Sidebar] External drop failed:', source, err);
    }
  }
  return copied;
}

export interface MoveDestination {
  readonly path: string;
  readonly name: string;
  readonly depth: number;
}

/** Folders a move may target, depth-first, siblings by collation; the root comes first. */
export async function moveDestinations(
  vaultPath: string,
  source: string,
  compare: (a: string, b: string) => number,
  isHidden: (name: string) => boolean,
  isLink: (entry: { isSymlink: boolean }) => boolean = (entry) => entry.isSymlink,
): Promise<MoveDestination[]> {
  const out: MoveDestination[] = [{ path: vaultPath, name: baseNameOf(vaultPath), depth: 0 }];
  const walk = async (folder: string, depth: number) => {
    let entries;
    try {
      entries = await fsService.readDir(folder);
    } catch {
      return;
    }
    const folders = entries.filter((entry) => entry.isDirectory && !isHidden(entry.name)).sort((a, b) => compare(a.name, b.name));
    for (const entry of folders) {
      const path = joinPath(folder, entry.name);
      out.push({ path, name: entry.name, depth });
      if (!isLink(entry)) await walk(path, depth + 1);
    }
  };
  await walk(vaultPath, 1);
  return out.filter((dest) => canDropOnTarget(source, dest.path));
}
