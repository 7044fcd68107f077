// The injection pool: the open vault's traits that are confident enough to shape replies, read
// once per vault and again shortly after a trait becomes injectable. The chat asks it for the
// injection text of each turn.

import { samePath, useAppStore } from '../../shell';
import { isotope_injectable_event } from './isotopeConsolidate';
import { buildIsotopeInjection, isotope_folder, parseInjectable, type InjectableIsotope, type InjectionOptions } from './isotopeTraits';
import { joinVault, shell_trait_files, type TraitFiles } from './traitFiles';

export const pool_reload_delay_ms = 500;

interface PoolState {
  vaultPath: string | null;
  records: InjectableIsotope[];
  listening: boolean;
  reloadTimer: ReturnType<typeof setTimeout> | null;
  /** The load in flight or waiting to run, if any: a turn waits for it so that it never sends yesterday's pool. */
  loading: Promise<void> | null;
  /** A reload that was scheduled and has not finished, and the function that ends its wait. */
  scheduled: Promise<void> | null;
  releaseScheduled: (() => void) | null;
  files: TraitFiles;
}

const pool: PoolState = {
  vaultPath: null,
  records: [],
  listening: false,
  reloadTimer: null,
  loading: null,
  scheduled: null,
  releaseScheduled: null,
  files: shell_trait_files,
};

const openVault = () => useAppStore.getState().vaultPath;

async function readPool(vaultPath: string): Promise<InjectableIsotope[]> {
  const folder = joinVault(vaultPath, isotope_folder);
  const records: InjectableIsotope[] = [];
  for (const name of await pool.files.fileNames(folder).catch(() => [] as string[])) {
    if (!name.endsWith('.md')) continue;
    try {
      const record = parseInjectable(await pool.files.readText(`${folder}/${name}`));
      if (record) records.push(record.id === '' ? { ...record, id: name.slice(0, -3) } : record);
    } catch {
      // an unreadable trait is left out
    }
  }
  return records;
}

function load(vaultPath: string): Promise<void> {
  const run = readPool(vaultPath).then((records) => {
    const open = openVault();
    if (open !== null && samePath(open, vaultPath)) {
      pool.vaultPath = vaultPath;
      pool.records = records;
    }
  });
  const tracked = run.finally(() => {
    if (pool.loading === tracked) pool.loading = null;
  });
  pool.loading = tracked;
  return tracked;
}

function scheduleReload(): void {
  if (pool.reloadTimer !== null) clearTimeout(pool.reloadTimer);
  if (pool.releaseScheduled === null) {
    pool.scheduled = new Promise<void>((resolve) => (pool.releaseScheduled = resolve));
  }
  pool.reloadTimer = setTimeout(() => {
    pool.reloadTimer = null;
    const release = pool.releaseScheduled;
    pool.releaseScheduled = null;
    const vault = openVault();
    const done = vault !== null ? load(vault) : Promise.resolve();
    void done.finally(() => {
      if (pool.releaseScheduled === null) pool.scheduled = null;
      release?.();
    });
  }, pool_reload_delay_ms);
}

/** Loads the vault's pool and, once per page, starts following newly injectable traits. */
export async function runIsotopeInjectionPool(vaultPath: string): Promise<void> {
  if (!pool.listening && typeof window !== 'undefined') {
    pool.listening = true;
    window.addEventListener(isotope_injectable_event, scheduleReload);
  }
  if (pool.vaultPath !== null && !samePath(pool.vaultPath, vaultPath)) {
    pool.vaultPath = null;
    pool.records = [];
  }
  await load(vaultPath);
}

export function getInjectablePool(vaultPath: string | null): readonly InjectableIsotope[] {
  if (vaultPath === null || pool.vaultPath === null || !samePath(pool.vaultPath, vaultPath)) return [];
  return pool.records;
}

export function getIsotopeInjection(vaultPath: string | null, options: InjectionOptions = {}): string {
  return buildIsotopeInjection(getInjectablePool(vaultPath), options);
}

/** Resolves once no reload is waiting or running, so that a turn reads the pool as it now stands. */
export async function isotopePoolSettled(): Promise<void> {
  while (pool.scheduled !== null || pool.loading !== null) await (pool.scheduled ?? pool.loading)!.catch(() => undefined);
}

/** Tests: a fresh pool over the given files. */
export function resetIsotopePool(files: TraitFiles = shell_trait_files): void {
  if (pool.reloadTimer !== null) clearTimeout(pool.reloadTimer);
  pool.releaseScheduled?.();
  if (pool.listening && typeof window !== 'undefined') window.removeEventListener(isotope_injectable_event, scheduleReload);
  Object.assign(pool, { vaultPath: null, records: [], listening: false, reloadTimer: null, loading: null, scheduled: null, releaseScheduled: null, files });
}
