import { describe, expect, it, vi } from 'vitest';

import type { DirEntry } from './serviceMap';
import { repairJoinedPath, ShellFileService, type ShellFileAccess } from './ShellFileService';

/** An in-memory file tree: folders list their entries in insertion order; links point at folders. */
function memoryFs(files: Record<string, string>, links: Record<string, string> = {}) {
  const contents = new Map(Object.entries(files));
  const folders = new Set<string>();
  const addParents = (path: string) => {
    for (let at = path.lastIndexOf('/'); at > 0; at = path.lastIndexOf('/', at - 1)) folders.add(path.slice(0, at));
  };
  for (const path of [...contents.keys(), ...Object.keys(links)]) addParents(path);
  const entriesOf = (folder: string): DirEntry[] => {
    const names = new Map<string, DirEntry>();
    const consider = (path: string, entry: Omit<DirEntry, 'name'>) => {
      if (!path.startsWith(`${folder}/`)) return;
      const name = path.slice(folder.length + 1).split('/')[0]!;
      const direct = !path.slice(folder.length + 1).includes('/');
      if (!names.has(name)) names.set(name, { name, ...(direct ? entry : { isFile: false, isDirectory: true, isSymlink: false }) });
    };
    for (const path of [...contents.keys(), ...Object.keys(links)].sort()) {
      if (links[path] !== undefined) consider(path, { isFile: false, isDirectory: true, isSymlink: true });
      else consider(path, { isFile: true, isDirectory: false, isSymlink: false });
    }
    return [...names.values()];
  };
  const fs: ShellFileAccess & { contents: Map<string, string>; mkdirs: string[] } = {
    contents,
    mkdirs: [],
    exists: async (path) => contents.has(path) || folders.has(path),
    readTextFile: async (path) => {
      const text = contents.get(path);
      if (text === undefined) throw `not found: ${path}`;
      return text;
    },
    writeTextFile: async (path, text) => {
      if (!folders.has(path.slice(0, path.lastIndexOf('/')))) throw `no parent: ${path}`;
      contents.set(path, text);
    },
    mkdir: async (path) => {
      fs.mkdirs.push(path);
      addParents(`${path}/x`);
    },
    readDir: async (path) => {
      const target = links[path] ?? path;
      if (!folders.has(target)) throw `not a folder: ${path}`;
      return entriesOf(target);
    },
  };
  return fs;
}

describe('path repair', () => {
  it.each([
    ['/v//v/a.md', '/v/a.md'],
    ['/v//a.md', '/v//a.md'],
    ['/v/a.md', '/v/a.md'],
    ['//v/a.md', '//v/a.md'],
    ['/v//vault/a.md', '/v//vault/a.md'],
  ])('%s → %s', (path, repaired) => expect(repairJoinedPath(path)).toBe(repaired));
});

describe('listings', () => {
  const tree = { '/v/.hidden/x.md': '', '/v/a.md': '', '/v/sub/b.md': '', '/v/z.md': '' };
  it('walks depth first in entry order, skipping hidden names', async () => {
    const fs = new ShellFileService(memoryFs(tree));
    expect(await fs.listFiles('/v')).toEqual(['/v/a.md', '/v/sub/b.md', '/v/z.md']);
    expect(await fs.listFiles('/v', false)).toEqual(['/v/a.md', '/v/z.md']);
    expect(await fs.listFolders('/v')).toEqual(['/v/sub']);
  });

  it('never descends into a symbolic link, even one pointing at an ancestor', async () => {
    const fs = new ShellFileService(memoryFs({ '/v/a.md': '', '/v/sub/b.md': '' }, { '/v/sub/loop': '/v' }));
    expect(await fs.listFiles('/v')).toEqual(['/v/a.md', '/v/sub/b.md']);
    expect(await fs.listFolders('/v')).toEqual(['/v/sub']);
  });

  it('answers nothing for an unreadable folder', async () => {
    expect(await new ShellFileService(memoryFs({})).listFiles('/missing')).toEqual([]);
  });
});

describe('reads and writes', () => {
  it('creates missing parents, appends to a missing file, and reads the repaired path', async () => {
    const access = memoryFs({ '/v/a.md': 'A' });
    const fs = new ShellFileService(access);
    await fs.writeFile('/v/new/deep/n.md', 'N');
    expect(access.mkdirs).toEqual(['/v/new/deep']);
    await fs.appendToFile('/v/log.md', 'one');
    await fs.appendToFile('/v/log.md', ' two');
    expect(access.contents.get('/v/log.md')).toBe('one two');
    expect(await fs.readFile('/v//v/a.md')).toBe('A');
  });

  it('rejects a failed read after logging it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(new ShellFileService(memoryFs({})).readFile('/v/none.md')).rejects.toBe('not found: /v/none.md');
    expect(error.mock.calls[0]![0]).toBe('[ShellFS] readFile failed: /v/none.md');
  });
});

describe('file identity', () => {
  const file = { isFile: true, isDirectory: false, isSymlink: false, size: 12, mtimeMs: 1700000000123, birthtimeMs: 1700000000100 };
  it.each([
    ['a file', file, '12:1700000000123:1700000000100'],
    ['a file system without birth times', { ...file, birthtimeMs: 0 }, null],
    ['a folder', { ...file, isFile: false, isDirectory: true }, null],
    ['a missing file', 'not found', null],
  ])('%s', async (_label, stat, identity) => {
    const access = memoryFs({});
    access.stat = async (path) => {
      if (typeof stat === 'string') throw `${stat}: ${path}`;
      expect(path).toBe('/v/a.md');
      return stat;
    };
    expect(await new ShellFileService(access).fileIdentity('/v//v/a.md')).toBe(identity);
  });

  it('is unknown without the shell telling it', async () => {
    expect(await new ShellFileService(memoryFs({ '/v/a.md': 'A' })).fileIdentity('/v/a.md')).toBeNull();
  });
});
