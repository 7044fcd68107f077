// Which vault files the media engine takes in and how a path handed over by another feature (or
// a recall hit) becomes a vault-relative one: never a hidden component, never outside the vault.

const mime_by_extension: Readonly<Record<string, string>> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  avif: 'image/avif',
  bmp: 'image/bmp',
  tif: 'image/tiff',
  tiff: 'image/tiff',
  mp4: 'video/mp4',
  m4v: 'video/mp4',
  mov: 'video/quicktime',
};

export const FACET_REFERENCE_MIME_TYPES: readonly string[] = ['image/png', 'image/jpeg', 'image/webp'];

export function lastPathComponent(path: string): string {
  const parts = path.replace(/\\/g, '/').split('/');
  return parts[parts.length - 1] ?? '';
}

/** The lower-cased extension, or null without a dot after the first character or with a dot last. */
export function facetExtension(path: string): string | null {
  const name = lastPathComponent(path);
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toLowerCase();
}

export function facetMimeTypeForPath(path: string): string | null {
  const extension = facetExtension(path);
  return extension === null ? null : (mime_by_extension[extension] ?? null);
}

export function isFacetDiscoveryExcludedPath(path: string): boolean {
  return path
    .replace(/\\/g, '/')
    .split('/')
    .some((part) => part !== '' && part.startsWith('.'));
}

/** The vault-relative form of a path, or null when it lies outside the vault or is excluded. */
export function toVaultRelative(vaultRoot: string, path: string): string | null {
  const root = vaultRoot.replace(/\\/g, '/').replace(/\/+$/, '');
  let candidate = path.replace(/\\/g, '/');
  if (!candidate.startsWith('/') && !/^[A-Za-z]:\//.test(candidate)) {
    if (candidate.startsWith('./')) candidate = candidate.slice(2);
    if (candidate === '' || isFacetDiscoveryExcludedPath(candidate)) return null;
    if (candidate.split('/').some((part) => part === '..')) return null;
    return candidate;
  }
  if (!candidate.startsWith(`${root}/`)) return null;
  const rest = candidate.slice(root.length + 1);
  if (rest === '' || isFacetDiscoveryExcludedPath(rest) || rest.split('/').some((part) => part === '..')) return null;
  return rest;
}
