// Which vault entries the tree and the manifest show, and in what order. Scan order puts the
// vault's numbered working folders and the system folders first; display order (the user's
// sort mode) compares names by collation only, so the two orders differ on purpose.

import { getCurrentLocale } from '../i18n';
import type { TreeNode } from '../shell';

const hidden_files: ReadonlySet<string> = new Set(['.DS_Store', 'Thumbs.db', '.gitignore']);
const hidden_folders: ReadonlySet<string> = new Set(['.git', '.obsidian', '.trash', '.DS_Store', 'node_modules', '.stfolder', '.stversions']);
const undisplayable_names: ReadonlySet<string> = new Set(['thumbs.db', 'desktop.ini', 'icon\r', '.localized']);
const undisplayable_extensions: ReadonlySet<string> = new Set(['tmp', 'temp', 'part', 'partial', 'crdownload', 'download', 'swp', 'swo', 'lock']);

export const FOLDER_PRIORITY: Readonly<Record<string, number>> = {
  '00_Chaos': 0,
  '01_Constructs': 1,
  '02_Intelligence': 2,
  '03_Artifacts': 3,
  '04_Archive': 4,
  QUORVANTIS: 10,
  QUORVANTIS_Audio: 11,
  QUORVANTIS_Prism: 12,
};

export const SYSTEM_FOLDERS: readonly string[] = ['QUORVANTIS', 'QUORVANTIS_Audio', 'QUORVANTIS_Prism'];

/** Entries neither the tree nor the manifest ever shows. */
export function isHiddenEntry(name: string, isDir: boolean): boolean {
  if (name.startsWith('.')) return true;
  return isDir ? hidden_folders.has(name) : hidden_files.has(name);
}

/** Lower-case text after the last dot when that dot is not the first character, else "". */
export function extensionOfName(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

/** Whether a file is worth showing: not a system, lock or partial-download file. */
export function isDisplayableFile(name: string): boolean {
  const lower = name.toLowerCase();
  if (lower.startsWith('.') || lower.startsWith('~$')) return false;
  if (undisplayable_names.has(lower)) return false;
  return !undisplayable_extensions.has(extensionOfName(name));
}

export function folderPriority(name: string): number {
  return Object.hasOwn(FOLDER_PRIORITY, name) ? FOLDER_PRIORITY[name]! : 999;
}

export type NameCompare = (a: string, b: string) => number;

const natural_collators = new Map<string, Intl.Collator>();

function naturalCollator(locale: string): Intl.Collator {
  let collator = natural_collators.get(locale);
  if (!collator) {
    const supported = Intl.Collator.supportedLocalesOf([locale]);
    collator = new Intl.Collator(supported.length > 0 ? supported : undefined, { numeric: true });
    natural_collators.set(locale, collator);
  }
  return collator;
}

function stemAndExtension(name: string): [string, string] {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [name.slice(0, dot), name.slice(dot + 1)] : [name, ''];
}

/**
 * Names as people count them, in the interface language's collation: numbers by value
 * ("Untitled 2" before "Untitled 10"), and the name the tree shows (without its extension) before
 * the extension, so "Untitled.md" comes before "Untitled 2.md" as "Untitled" comes before "Untitled 2".
 */
export function compareNamesNaturally(a: string, b: string, locale: string = getCurrentLocale()): number {
  const collator = naturalCollator(locale);
  const [stemA, extA] = stemAndExtension(a);
  const [stemB, extB] = stemAndExtension(b);
  return collator.compare(stemA, stemB) || collator.compare(extA, extB) || collator.compare(a, b);
}

/** Scan order: folders first, then the folder priority, then the name. */
export function compareScanOrder(compare: NameCompare): (a: TreeNode, b: TreeNode) => number {
  return (a, b) => {
    if (a.isDir !== b.isDir) return a.isDir ? -1 : 1;
    if (a.isDir) {
      const byPriority = folderPriority(a.name) - folderPriority(b.name);
      if (byPriority !== 0) return byPriority;
    }
    return compare(a.name, b.name);
  };
}

export type SortMode = 'name-asc' | 'name-desc' | 'modified-new' | 'modified-old' | 'created-new' | 'created-old';

export const sort_modes: readonly SortMode[] = ['name-asc', 'name-desc', 'modified-new', 'modified-old', 'created-new', 'created-old'];

export function readSortMode(raw: unknown): SortMode {
  return sort_modes.includes(raw as SortMode) ? (raw as SortMode) : 'name-asc';
}

export function isTimeSortMode(mode: SortMode): boolean {
  return mode !== 'name-asc' && mode !== 'name-desc';
}

/** Display order of every level: folders first, then the user's sort mode; absent times are 0. */
export function sortForDisplay(nodes: readonly TreeNode[], mode: SortMode, compare: NameCompare): TreeNode[] {
  const byMode = (a: TreeNode, b: TreeNode): number => {
    switch (mode) {
      case 'name-asc':
        return compare(a.name, b.name);
      case 'name-desc':
        return compare(b.name, a.name);
      case 'modified-new':
        return (b.modifiedAt ?? 0) - (a.modifiedAt ?? 0);
      case 'modified-old':
        return (a.modifiedAt ?? 0) - (b.modifiedAt ?? 0);
      case 'created-new':
        return (b.createdAt ?? 0) - (a.createdAt ?? 0);
      case 'created-old':
        return (a.createdAt ?? 0) - (b.createdAt ?? 0);
    }
  };
  return [...nodes]
    .sort((a, b) => (a.isDir !== b.isDir ? (a.isDir ? -1 : 1) : byMode(a, b)))
    .map((node) => (node.children && node.children.length > 0 ? { ...node, children: sortForDisplay(node.children, mode, compare) } : node));
}

export function isCrystalNotePath(path: string): boolean {
  const p = path.replace(/\\/g, '/');
  return p.includes('/QUORVANTIS/crystals/') || p.includes('/crystals/Crystal_');
}

export function isPersonaFilePath(path: string): boolean {
  return path.replace(/\\/g, '/').includes('/QUORVANTIS/system-prompts/');
}

/** Paths inside the vault's hidden system folders. */
export function isQuorvantisInternalPath(path: string): boolean {
  return /[/\\]\.quorvantis(_sys)?[/\\]/.test(path);
}

export function parentOf(path: string): string {
  const idx = path.lastIndexOf('/');
  return idx <= 0 ? (idx === 0 ? '/' : '') : path.slice(0, idx);
}

export function baseNameOf(path: string): string {
  const normal = path.replace(/\\/g, '/').replace(/\/+$/, '');
  return normal.slice(normal.lastIndexOf('/') + 1);
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith('/') ? `${folder}${name}` : `${folder}/${name}`;
}

/** The node at `path`, searched through every loaded level. */
export function findNode(nodes: readonly TreeNode[], path: string): TreeNode | null {
  for (const node of nodes) {
    if (node.path === path) return node;
    if (node.children) {
      const found = findNode(node.children, path);
      if (found) return found;
    }
  }
  return null;
}

/** Paths of open folders, descending only into open folders. */
export function collectExpandedPaths(nodes: readonly TreeNode[]): string[] {
  const paths: string[] = [];
  const walk = (level: readonly TreeNode[]) => {
    for (const node of level) {
      if (!node.isDir || !node.isExpanded) continue;
      paths.push(node.path);
      if (node.children) walk(node.children);
    }
  };
  walk(nodes);
  return paths;
}
