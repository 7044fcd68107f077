// The file adapter the crystal rewrites go through: the crystal services' vault adapter, one
// per vault (the path without trailing "/"), so that every rewrite of one note queues behind the
// others on the same adapter. And the single-crystal index refresh that follows a rewrite.

import { useAppStore, type ManifestEntry } from '../../../shell';
import { refreshCrystalIndex } from '../../crystalIndexClient';
import { relativeCrystalPath } from '../../crystallize/crystalRules';
import { ShellCoreAdapter } from '../../crystallize/ShellCoreAdapter';

const adapters = new Map<string, ShellCoreAdapter>();

export function crystalFilesFor(vaultPath: string): ShellCoreAdapter {
  const key = vaultPath.replace(/\/+$/, '');
  let adapter = adapters.get(key);
  if (!adapter) {
    adapter = new ShellCoreAdapter(key);
    adapters.set(key, adapter);
  }
  return adapter;
}

/** The crystal's path inside the vault, or null when it lies elsewhere (nothing can be written then). */
export function vaultRelativeCrystal(vaultPath: string | null, path: string): string | null {
  if (vaultPath === null || path === '') return null;
  const vault = vaultPath.replace(/\/+$/, '');
  if (!path.startsWith(`${vault}/`)) return null;
  return relativeCrystalPath(vault, path);
}

function manifestEntryOf(vaultPath: string, path: string): ManifestEntry {
  const nameWithExt = path.slice(path.lastIndexOf('/') + 1);
  const dot = nameWithExt.lastIndexOf('.');
  return {
    path,
    relativePath: relativeCrystalPath(vaultPath, path),
    name: dot > 0 ? nameWithExt.slice(0, dot) : nameWithExt,
    nameWithExt,
    ext: dot > 0 ? nameWithExt.slice(dot + 1).toLowerCase() : '',
    isDir: false,
  };
}

/** Re-indexes one crystal (absolute path) in the open vault's crystal index and announces it. */
export async function refreshCrystalIndexPath(path: string): Promise<void> {
  const vaultPath = useAppStore.getState().vaultPath;
  if (vaultPath === null) throw new Error('vault unavailable');
  await refreshCrystalIndex(vaultPath, [manifestEntryOf(vaultPath, path)]);
}
