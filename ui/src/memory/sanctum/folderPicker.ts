// The folders the private-folder panel offers for sealing: a walk of the vault's visible folders
// in the locale's order, with the depth of each, and the test that leaves out folders already
// inside a sealed root. Plain functions over a directory listing, so the walk runs against a map
// in tests.

import { normalizeUiPath } from '../../shell';

export interface FolderEntry {
  /** Absolute, "/"-separated. */
  readonly path: string;
  readonly name: string;
  /** 0 for a folder directly in the vault. */
  readonly depth: number;
}

export interface FolderListing {
  readDir(path: string): Promise<ReadonlyArray<{ readonly name: string; readonly isDirectory: boolean; readonly isSymlink: boolean }>>;
}

/** Tool, sync and system folders are never offered, nor is anything else whose name starts with ".". */
export function isHiddenFolderName(name: string): boolean {
  return name.startsWith('.') || name === 'node_modules';
}

/**
 * Every visible folder below the vault, depth first, each folder's children sorted by `compare`.
 * Links are not entered: a link back to an ancestor would make the walk endless. A folder that
 * cannot be listed contributes only itself.
 */
export async function scanVaultFolders(vaultPath: string, listing: FolderListing, compare: (a: string, b: string) => number): Promise<FolderEntry[]> {
  const found: FolderEntry[] = [];
  const walk = async (folder: string, depth: number): Promise<void> => {
    let entries: Awaited<ReturnType<FolderListing['readDir']>>;
    try {
      entries = await listing.readDir(folder);
    } catch {
      return;
    }
    const children = entries.filter((entry) => entry.isDirectory && !entry.isSymlink && entry.name !== '' && !isHiddenFolderName(entry.name));
    for (const child of [...children].sort((a, b) => compare(a.name, b.name))) {
      const path = `${folder}/${child.name}`;
      found.push({ path, name: child.name, depth });
      await walk(path, depth + 1);
    }
  };
  await walk(normalizeUiPath(vaultPath), 0);
  return found;
}

function isInside(path: string, root: string): boolean {
  return path === root || path.startsWith(`${root}/`);
}

/** The folders that are not a root nor inside one, whose name holds `filter` regardless of case. */
export function offerableFolders(folders: readonly FolderEntry[], roots: readonly string[], filter: string): FolderEntry[] {
  const sealed = roots.map(normalizeUiPath);
  const wanted = filter.trim().toLocaleLowerCase();
  return folders.filter((folder) => !sealed.some((root) => isInside(folder.path, root)) && (wanted === '' || folder.name.toLocaleLowerCase().includes(wanted)));
}

/** A root as the panel names it: relative to the vault, the vault itself as "/". */
export function rootLabel(vaultPath: string, root: string): string {
  const vault = normalizeUiPath(vaultPath);
  const path = normalizeUiPath(root);
  if (path === vault || path === '') return '/';
  return path.startsWith(`${vault}/`) ? path.slice(vault.length + 1) : path;
}
