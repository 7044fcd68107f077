// Building the sidebar tree from the shell's file access. The tree never reads more than the
// top level plus the open folders; closed folders load when they are opened. A folder reached
// through a symbolic link is shown but never descended into by a walk, so a link pointing at
// one of its own ancestors cannot make a walk endless.

import { fsService, type DirEntry, type TreeNode } from '../shell';
import { extractMergedTags } from './noteTags';
import { compareNamesNaturally, compareScanOrder, extensionOfName, isDisplayableFile, isHiddenEntry, joinPath } from './treeRules';

/** Paths found to be symbolic links by the scans of this page. */
const link_paths = new Set<string>();

export function isKnownLinkPath(path: string): boolean {
  return link_paths.has(path);
}

function toMillis(value: unknown): number | undefined {
  if (value instanceof Date) return value.getTime();
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return undefined;
  return value > 1e12 ? value : value * 1000;
}

async function timesOf(path: string): Promise<{ modifiedAt?: number; createdAt?: number }> {
  try {
    const stat = await fsService.stat(path);
    const modifiedAt = toMillis(stat.mtimeMs);
    const createdAt = toMillis(stat.birthtimeMs);
    return { ...(modifiedAt !== undefined ? { modifiedAt } : {}), ...(createdAt !== undefined ? { createdAt } : {}) };
  } catch {
    return {};
  }
}

async function shownEntries(folder: string): Promise<readonly DirEntry[]> {
  const entries = await fsService.readDir(folder);
  return entries.filter((entry) => !isHiddenEntry(entry.name, entry.isDirectory));
}

/** Nodes of `folder`, sorted; at depth 0 each folder's own listing is loaded and open. */
export async function scanFileTree(folder: string, depth = 0, maxDepth = 5): Promise<TreeNode[]> {
  if (depth > maxDepth) return [];
  let entries: readonly DirEntry[];
  try {
    entries = await shownEntries(folder);
  } catch (err) {
    console.error('[FileTree] scanFileTree failed:', folder, err);
    return [];
  }
  const nodes = await Promise.all(
    entries.map(async (entry): Promise<TreeNode | null> => {
      const path = joinPath(folder, entry.name);
      if (entry.isSymlink) link_paths.add(path);
      else link_paths.delete(path);
      const times = await timesOf(path);
      if (entry.isDirectory) {
        if (depth === 0 && !entry.isSymlink) {
          const children = await scanFileTree(path, 1, maxDepth);
          return { name: entry.name, path, isDir: true, children, isExpanded: true, ...times };
        }
        return { name: entry.name, path, isDir: true, children: [], isExpanded: false, ...times };
      }
      if (!isDisplayableFile(entry.name)) return null;
      if (extensionOfName(entry.name) === 'md') {
        return { name: entry.name, path, isDir: false, ...times, tags: await extractMergedTags(path) };
      }
      return { name: entry.name, path, isDir: false, ...times };
    }),
  );
  return nodes.filter((node): node is TreeNode => node !== null).sort(compareScanOrder((a, b) => compareNamesNaturally(a, b)));
}

/** One level of `folder` with every folder of `expanded` opened and loaded the same way. */
async function levelWithExpanded(folder: string, expanded: ReadonlySet<string>, visited: Set<string>): Promise<TreeNode[]> {
  const level = await scanFileTree(folder, 1, 1);
  return Promise.all(
    level.map(async (node) => {
      if (!node.isDir) return node;
      if (!expanded.has(node.path) || visited.has(node.path)) return { ...node, children: [], isExpanded: false };
      visited.add(node.path);
      return { ...node, children: await levelWithExpanded(node.path, expanded, visited), isExpanded: true };
    }),
  );
}

export function buildFileTreeWithExpandedPaths(vaultPath: string, expandedPaths: readonly string[]): Promise<TreeNode[]> {
  return levelWithExpanded(vaultPath, new Set(expandedPaths), new Set());
}

/** Every folder of `nodes` open, except folders reached through a link. */
export function markAllOpen(nodes: readonly TreeNode[]): TreeNode[] {
  return nodes.map((node) => {
    if (!node.isDir) return node;
    if (isKnownLinkPath(node.path)) return { ...node, children: [], isExpanded: false };
    return { ...node, isExpanded: true, children: markAllOpen(node.children ?? []) };
  });
}

/** Every folder below `nodes` closed; the nodes themselves keep their state. */
export function closeAllBelow(nodes: readonly TreeNode[]): TreeNode[] {
  return nodes.map((node) => (node.isDir ? { ...node, isExpanded: false, children: closeAllBelow(node.children ?? []) } : node));
}
