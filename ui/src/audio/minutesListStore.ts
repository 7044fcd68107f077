// The vault's Minutes notes for the sidebar. Loads may overlap (vault switches, a finished
// recording); only the newest load's result is applied.

import { create } from 'zustand';
import { fsService } from '../shell';
import { minutesEntryFrom } from './minutesFrontMatter';
import { minutesStats, type MinutesEntry } from './minutesList';
import { minutes_folder } from './minutesPipeline';

export interface MinutesListFiles {
  exists(path: string): Promise<boolean>;
  /** Names of the regular files directly in the folder. */
  listFileNames(folder: string): Promise<readonly string[]>;
  readText(path: string): Promise<string>;
  mtimeMs(path: string): Promise<number>;
}

export interface MinutesListState {
  status: 'idle' | 'loading' | 'ready' | 'error';
  vaultPath: string | null;
  entries: readonly MinutesEntry[];
  stats: { today: number; pending: number; total: number };
  errorMessage: string | null;
  load(vaultPath: string | null): Promise<void>;
}

const read_batch = 24;
const empty_stats = { today: 0, pending: 0, total: 0 };

export const shell_minutes_files: MinutesListFiles = {
  exists: (path) => fsService.exists(path),
  listFileNames: async (folder) => (await fsService.readDir(folder)).filter((e) => e.isFile && !e.isDirectory).map((e) => e.name),
  readText: (path) => fsService.readTextFile(path),
  mtimeMs: async (path) => (await fsService.stat(path)).mtimeMs,
};

async function readEntries(folder: string, files: MinutesListFiles): Promise<MinutesEntry[]> {
  const names = (await files.listFileNames(folder)).filter((name) => name.toLowerCase().endsWith('.md')).sort();
  const entries: MinutesEntry[] = [];
  for (let at = 0; at < names.length; at += read_batch) {
    const batch = await Promise.all(
      names.slice(at, at + read_batch).map(async (name) => {
        const path = `${folder}/${name}`;
        try {
          const [text, mtime] = await Promise.all([files.readText(path), files.mtimeMs(path).catch(() => null)]);
          return minutesEntryFrom(path, text, mtime);
        } catch {
          return null; // an unreadable note is left out of the list
        }
      }),
    );
    for (const entry of batch) if (entry) entries.push(entry);
  }
  return entries;
}

export function createMinutesListStore(files: MinutesListFiles = shell_minutes_files, now: () => number = Date.now) {
  let generation = 0;
  return create<MinutesListState>()((set, get) => ({
    status: 'idle',
    vaultPath: null,
    entries: [],
    stats: empty_stats,
    errorMessage: null,
    async load(vaultPath) {
      const mine = ++generation;
      if (!vaultPath) {
        set({ status: 'idle', vaultPath: null, entries: [], stats: empty_stats, errorMessage: null });
        return;
      }
      const current = get();
      if (!(current.vaultPath === vaultPath && current.entries.length > 0)) set({ status: 'loading', vaultPath, errorMessage: null });
      const folder = `${vaultPath.replace(/\/+$/, '')}/${minutes_folder}`;
      try {
        const entries = (await files.exists(folder)) ? await readEntries(folder, files) : [];
        if (mine !== generation) return;
        set({ status: 'ready', vaultPath, entries, stats: minutesStats(entries, now()), errorMessage: null });
      } catch (error) {
        if (mine !== generation) return;
        const message = error instanceof Error && error.message !== '' ? error.message : 'Minutes folder unavailable';
        set({ status: 'error', vaultPath, entries: [], stats: empty_stats, errorMessage: message });
      }
    },
  }));
}

export const useMinutesListStore = createMinutesListStore();
