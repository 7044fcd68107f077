// Test double of the shell's file service over an in-memory folder tree, with the vault-wide
// Markdown-name authority answering from the same files. Only the deck views' tests import it.

import { bytesToBase64, base64ToBytes, installFakeShell, type FakeCommandHandlers } from '../shell';

export interface MemoryFiles {
  /** Path → text or bytes; folders exist implicitly below every file and explicitly in `folders`. */
  readonly files: Map<string, string | Uint8Array>;
  readonly folders: Set<string>;
  readonly restore: () => void;
  text(path: string): string | undefined;
  /** Every mtime answered by `stat`, advanced on each write so "newest first" has an order. */
  readonly mtimes: Map<string, number>;
}

const parent = (path: string) => path.slice(0, path.lastIndexOf('/'));

export function installMemoryFiles(
  initial: Record<string, string | Uint8Array>,
  options: { vaultPath?: string; commands?: FakeCommandHandlers } = {},
): MemoryFiles {
  const files = new Map(Object.entries(initial));
  const folders = new Set<string>();
  const mtimes = new Map<string, number>();
  let clock = 1_700_000_000_000;
  for (const path of files.keys()) mtimes.set(path, (clock += 1000));
  const isFolder = (path: string) => folders.has(path) || [...files.keys()].some((file) => file.startsWith(`${path}/`));
  const touch = (path: string) => mtimes.set(path, (clock += 1000));
  const missing = (path: string) => `No such file or directory: ${path}`;
  const vault = options.vaultPath ?? '/v';

  const nameAuthority: FakeCommandHandlers['vault_resolve_markdown_name_for_ui'] = ({ request }) => {
    const excluded = request.excluded_path ? `${vault}/${request.excluded_path}` : null;
    const taken = (name: string) =>
      [...files.keys()].some((path) => path !== excluded && path.toLowerCase().endsWith(`/${name.toLowerCase()}`) && path.toLowerCase().endsWith('.md'));
    if (!taken(request.requested_name)) return { requested_name: request.requested_name, resolved_name: request.requested_name, disposition: 'available' };
    if (request.conflict_policy === 'fail') throw { code: 'NAME_TAKEN', message: `name in use: ${request.requested_name}` };
    const stem = request.requested_name.replace(/\.md$/i, '');
    for (let n = 1; ; n += 1) {
      const candidate = `${stem} ${n}.md`;
      if (!taken(candidate)) return { requested_name: request.requested_name, resolved_name: candidate, disposition: 'renamed' };
    }
  };

  const shell = installFakeShell({
    commands: {
      vault_resolve_markdown_name_for_ui: nameAuthority,
      write_clipboard_text: () => null,
      ...options.commands,
    },
    services: {
      fs: {
        exists: ({ path }) => files.has(path) || isFolder(path),
        stat: ({ path }) => {
          if (!files.has(path)) throw missing(path);
          const bytes = files.get(path);
          return {
            isFile: true,
            isDirectory: false,
            isSymlink: false,
            size: typeof bytes === 'string' ? bytes.length : (bytes?.length ?? 0),
            mtimeMs: mtimes.get(path) ?? 0,
            birthtimeMs: 0,
          };
        },
        readTextFile: ({ path }) => {
          const value = files.get(path);
          if (value === undefined) throw missing(path);
          return typeof value === 'string' ? value : new TextDecoder().decode(value);
        },
        readFile: ({ path }) => {
          const value = files.get(path);
          if (value === undefined) throw missing(path);
          return bytesToBase64(typeof value === 'string' ? new TextEncoder().encode(value) : value);
        },
        writeTextFile: ({ path, contents }) => {
          files.set(path, contents);
          touch(path);
          return null;
        },
        writeFile: ({ path, data }) => {
          files.set(path, base64ToBytes(data));
          touch(path);
          return null;
        },
        mkdir: ({ path }) => {
          folders.add(path);
          return null;
        },
        readDir: ({ path }) => {
          if (!isFolder(path)) throw missing(path);
          const names = new Map<string, boolean>();
          for (const file of files.keys()) if (parent(file) === path) names.set(file.slice(path.length + 1), true);
          for (const candidate of [...folders, ...[...files.keys()].map(parent)]) {
            if (candidate.startsWith(`${path}/`))
              names.set(candidate.slice(path.length + 1).split('/')[0] ?? '', names.get(candidate.slice(path.length + 1).split('/')[0] ?? '') ?? false);
          }
          return [...names.entries()].map(([name, isFile]) => ({ name, isFile, isDirectory: !isFile, isSymlink: false }));
        },
        rename: ({ from, to }) => {
          const value = files.get(from);
          if (value === undefined) throw missing(from);
          files.delete(from);
          files.set(to, value);
          touch(to);
          return null;
        },
        copyFile: ({ from, to }) => {
          const value = files.get(from);
          if (value === undefined) throw missing(from);
          files.set(to, value);
          touch(to);
          return null;
        },
        remove: ({ path }) => {
          if (!files.delete(path)) throw missing(path);
          return null;
        },
      },
    },
  });
  return {
    files,
    folders,
    mtimes,
    restore: shell.restore,
    text: (path) => {
      const value = files.get(path);
      return value === undefined ? undefined : typeof value === 'string' ? value : new TextDecoder().decode(value);
    },
  };
}
