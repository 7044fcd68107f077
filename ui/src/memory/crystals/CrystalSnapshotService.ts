// The page's crystal store, over the crystal index and the shell's timer, and what keeps it
// current: the display watcher. The watcher is installed once, at the first load, and follows
//   - the vault's note changes (Markdown outside the system folders, and the isotope traits,
//     whose resonances the sidebar counts): a refresh 1000 ms after the last of a burst;
//   - the private-folder set becoming ready: a refresh at once;
//   - the crystal index client's change announcements for the open vault: removed crystals
//     leave the snapshot at once, then a refresh 120 ms later.
// Both delays share one timer, so a burst of either kind causes one refresh.

import { samePath, useAppStore } from '../../shell';
import { crystal_index_changed_event, isLiveCrystalPath, type CrystalIndexChangedDetail } from '../crystalIndexClient';
import { sanctum_set_ready_event } from '../sanctumSetService';
import { vaultEventBus } from '../vaultEventBus';
import { fetchArchivedCrystals, fetchCrystalSnapshot } from './crystalSnapshot';
import { createCrystalStore } from './crystalStore';

export const file_refresh_quiet_ms = 1000;
export const index_refresh_quiet_ms = 120;

const currentVault = () => useAppStore.getState().vaultPath;

let watching = false;
let refreshTimer: ReturnType<typeof setTimeout> | null = null;
let stopWatching: (() => void) | null = null;

export const useCrystalStore = createCrystalStore({
  currentVault,
  fetchSnapshot: (vaultPath) => fetchCrystalSnapshot(vaultPath),
  fetchArchived: (vaultPath) => fetchArchivedCrystals(vaultPath),
  schedule: (task, ms) => {
    const timer = setTimeout(task, ms);
    return () => clearTimeout(timer);
  },
  ensureWatcher: () => ensureCrystalDisplayWatcher(),
});

/** A new load after the running one of the open vault, else at once; nothing without a vault. */
export function requestCrystalSnapshotRefresh(): void {
  useCrystalStore.getState().requestRefresh();
}

function refreshAfter(ms: number): void {
  if (refreshTimer !== null) clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => {
    refreshTimer = null;
    requestCrystalSnapshotRefresh();
  }, ms);
}

/** What the display follows: crystal notes and the isotope traits. */
export function isCrystalDisplayPath(path: string): boolean {
  return isLiveCrystalPath(path) || path.replace(/\\/g, '/').includes('/.quorvantis/isotopes/');
}

function onIndexChanged(event: Event): void {
  const detail = (event as CustomEvent<CrystalIndexChangedDetail | undefined>).detail;
  const vault = currentVault();
  if (detail?.vaultPath && (vault === null || !samePath(detail.vaultPath, vault))) return;
  if (detail?.removedPaths && detail.removedPaths.length > 0) useCrystalStore.getState().removeCrystals(detail.removedPaths);
  refreshAfter(index_refresh_quiet_ms);
}

const onSanctumReady = () => requestCrystalSnapshotRefresh();

/** Installs the display watcher once. */
export function ensureCrystalDisplayWatcher(): void {
  if (watching) return;
  watching = true;
  const unsubscribe = vaultEventBus.subscribe({ id: 'crystal-display', match: isCrystalDisplayPath, onEvent: () => refreshAfter(file_refresh_quiet_ms) });
  window.addEventListener(sanctum_set_ready_event, onSanctumReady);
  window.addEventListener(crystal_index_changed_event, onIndexChanged);
  stopWatching = () => {
    unsubscribe();
    window.removeEventListener(sanctum_set_ready_event, onSanctumReady);
    window.removeEventListener(crystal_index_changed_event, onIndexChanged);
  };
}

/** The vault changed: the store starts again from "loading" and no refresh of the old one runs. */
export function resetCrystalStore(): void {
  if (refreshTimer !== null) clearTimeout(refreshTimer);
  refreshTimer = null;
  useCrystalStore.getState().reset();
}

/** Test hook: removes the watcher, so the next load installs it again. */
export function resetCrystalDisplayWatcher(): void {
  stopWatching?.();
  stopWatching = null;
  watching = false;
  if (refreshTimer !== null) clearTimeout(refreshTimer);
  refreshTimer = null;
}
