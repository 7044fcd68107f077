// Prepares the page's private-folder set when a vault opens and keeps it current while files
// change. Until `initSanctumSet` has installed the roots, every path counts as private, so no
// memory service can send a private note while the roots are still loading.

import { invoke } from '../shell';
import { clearSanctumRoots, setSanctumRoots } from './sanctumSet';
import { vaultEventBus } from './vaultEventBus';

export const sanctum_refresh_quiet_ms = 800;
export const sanctum_set_ready_event = 'quorvantis:sanctum-set-ready';

let subscription: { readonly vaultPath: string; readonly stop: () => void } | null = null;
let refreshTimer: ReturnType<typeof setTimeout> | null = null;

function readRoots(raw: unknown): string[] {
  if (!Array.isArray(raw) || !raw.every((root) => typeof root === 'string')) {
    throw new Error('cfp_refresh_sanctum_roots answered something other than a list of paths');
  }
  return raw as string[];
}

/** Re-resolves the roots; a failure keeps the previous set. */
export async function refreshSanctumSet(vaultPath: string): Promise<boolean> {
  try {
    setSanctumRoots(readRoots(await invoke('cfp_refresh_sanctum_roots', { vaultPath })), vaultPath);
    return true;
  } catch (err) {
    console.error('[Sanctum] refresh failed — keeping previous set:', err);
    return false;
  }
}

// One subscription per vault: a burst of file events refreshes the set once, after the quiet.
function followVault(vaultPath: string): void {
  if (subscription?.vaultPath === vaultPath) return;
  subscription?.stop();
  if (refreshTimer !== null) clearTimeout(refreshTimer);
  refreshTimer = null;
  const stop = vaultEventBus.subscribe({
    id: 'sanctum-set',
    match: () => true,
    onEvent: () => {
      if (refreshTimer !== null) clearTimeout(refreshTimer);
      refreshTimer = setTimeout(() => {
        refreshTimer = null;
        void refreshSanctumSet(vaultPath);
      }, sanctum_refresh_quiet_ms);
    },
  });
  subscription = { vaultPath, stop };
}

/** Answers the installed roots; a failure of either command rejects and sends no event. */
export async function initSanctumSet(vaultPath: string): Promise<string[]> {
  const started = performance.now();
  clearSanctumRoots();
  await invoke('sanctum_registry_ensure', { vaultPath });
  const ensured = performance.now();
  const roots = readRoots(await invoke('cfp_refresh_sanctum_roots', { vaultPath }));
  setSanctumRoots(roots, vaultPath);
  followVault(vaultPath);
  if (typeof window !== 'undefined') {
    window.dispatchEvent(new CustomEvent(sanctum_set_ready_event, { detail: { vaultPath } }));
  }
  console.info(
    `[Sanctum] set ready: ${roots.length} root(s) · registry ${Math.round(ensured - started)} ms · roots ${Math.round(performance.now() - ensured)} ms`,
  );
  return roots;
}

/** Test seam: forgets the per-vault subscription and any pending refresh. */
export function resetSanctumSetService(): void {
  subscription?.stop();
  subscription = null;
  if (refreshTimer !== null) clearTimeout(refreshTimer);
  refreshTimer = null;
}
