// The page's copy of the open vault's private-folder roots, and the test whether a path lies in
// a private folder. It fails toward protection: until the set is installed for a vault, and
// after it is cleared, every path counts as private, so nothing private can leave the device
// while the roots are still being loaded.
//
// Roots are kept twice, absolute and relative to the vault, so that absolute paths (file
// watcher, tree) and vault-relative paths (assistant tools, manifest) are recognised alike.

import { normalizeUiPath } from '../shell';

export type VaultNamespace = 'sanctum' | 'master';

interface SanctumSet {
  readonly ready: boolean;
  /** Normalised absolute roots, none empty. */
  readonly absolute: readonly string[];
  /** The roots below the vault, relative to it; roots equal to or outside the vault are not here. */
  readonly relative: readonly string[];
  readonly vaultPath: string;
}

const not_ready: SanctumSet = { ready: false, absolute: [], relative: [], vaultPath: '' };

let current: SanctumSet = not_ready;

export function setSanctumRoots(roots: readonly string[], vaultPath: string): void {
  const vault = normalizeUiPath(vaultPath);
  const absolute = roots.map(normalizeUiPath).filter((root) => root !== '');
  const relative = absolute.filter((root) => vault !== '' && root.startsWith(`${vault}/`)).map((root) => root.slice(vault.length + 1));
  current = { ready: true, absolute, relative, vaultPath: vault };
}

export function clearSanctumRoots(): void {
  current = not_ready;
}

export function isSanctumSetReady(): boolean {
  return current.ready;
}

/** A copy of the absolute roots, or null when the set is not ready or belongs to another vault. */
export function getSanctumRootsSnapshot(vaultPath: string): string[] | null {
  if (!current.ready || current.vaultPath !== normalizeUiPath(vaultPath)) return null;
  return [...current.absolute];
}

/**
 * Resolves "." and ".." lexically, as the core's path normalisation does, so that a path
 * cannot walk into a private folder through a public one. Null when the path climbs above
 * its start (above "/" or above the first component of a relative path).
 */
export function resolveDotSegments(path: string): string | null {
  const absolute = path.startsWith('/');
  const kept: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (kept.length === 0) return null;
      kept.pop();
    } else {
      kept.push(part);
    }
  }
  return (absolute ? '/' : '') + kept.join('/');
}

function isUnder(path: string, root: string): boolean {
  return path === root || path.startsWith(`${root}/`);
}

export function isSanctumPath(path: string): boolean {
  if (!current.ready) {
    console.warn('[Sanctum] isSanctumPath called before set ready — failing toward protection:', path);
    return true;
  }
  const normalised = resolveDotSegments(normalizeUiPath(path));
  // A path that climbs out of where it starts could name anything: protect it.
  if (normalised === null) return true;
  return current.absolute.some((root) => isUnder(normalised, root)) || current.relative.some((root) => isUnder(normalised, root));
}

export function namespaceForPath(path: string): VaultNamespace {
  return isSanctumPath(path) ? 'sanctum' : 'master';
}
