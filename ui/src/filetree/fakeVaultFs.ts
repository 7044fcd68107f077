// Test double of the shell's file access over an in-memory folder tree, for the tree, the
// manifest and the sidebar's file actions. Paths are absolute POSIX paths. A link entry is a
// folder link: listing it lists its target, as the real file system would, so a link back to
// an ancestor makes an endless tree for any walk that follows links.
//
// Test-only: nothing in the application imports it.

import { createFakeStoreFiles, installFakeShell, type FakeServiceHandlers, type FakeShell, type FakeShellOptions } from '../shell';

type Entry = { kind: 'file'; bytes: Uint8Array; mtime: number } | { kind: 'dir'; mtime: number } | { kind: 'link'; target: string };

export interface FakeVaultFs {
  readonly entries: Map<string, Entry>;
  file(path: string, text?: string): void;
  dir(path: string): void;
  link(path: string, target: string): void;
  has(path: string): boolean;
  text(path: string): string;
  /** Every path below `root` (not following links), sorted. */
  list(root: string): string[];
  readonly handlers: NonNullable<FakeServiceHandlers['fs']>;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

const parent = (path: string) => path.slice(0, path.lastIndexOf('/')) || '/';
const nameOf = (path: string) => path.slice(path.lastIndexOf('/') + 1);

export function createFakeVaultFs(): FakeVaultFs {
  const entries = new Map<string, Entry>();
  let clock = 1_700_000_000_000;
  const ensureParents = (path: string) => {
    for (let at = parent(path); at !== '/' && !entries.has(at); at = parent(at)) entries.set(at, { kind: 'dir', mtime: clock });
  };
  const resolve = (path: string): string => {
    // Follows links in every component.
    const parts = path.split('/').filter(Boolean);
    let at = '';
    for (const part of parts) {
      at = `${at}/${part}`;
      const entry = entries.get(at);
      if (entry?.kind === 'link') at = entry.target;
    }
    return at || '/';
  };
  const need = (path: string): Entry => {
    const entry = entries.get(resolve(path));
    if (!entry) throw `No such file or directory: ${path}`;
    return entry;
  };
  const putFile = (path: string, bytes: Uint8Array) => {
    const at = resolve(path);
    if (!entries.has(parent(at))) throw `No such file or directory: ${parent(path)}`;
    if (entries.get(at)?.kind === 'dir') throw `Is a directory: ${path}`;
    entries.set(at, { kind: 'file', bytes, mtime: ++clock });
  };
  const children = (folder: string) => {
    const at = resolve(folder);
    return [...entries.keys()].filter((path) => parent(path) === at && path !== at);
  };
  const stat = (entry: Entry) => ({
    isFile: entry.kind === 'file',
    isDirectory: entry.kind !== 'file',
    isSymlink: false,
    size: entry.kind === 'file' ? entry.bytes.length : 0,
    mtimeMs: entry.kind === 'link' ? 0 : entry.mtime,
    birthtimeMs: 0,
  });
  const vault: FakeVaultFs = {
    entries,
    file(path, text = '') {
      ensureParents(path);
      entries.set(path, { kind: 'file', bytes: encoder.encode(text), mtime: ++clock });
    },
    dir(path) {
      ensureParents(path);
      entries.set(path, { kind: 'dir', mtime: ++clock });
    },
    link(path, target) {
      ensureParents(path);
      entries.set(path, { kind: 'link', target });
    },
    has: (path) => entries.has(path),
    text(path) {
      const entry = need(path);
      if (entry.kind !== 'file') throw `Is a directory: ${path}`;
      return decoder.decode(entry.bytes);
    },
    list: (root) => [...entries.keys()].filter((path) => path.startsWith(`${root}/`)).sort(),
    handlers: {
      exists: ({ path }) => entries.has(resolve(path)),
      stat: ({ path }) => stat(need(path)),
      lstat: ({ path }) => {
        const entry = entries.get(path);
        if (!entry) throw `No such file or directory: ${path}`;
        return { ...stat(entry), isSymlink: entry.kind === 'link', isDirectory: entry.kind === 'dir', isFile: entry.kind === 'file' };
      },
      readDir: ({ path }) => {
        if (need(path).kind === 'file') throw `Not a directory: ${path}`;
        return children(path).map((child) => {
          const entry = entries.get(child)!;
          return {
            name: nameOf(child),
            isFile: entry.kind === 'file',
            isDirectory: entry.kind !== 'file',
            isSymlink: entry.kind === 'link',
            size: entry.kind === 'file' ? entry.bytes.length : 0,
            mtimeMs: entry.kind === 'link' ? 0 : entry.mtime,
          };
        });
      },
      readTextFile: ({ path }) => vault.text(path),
      readFile: ({ path }) => {
        const entry = need(path);
        if (entry.kind !== 'file') throw `Is a directory: ${path}`;
        return btoa(String.fromCharCode(...entry.bytes));
      },
      writeTextFile: ({ path, contents }) => {
        putFile(path, encoder.encode(contents));
        return null;
      },
      writeFile: ({ path, data }) => {
        putFile(
          path,
          Uint8Array.from(atob(data), (c) => c.charCodeAt(0)),
        );
        return null;
      },
      mkdir: ({ path, recursive }) => {
        if (entries.has(path)) throw `File exists: ${path}`;
        if (recursive) ensureParents(path);
        else if (!entries.has(parent(path))) throw `No such file or directory: ${parent(path)}`;
        entries.set(path, { kind: 'dir', mtime: ++clock });
        return null;
      },
      copyFile: ({ from, to }) => {
        const entry = need(from);
        if (entry.kind !== 'file') throw `Is a directory: ${from}`;
        putFile(to, entry.bytes);
        return null;
      },
      rename: ({ from, to }) => {
        if (!entries.has(from)) throw `No such file or directory: ${from}`;
        if (!entries.has(parent(to))) throw `No such file or directory: ${parent(to)}`;
        const moved = [...entries].filter(([path]) => path === from || path.startsWith(`${from}/`));
        for (const [path] of moved) entries.delete(path);
        for (const [path, entry] of moved) entries.set(to + path.slice(from.length), entry);
        return null;
      },
      remove: ({ path, recursive }) => {
        const entry = entries.get(path);
        if (!entry) throw `No such file or directory: ${path}`;
        const below = [...entries.keys()].filter((known) => known.startsWith(`${path}/`));
        if (below.length > 0 && !recursive) throw `Directory not empty: ${path}`;
        for (const known of below) entries.delete(known);
        entries.delete(path);
        return null;
      },
    },
  };
  return vault;
}

/** A fake shell over `vault`, a settings store and any extra handlers; restore it after the test. */
export function installVaultShell(
  vault: FakeVaultFs,
  extra: { commands?: FakeShellOptions['commands']; services?: FakeServiceHandlers } = {},
): FakeShell & { restore: () => void; store: ReturnType<typeof createFakeStoreFiles> } {
  const store = createFakeStoreFiles();
  const shell = installFakeShell({
    commands: extra.commands ?? {},
    services: { fs: vault.handlers, store: store.handlers, ...extra.services },
  });
  return { ...shell, store };
}
