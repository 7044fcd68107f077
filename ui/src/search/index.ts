// The memory search store behind the quick-open panel: what other features may import.
// A stand-in until the search panel lands: it only remembers which vault's index is ready.

let readyVault: string | null = null;

/** Records that the full-text index of `vaultPath` was built (null: none is). */
export function setSearchIndexReadyVault(vaultPath: string | null): void {
  readyVault = vaultPath;
}

export function searchIndexReadyVault(): string | null {
  return readyVault;
}
