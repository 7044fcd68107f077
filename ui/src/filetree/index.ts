// The sidebar's file tree and the vault manifest: what other features may import.
// Stand-ins until the tree lands: an empty tree and an empty manifest.

import type { ManifestEntry, TreeNode } from '../shell';

/** The vault's top level with every stored expanded folder loaded and open. */
export async function buildFileTreeWithExpansionState(_vaultPath: string): Promise<TreeNode[]> {
  return [];
}

/** Every entry of the vault, in walk order. */
export async function buildManifest(_vaultPath: string): Promise<ManifestEntry[]> {
  return [];
}

/** The entries with `tags` filled for Markdown notes. */
export async function enrichManifestWithTags(entries: readonly ManifestEntry[]): Promise<ManifestEntry[]> {
  return [...entries];
}
