// An in-memory index of the vault's files with their cached front matter, over the shell's
// file access: what crystallization and Zidov Ovodo read and write notes through. Paths are
// vault-relative. One adapter per use: it is as current as its last `init` and its own writes.

import { stringify } from 'yaml';
import { fsService } from '../../shell';
import { frontMatterRecordForRewrite, parseYamlBlock, splitFrontMatter } from '../../shell';

export interface AdapterFile {
  readonly path: string;
  /** The name without its last extension. */
  readonly basename: string;
  readonly name: string;
  /** Lower case; empty when the name has no ".". */
  readonly extension: string;
  /** Bytes; 0 when not read. */
  size: number;
  /** Milliseconds since the epoch; 0 when not read. */
  mtime: number;
}

/** The file operations the adapter needs; the shell's by default. */
export interface AdapterFiles {
  readDir(path: string): Promise<ReadonlyArray<{ name: string; isDirectory: boolean; isSymlink: boolean }>>;
  stat(path: string): Promise<{ size: number; mtimeMs: number }>;
  readText(path: string): Promise<string>;
  readBytes(path: string): Promise<Uint8Array>;
  writeText(path: string, text: string): Promise<void>;
  mkdir(path: string): Promise<void>;
  remove(path: string): Promise<void>;
}

const shell_files: AdapterFiles = {
  readDir: (path) => fsService.readDir(path),
  stat: (path) => fsService.stat(path),
  readText: (path) => fsService.readTextFile(path),
  readBytes: (path) => fsService.readFile(path),
  writeText: (path, text) => fsService.writeTextFile(path, text),
  mkdir: (path) => fsService.mkdir(path, { recursive: true }),
  remove: (path) => fsService.remove(path),
};

const stat_extensions = new Set(['md', 'jpg', 'jpeg', 'png', 'heic', 'webp', 'gif', 'mp3', 'm4a', 'wav', 'aac', 'ogg', 'flac', 'pdf']);

function fileRecord(path: string): AdapterFile {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return { path, name, basename: dot > 0 ? name.slice(0, dot) : name, extension: dot > 0 ? name.slice(dot + 1).toLowerCase() : '', size: 0, mtime: 0 };
}

function parseFrontMatter(text: string): Record<string, unknown> {
  const { block } = splitFrontMatter(text);
  if (block === null) return {};
  const data = parseYamlBlock(block);
  return typeof data === 'object' && data !== null && !Array.isArray(data) ? (data as Record<string, unknown>) : {};
}

/** The note text with its front matter replaced by `data` and the body kept. */
export function renderNote(data: Record<string, unknown>, body: string): string {
  return `---\n${stringify(data)}---\n${body}`;
}

export class ShellCoreAdapter {
  readonly vaultPath: string;
  readonly fileIndex = new Map<string, AdapterFile>();
  readonly frontmatterCache = new Map<string, Record<string, unknown>>();
  readonly readErrors: Array<{ path: string; error: string }> = [];

  constructor(
    vaultPath: string,
    private readonly files: AdapterFiles = shell_files,
  ) {
    this.vaultPath = vaultPath.replace(/\/+$/, '');
  }

  private abs(path: string): string {
    return `${this.vaultPath}/${path}`;
  }

  async init(): Promise<void> {
    this.fileIndex.clear();
    this.frontmatterCache.clear();
    this.readErrors.length = 0;
    await this.scan('');
  }

  private async scan(folder: string): Promise<void> {
    let entries: Awaited<ReturnType<AdapterFiles['readDir']>>;
    try {
      entries = await this.files.readDir(folder === '' ? this.vaultPath : this.abs(folder));
    } catch {
      return;
    }
    for (const entry of entries) {
      if (entry.name.startsWith('.') || entry.isSymlink) continue;
      const path = folder === '' ? entry.name : `${folder}/${entry.name}`;
      if (entry.isDirectory) {
        await this.scan(path);
        continue;
      }
      const record = fileRecord(path);
      if (stat_extensions.has(record.extension)) {
        try {
          const stat = await this.files.stat(this.abs(path));
          record.size = stat.size;
          record.mtime = stat.mtimeMs;
        } catch {
          // a file whose status cannot be read keeps 0 and 0
        }
      }
      this.fileIndex.set(path, record);
      if (record.extension === 'md') await this.cacheFrontMatter(path, true);
    }
  }

