// Entry points of vault selection used by the vault picker. Opening and creating vaults (the
// folder dialog, the library, the switch transaction) are not wired yet; until then a request
// is only recorded on the console, so the picker can already be driven end to end.

export function requestOpenLocalVault(): void {
  console.info('[VaultSelector] Open local vault requested; vault selection is not available yet');
}
