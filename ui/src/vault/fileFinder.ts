// Finds the file an embed names (`![[photo.png]]`) the way users expect from other note tools:
// next to the current note first, then at the vault root (each with its "assets" folder), and
// only then anywhere in the vault by name, ignoring case. The vault-wide listing is cached per
// vault, because a note full of embeds would otherwise walk the vault once per embed; the
// editor forgets it after it copies dropped files in.

import { fsService, normalizeUiPath } from '../shell';

interface FileListCache {
  readonly vaultPath: string;
  readonly files: readonly string[];
}

let cache: FileListCache | null = null;

export function clearFileListCache(): void {
  cache = null;
}

function folderOf(path: string): string {
  const slashed = normalizeUiPath(path);
  const cut = slashed.lastIndexOf('/');
  return cut < 0 ? '' : slashed.slice(0, cut);
}

function lastComponent(path: string): string {
  const parts = path.split('/');
  return parts[parts.length - 1] ?? '';
}

async function existsQuietly(path: string): Promise<boolean> {
  try {
    return await fsService.exists(path);
  } catch {
    return false;
  }
}

/** Every file below `folder`, skipping dot-named entries; an unreadable subfolder adds nothing. */
async function listFilesBelow(folder: string, isRoot: boolean): Promise<string[]> {
  let entries;
  try {
    entries = await fsService.readDir(folder);
  } catch (err) {
    if (isRoot) throw err;
    return [];
  }
  const files: string[] = [];
  for (const entry of entries) {
    if (entry.name.startsWith('.')) continue;
    const path = `${folder}/${entry.name}`;
    // Symbolic links to folders are not followed, so a link cycle cannot trap the walk.
    if (entry.isDirectory && !entry.isSymlink) files.push(...(await listFilesBelow(path, false)));
    else if (entry.isFile) files.push(path);
  }
  return files;
}

/** The absolute path of the file `name` names, or null when the vault holds none. */
export async function findFileInVault(name: string, vaultPath: string, currentFilePath?: string): Promise<string | null> {
  const vault = normalizeUiPath(vaultPath);
  const folders = currentFilePath ? [folderOf(currentFilePath), `${folderOf(currentFilePath)}/assets`] : [];
  folders.push(vault, `${vault}/assets`);
  for (const folder of folders) {
    const candidate = `${folder}/${name}`;
    if (await existsQuietly(candidate)) return candidate;
  }

  if (!cache || cache.vaultPath !== vault || cache.files.length === 0) {
    try {
      cache = { vaultPath: vault, files: await listFilesBelow(vault, true) };
    } catch (err) {
      console.error('[FileFinder] Failed to list vault:', err);
      return null;
    }
  }
  const wanted = name.toLowerCase();
  return cache.files.find((file) => lastComponent(file).toLowerCase() === wanted) ?? null;
}
