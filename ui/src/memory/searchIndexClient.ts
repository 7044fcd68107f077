// The full-text index client: asks the core to rebuild the open vault's index and records the
// vault as index-ready once the build ended (installed or failed) while it is still open, so
// content search never waits forever on a build that failed.

import { invoke, useAppStore } from '../shell';

function markReady(vaultPath: string, isCurrent: () => boolean): void {
  if (!isCurrent()) return;
  useAppStore.getState().setSearchIndexReadyVault(vaultPath);
}

/** Answers the number of indexed files; rejects with the command's error. */
export async function buildSearchIndex(vaultPath: string, isCurrent: () => boolean): Promise<number> {
  let report: { count: number; installed: boolean };
  try {
    report = await invoke('search_build_index', { vaultPath });
  } catch (err) {
    markReady(vaultPath, isCurrent);
    throw err;
  }
  // A build superseded by a newer one installed nothing; the newer build marks its own vault.
  if (report.installed) markReady(vaultPath, isCurrent);
  return report.count;
}
