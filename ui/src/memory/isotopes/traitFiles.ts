// The file access the trait services need, as a small port over the shell's file service so
// the services can be tested against a plain map of files.

import { fsService } from '../../shell';

export interface TraitFiles {
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
  mkdir(path: string): Promise<void>;
  /** Names of the files directly in a folder; a missing folder has none. */
  fileNames(folder: string): Promise<string[]>;
}

export const shell_trait_files: TraitFiles = {
  exists: (path) => fsService.exists(path),
  readText: (path) => fsService.readTextFile(path),
  writeText: (path, text) => fsService.writeTextFile(path, text),
  mkdir: (path) => fsService.mkdir(path, { recursive: true }),
  async fileNames(folder) {
    if (!(await fsService.exists(folder))) return [];
    const entries = await fsService.readDir(folder);
    return entries.filter((entry) => entry.isFile && !entry.isSymlink).map((entry) => entry.name);
  },
};

export const joinVault = (vaultPath: string, relative: string) => `${vaultPath.replace(/\/+$/, '')}/${relative}`;