  private async cacheFrontMatter(path: string, report: boolean): Promise<void> {
    try {
      this.frontmatterCache.set(path, parseFrontMatter(await this.files.readText(this.abs(path))));
    } catch (err) {
      this.frontmatterCache.set(path, {});
      if (!report) return;
      const error = err instanceof Error ? err.message : String(err);
      console.warn('[ShellCoreAdapter] front matter unreadable:', path, error);
      this.readErrors.push({ path, error });
    }
  }

  refreshFile(path: string): Promise<void> {
    return path.endsWith('.md') ? this.cacheFrontMatter(path, false) : Promise.resolve();
  }

  read(path: string): Promise<string> {
    return this.files.readText(this.abs(path));
  }

  cachedRead(path: string): Promise<string> {
    return this.read(path);
  }

  readBinary(path: string): Promise<Uint8Array> {
    return this.files.readBytes(this.abs(path));
  }

  async create(path: string, text: string): Promise<void> {
    const parent = path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '';
    if (parent !== '') await this.files.mkdir(this.abs(parent)).catch(() => undefined);
    await this.files.writeText(this.abs(path), text);
    const record = fileRecord(path);
    record.size = text.length;
    record.mtime = Date.now();
    this.fileIndex.set(path, record);
    if (record.extension === 'md') this.frontmatterCache.set(path, safeFrontMatter(text));
  }

  async modify(path: string, text: string): Promise<void> {
    await this.files.writeText(this.abs(path), text);
    const record = this.fileIndex.get(path);
    if (record) {
      record.size = text.length;
      record.mtime = Date.now();
    }
    if (path.endsWith('.md')) this.frontmatterCache.set(path, safeFrontMatter(text));
  }

  async delete(path: string): Promise<void> {
    await this.files.remove(this.abs(path));
    this.fileIndex.delete(path);
    this.frontmatterCache.delete(path);
  }

  createFolder(path: string): Promise<void> {
    return this.files.mkdir(this.abs(path));
  }

  exists(path: string): boolean {
    if (this.fileIndex.has(path)) return true;
    const prefix = `${path.replace(/\/+$/, '')}/`;
    return [...this.fileIndex.keys()].some((known) => known.startsWith(prefix));
  }

  getFileMeta(path: string): AdapterFile | null {
    return this.fileIndex.get(path) ?? null;
  }

  listMarkdownFiles(): AdapterFile[] {
    return [...this.fileIndex.values()].filter((file) => file.extension === 'md');
  }

  listFolder(folder: string, options: { recursive?: boolean; extensions?: readonly string[] } = {}): AdapterFile[] {
    const prefix = folder === '' ? '' : `${folder.replace(/\/+$/, '')}/`;
    return [...this.fileIndex.values()].filter((file) => {
      if (!file.path.startsWith(prefix)) return false;
      if (!options.recursive && file.path.slice(prefix.length).includes('/')) return false;
      return !options.extensions || options.extensions.includes(file.extension);
    });
  }

  getFrontmatter(path: string): Record<string, unknown> {
    return this.frontmatterCache.get(path) ?? {};
  }

  /** Rewrites the note's front matter through `mutate`; a block that is not a mapping is refused. */
  async updateFrontmatter(path: string, mutate: (data: Record<string, unknown>) => void): Promise<void> {
    const { block, body } = splitFrontMatter(await this.read(path));
    const data = { ...frontMatterRecordForRewrite(block) };
    mutate(data);
    await this.modify(path, renderNote(data, body));
  }
}

function safeFrontMatter(text: string): Record<string, unknown> {
  try {
    return parseFrontMatter(text);
  } catch {
    return {};
  }
}
