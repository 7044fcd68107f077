// The media engine's access to vault files through the shell, for what the media commands do
// not cover: reading record folders, reading and writing whole files. Paths are absolute.

import { fsService } from '../../shell';

export interface FacetFileAccess {
  exists(path: string): Promise<boolean>;
  mkdir(path: string, options: { recursive?: boolean }): Promise<void>;
  readTextFile(path: string): Promise<string>;
  readFile(path: string): Promise<Uint8Array>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
  readDir(path: string): Promise<readonly { name: string; isFile: boolean; isDirectory: boolean; isSymlink: boolean }[]>;
}

function parentOf(path: string): string | null {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return at > 0 ? path.slice(0, at) : null;
}

export class NativeFacetFilePort {
  constructor(private readonly fs: FacetFileAccess = fsService) {}

  exists(path: string): Promise<boolean> {
    return this.fs.exists(path).catch(() => false);
  }

  mkdir(path: string): Promise<void> {
    return this.fs.mkdir(path, { recursive: true });
  }

  readText(path: string): Promise<string> {
    return this.fs.readTextFile(path);
  }

  readBytes(path: string): Promise<Uint8Array> {
    return this.fs.readFile(path);
  }

  async writeBytes(path: string, bytes: Uint8Array): Promise<void> {
    const parent = parentOf(path);
    if (parent !== null) await this.fs.mkdir(parent, { recursive: true });
    await this.fs.writeFile(path, bytes);
  }

  /** The regular files directly in `folder`, as full paths in sorted order; a missing folder has none. */
  async listFiles(folder: string): Promise<string[]> {
    const base = folder.replace(/[/\\]+$/, '');
    if (!(await this.exists(base))) return [];
    const entries = await this.fs.readDir(base);
    return entries
      .filter((entry) => entry.isFile && !entry.isDirectory && !entry.isSymlink)
      .map((entry) => `${base}/${entry.name}`)
      .sort();
  }
}
