// The UI's thin text-file layer over the shell's scoped file access: read and write a text
// file, list the files and folders of a tree, append and test existence. One shared instance,
// `shellFS`. The shell's scope decides what may be touched; reads and writes reject after
// logging, listings and tests never reject.
//
// The walks never descend into a symbolic link: a link to an ancestor folder would otherwise
// make the walk endless.

import type { DirEntry, FileStat } from './serviceMap';
import { fsService } from './shellServices';

export interface ShellFileAccess {
  exists(path: string): Promise<boolean>;
  readTextFile(path: string): Promise<string>;
  writeTextFile(path: string, contents: string): Promise<void>;
  mkdir(path: string, options: { recursive?: boolean }): Promise<void>;
  readDir(path: string): Promise<readonly DirEntry[]>;
  /** Replaces an existing target. Absent in test doubles that never publish by rename. */
  rename?(from: string, to: string): Promise<void>;
  remove?(path: string, options: { recursive?: boolean }): Promise<void>;
  /** Follows links. Absent in test doubles that never tell files apart. */
  stat?(path: string): Promise<FileStat>;
}

function logFailure(operation: string, path: string, error: unknown): void {
  console.error(`[ShellFS] ${operation} failed: ${path}`, error);
}

/**
 * A vault folder joined in front of an absolute path inside the same vault ("/v//v/a.md")
 * collapses to the inner absolute path; any other "//" stays as it is.
 */
export function repairJoinedPath(path: string): string {
  const at = path.indexOf('//', 1);
  if (at <= 0) return path;
  const prefix = path.slice(0, at);
  const rest = `/${path.slice(at + 2)}`;
  return rest.startsWith(`${prefix}/`) ? rest : path;
}

function parentOf(path: string): string {
  return path.slice(0, path.lastIndexOf('/'));
}

export class ShellFileService {
  constructor(private readonly fs: ShellFileAccess = fsService) {}

  async readFile(path: string): Promise<string> {
    const repaired = repairJoinedPath(path);
    try {
      return await this.fs.readTextFile(repaired);
    } catch (error) {
      logFailure('readFile', repaired, error);
      throw error;
    }
  }

  async writeFile(path: string, text: string): Promise<void> {
    const repaired = repairJoinedPath(path);
    try {
      const parent = parentOf(repaired);
      if (parent !== '' && !(await this.fs.exists(parent))) await this.fs.mkdir(parent, { recursive: true });
      await this.fs.writeTextFile(repaired, text);
    } catch (error) {
      logFailure('writeFile', repaired, error);
      throw error;
    }
  }

  private async walk(folder: string, recursive: boolean, collect: 'files' | 'folders', into: string[]): Promise<void> {
    let entries: readonly DirEntry[];
    try {
      entries = await this.fs.readDir(folder);
    } catch {
      return; // an unreadable folder contributes nothing
    }
    for (const entry of entries) {
      if (entry.name === '' || entry.name.startsWith('.')) continue;
      const path = `${folder}/${entry.name}`;
      if (entry.isSymlink) {
        if (collect === 'files' && entry.isFile && !entry.isDirectory) into.push(path);
        continue;
      }
      if (entry.isDirectory) {
        if (collect === 'folders') into.push(path);
        if (recursive) await this.walk(path, recursive, collect, into);
        continue;
      }
      if (collect === 'files') into.push(path);
    }
  }

  async listFiles(folder: string, recursive = true): Promise<string[]> {
    const files: string[] = [];
    try {
      await this.walk(folder.replace(/\/+$/, ''), recursive, 'files', files);
      return files;
    } catch (error) {
      logFailure('listFiles', folder, error);
      return [];
    }
  }

  async listFolders(folder: string): Promise<string[]> {
    const folders: string[] = [];
    try {
      await this.walk(folder.replace(/\/+$/, ''), true, 'folders', folders);
      return folders;
    } catch (error) {
      logFailure('listFolders', folder, error);
      return [];
    }
  }

  async appendToFile(path: string, text: string): Promise<void> {
    const repaired = repairJoinedPath(path);
    try {
      const current = (await this.exists(repaired)) ? await this.fs.readTextFile(repaired) : '';
      await this.writeFile(repaired, current + text);
    } catch (error) {
      logFailure('appendToFile', repaired, error);
      throw error;
    }
  }

  async makeFolder(path: string): Promise<void> {
    const repaired = repairJoinedPath(path);
    try {
      if (!(await this.fs.exists(repaired))) await this.fs.mkdir(repaired, { recursive: true });
    } catch (error) {
      logFailure('makeFolder', repaired, error);
      throw error;
    }
  }

  /** Publishes `from` at `to`, replacing what `to` held. */
  async rename(from: string, to: string): Promise<void> {
    const [source, target] = [repairJoinedPath(from), repairJoinedPath(to)];
    if (!this.fs.rename) throw new Error('rename is not available');
    try {
      await this.fs.rename(source, target);
    } catch (error) {
      logFailure('rename', `${source} -> ${target}`, error);
      throw error;
    }
  }

  async remove(path: string): Promise<void> {
    const repaired = repairJoinedPath(path);
    if (!this.fs.remove) throw new Error('remove is not available');
    try {
      await this.fs.remove(repaired, {});
    } catch (error) {
      logFailure('remove', repaired, error);
      throw error;
    }
  }

  async exists(path: string): Promise<boolean> {
    try {
      return await this.fs.exists(repairJoinedPath(path));
    } catch {
      return false;
    }
  }

  /**
   * What tells the file now at `path` from the one there before: its size, modification and
   * birth times. The shell writes a whole file by renaming a new one into place, so a file
   * written again, by anyone, has another identity; a rename keeps it. Null when there is no
   * file, or when the file system keeps no birth time: the modification time alone, in
   * milliseconds, cannot tell two files of one size written in the same millisecond apart.
   */
  async fileIdentity(path: string): Promise<string | null> {
    if (!this.fs.stat) return null;
    try {
      const stat = await this.fs.stat(repairJoinedPath(path));
      if (!stat.isFile || !(stat.birthtimeMs > 0)) return null;
      return `${stat.size}:${stat.mtimeMs}:${stat.birthtimeMs}`;
    } catch {
      return null;
    }
  }
}

export const shellFS = new ShellFileService();
