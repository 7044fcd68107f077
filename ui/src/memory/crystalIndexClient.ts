// The crystal index client: keeps the core's crystal index of the open vault current. At every
// vault start it opens the index and either builds it whole or refreshes only what the plan
// says changed; afterwards every note the watcher reports is refreshed or removed at once.
//
// Opens are shared per vault (a second open while one runs waits for the same answer), and an
// open for a vault that is no longer the open one is refused, so a late start can never install
// the previous vault's index over the current one. Queued work runs one piece at a time, each
// piece opening the index first; the live refreshes do not wait for the queue, the core's
// service lock orders them with everything else. The views hear of every change through the
// window event below.

import { createChain, fsService, invoke, useAppStore, type CrystalIndexHealth, type ManifestEntry } from '../shell';
import { vaultEventBus } from './vaultEventBus';

export const crystal_index_stale_vault_open = 'CRYSTAL_INDEX_STALE_VAULT_OPEN';
export const crystal_index_changed_event = 'quorvantis-crystal-index-changed';

export interface CrystalIndexChangedDetail {
  readonly vaultPath: string;
  /** Each removed path once; absent when nothing was removed. */
  readonly removedPaths?: readonly string[];
}

const opens = new Map<string, Promise<CrystalIndexHealth>>();
const queue = createChain();
let liveUnsubscribe: (() => void) | null = null;

function announce(vaultPath: string, removed: readonly string[]): void {
  const unique = [...new Set(removed)];
  const detail: CrystalIndexChangedDetail = unique.length > 0 ? { vaultPath, removedPaths: unique } : { vaultPath };
  window.dispatchEvent(new CustomEvent(crystal_index_changed_event, { detail }));
}

/** Opens (or reopens) the index of `vaultPath`; rejects with the stale-vault word for a vault no longer open. */
export function openCrystalIndex(vaultPath: string): Promise<CrystalIndexHealth> {
  if (useAppStore.getState().vaultPath !== vaultPath) return Promise.reject(new Error(crystal_index_stale_vault_open));
  const running = opens.get(vaultPath);
  if (running) return running;
  const open = invoke('crystal_index_open_vault', { vaultPath }).finally(() => opens.delete(vaultPath));
  opens.set(vaultPath, open);
  return open;
}

/** A full build when the index is empty, unsealed or written by an older logic version. */
export function needsFullBuild(health: CrystalIndexHealth): boolean {
  return health.count === 0 || health.integrity_seal === null || health.integrity_seal === '' || health.logic_version_stale;
}

/** Runs `work` after every piece queued before it, with the index of `vaultPath` freshly opened. */
export function runCrystalWork<T>(vaultPath: string, work: (health: CrystalIndexHealth) => Promise<T>): Promise<T> {
  return queue(async () => work(await openCrystalIndex(vaultPath)));
}

async function incremental(vaultPath: string, manifest: readonly ManifestEntry[], verify: boolean): Promise<void> {
  const paths = manifest.filter((entry) => !entry.isDir && entry.path.endsWith('.md')).map((entry) => entry.path);
  const plan = await invoke('crystal_index_plan_scan', { filePaths: paths, verifyIndexed: verify });
  let failures = 0;
  for (const path of plan.stale_paths) {
    try {
      await invoke('crystal_index_remove', { filePath: path });
    } catch (err) {
      failures += 1;
      console.warn('[CrystalIndex] remove failed:', path, err);
    }
  }
  for (const path of plan.needs_work) {
    try {
      await invoke('crystal_index_upsert', { filePath: path });
    } catch (err) {
      failures += 1;
      console.warn('[CrystalIndex] upsert failed:', path, err);
    }
  }
  console.info(
    `[CrystalIndex] incremental: ${plan.needs_work.length} changed · ${plan.stale_paths.length} stale removed · ${plan.stat_skipped} unchanged · ${plan.missing} missing · ${failures} failed`,
  );
  if (plan.needs_work.length > 0 || plan.stale_paths.length > 0) announce(vaultPath, plan.stale_paths);
}

/** Brings the index of `vaultPath` up to date: a full build or the planned refresh. */
export function refreshCrystalIndex(vaultPath: string, manifest: readonly ManifestEntry[], options: { verifyContent?: boolean } = {}): Promise<void> {
  return runCrystalWork(vaultPath, async (health) => {
    if (needsFullBuild(health)) {
      const report = await invoke('crystal_index_build');
      console.info(`[CrystalIndex] built: ${report.indexed} crystals of ${report.total_files} notes`);
      announce(vaultPath, []);
      return;
    }
    await incremental(vaultPath, manifest, options.verifyContent === true);
  });
}

/** A note the live refresh looks at: Markdown outside the hidden system folders. */
export function isLiveCrystalPath(path: string): boolean {
  const p = path.replace(/\\/g, '/');
  if (!p.endsWith('.md')) return false;
  return !p.split('/').some((part) => part === '.quorvantis' || part === '.quorvantis_sys');
}

/** Refreshes each existing note and removes each gone one; one announcement for the batch. */
export async function applyLiveCrystalChanges(vaultPath: string, paths: readonly string[]): Promise<void> {
  const removed: string[] = [];
  let changed = false;
  for (const path of paths.filter(isLiveCrystalPath)) {
    try {
      if (await fsService.exists(path)) {
        await invoke('crystal_index_upsert', { filePath: path });
      } else {
        await invoke('crystal_index_remove', { filePath: path });
        removed.push(path);
      }
      changed = true;
    } catch (err) {
      console.warn('[CrystalIndex] live refresh failed:', path, err);
    }
  }
  if (changed && useAppStore.getState().vaultPath === vaultPath) announce(vaultPath, removed);
}

function followLiveChanges(): void {
  if (liveUnsubscribe) return;
  liveUnsubscribe = vaultEventBus.subscribe({
    id: 'crystal-index',
    match: isLiveCrystalPath,
    onEvent: (paths) => {
      const vault = useAppStore.getState().vaultPath;
      if (vault !== null) void applyLiveCrystalChanges(vault, paths);
    },
  });
}

/** The per-vault start: follows the watcher from now on and refreshes the index once. */
export async function startCrystalIndexClient(vaultPath: string, manifest: readonly ManifestEntry[], isCurrent: () => boolean): Promise<void> {
  followLiveChanges();
  if (!isCurrent()) return;
  try {
    await refreshCrystalIndex(vaultPath, manifest);
  } catch (err) {
    // A vault switch during the start is not a failure: the next vault's start follows.
    if (err instanceof Error && err.message === crystal_index_stale_vault_open) return;
    throw err;
  }
}

/** Test hook: forgets the live subscription and any shared open. */
export function resetCrystalIndexClient(): void {
  liveUnsubscribe?.();
  liveUnsubscribe = null;
  opens.clear();
}
