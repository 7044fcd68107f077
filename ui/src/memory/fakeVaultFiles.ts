// For tests: a vault of text files in memory, served as the shell's file service.

import type { FakeServiceHandlers } from '../shell';

export function memoryFs(initial: Record<string, string> = {}) {
  const files = new Map(Object.entries(initial));
  const under = (folder: string) => [...files.keys()].filter((p) => p.startsWith(`${folder}/`));
  const handlers: NonNullable<FakeServiceHandlers['fs']> = {
    exists: ({ path }) => files.has(path) || under(path).length > 0,
    readTextFile: ({ path }) => {
      const text = files.get(path);
      if (text === undefined) throw `no such file: ${path}`;
      return text;
    },
    writeTextFile: ({ path, contents }) => {
      files.set(path, contents);
      return null;
    },
    mkdir: () => null,
    remove: ({ path }) => {
      files.delete(path);
      return null;
    },
    rename: ({ from, to }) => {
      files.set(to, files.get(from)!);
      files.delete(from);
      return null;
    },
    readDir: ({ path }) => {
      const names = new Map<string, boolean>();
      for (const p of under(path)) {
        const rest = p.slice(path.length + 1);
        names.set(rest.split('/')[0]!, rest.includes('/'));
      }
      return [...names].map(([name, isDirectory]) => ({ name, isDirectory, isFile: !isDirectory, isSymlink: false }));
    },
    stat: ({ path }) => ({ isFile: true, isDirectory: false, isSymlink: false, size: files.get(path)?.length ?? 0, mtimeMs: 1, birthtimeMs: 1 }),
  };
  return { files, handlers };
}
