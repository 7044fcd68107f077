// Which vault files the media engine takes in and how a path handed over by another feature (or
// a recall hit) becomes a vault-relative one: never a hidden component, never outside the vault.

import { isExcludedFromDiscovery } from '../catalog';

export const FACET_REFERENCE_MIME_TYPES: readonly string[] = ['image/png', 'image/jpeg', 'image/webp'];

export function lastPathComponent(path: string): string {
  const parts = path.replace(/\\/g, '/').split('/');
  return parts[parts.length - 1] ?? '';
}

// The media rules are the catalog's: one table of extensions and MIME types for discovery and intake.
export { mimeTypeForMediaPath as facetMimeTypeForPath, isExcludedFromDiscovery as isFacetDiscoveryExcludedPath } from '../catalog';

/** The vault-relative form of a path, or null when it lies outside the vault or is excluded. */
export function toVaultRelative(vaultRoot: string, path: string): string | null {
  const root = vaultRoot.replace(/\\/g, '/').replace(/\/+$/, '');
  let candidate = path.replace(/\\/g, '/');
  if (!candidate.startsWith('/') && !/^[A-Za-z]:\//.test(candidate)) {
    if (candidate.startsWith('./')) candidate = candidate.slice(2);
    if (candidate === '' || isExcludedFromDiscovery(candidate)) return null;
    if (candidate.split('/').some((part) => part === '..')) return null;
    return candidate;
  }
  if (!candidate.startsWith(`${root}/`)) return null;
  const rest = candidate.slice(root.length + 1);
  if (rest === '' || isExcludedFromDiscovery(rest) || rest.split('/').some((part) => part === '..')) return null;
  return rest;
}
