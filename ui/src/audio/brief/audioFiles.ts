// The file operations the audio store and library use, behind one swappable record so their
// tests run on an in-memory vault. The defaults go through the shell's file service.

import { fsService, shellFS, type FileStat } from '../../shell';

export interface AudioFiles {
  readText(path: string): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
  readBytes(path: string): Promise<Uint8Array>;
  exists(path: string): Promise<boolean>;
  remove(path: string): Promise<void>;
  /** Every file below `folder`, absolute; never rejects. */
  listFiles(folder: string, recursive?: boolean): Promise<string[]>;
  /** One folder's entries; never rejects. */
  readDir(folder: string): Promise<readonly { name: string; isDirectory: boolean; isFile: boolean; isSymlink?: boolean }[]>;
  stat(path: string): Promise<FileStat | null>;
}

export const shell_audio_files: AudioFiles = {
  readText: (path) => shellFS.readFile(path),
  writeText: (path, text) => shellFS.writeFile(path, text),
  readBytes: (path) => fsService.readFile(path),
  exists: (path) => shellFS.exists(path),
  remove: (path) => shellFS.remove(path),
  listFiles: (folder, recursive = true) => shellFS.listFiles(folder, recursive),
  readDir: async (folder) => {
    try {
      return await fsService.readDir(folder);
    } catch {
      return [];
    }
  },
  stat: async (path) => {
    try {
      return await fsService.stat(path);
    } catch {
      return null;
    }
  },
};

let files: AudioFiles = shell_audio_files;

export const audioFiles = (): AudioFiles => files;

/** Tests swap the file record; the answer puts the previous one back. */
export function setAudioFiles(next: AudioFiles): () => void {
  const previous = files;
  files = next;
  return () => {
    files = previous;
  };
}

export const joinVault = (vaultPath: string, relative: string) => `${vaultPath.replace(/\/+$/, '')}/${relative}`;
