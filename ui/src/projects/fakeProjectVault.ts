// For tests: a vault in memory behind the fake shell, with the core's project member commands
// over it. Every file has an inode, a modification and a status-change time, so observations
// change as they would on disk: an edit moves the modification time, a move keeps the inode and
// moves the status-change time. Content hashes are stand-ins (64 hex digits of the text).
//
// Test-only: nothing in the application imports it.

import { installFakeShell, type FakeCommandHandlers, type FakeShell, type ProjectFileObservation } from '../shell';

interface FakeFile {
  text: string;
  inode: number;
  mtime: number;
  ctime: number;
}

export interface FakeProjectVault {
  readonly root: string;
  readonly files: Map<string, FakeFile>;
  readonly shell: FakeShell & { restore: () => void };
  /** Vault-relative writes; the file gets a new inode when it is new. */
  write(relative: string, text: string): void;
  read(relative: string): string | undefined;
  move(from: string, to: string): void;
  /** Commands to answer with an error, by name. */
  readonly failing: Set<string>;
  hashOf(text: string): string;
  ledger(id: string): string | undefined;
}

export function fakeHash(text: string): string {
  let out = '';
  for (let seed = 0; seed < 8; seed++) {
    let hash = 2166136261 ^ seed;
    for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 16777619) >>> 0;
    out += hash.toString(16).padStart(8, '0');
  }
  return out;
}

export function installProjectVault(root = '/v', extra: FakeCommandHandlers = {}): FakeProjectVault {
  const files = new Map<string, FakeFile>();
  const failing = new Set<string>();
  let clock = 1;
  let inodes = 1;
  const abs = (relative: string) => `${root}/${relative}`;
  const rel = (path: string) => path.slice(root.length + 1);
  const under = (folder: string) => [...files.keys()].filter((path) => path.startsWith(`${folder}/`));
  const observe = (path: string): ProjectFileObservation => {
    const file = files.get(path);
    if (!file) throw 'PROJECT_MEMBER_NOT_FOUND';
    return { byte_length: file.text.length, modified_ns: String(file.mtime), file_identity: `1:${file.inode}`, change_token: `${file.ctime}:0` };
  };
  const refuse = (name: string) => {
    if (failing.has(name)) throw 'PROJECT_MEMBER_IO_FAILED';
  };
  const write = (path: string, text: string) => {
    const now = clock++;
    const old = files.get(path);
    files.set(path, { text, inode: old?.inode ?? inodes++, mtime: now, ctime: now });
  };
  const commands: FakeCommandHandlers = {
    project_member_observe: ({ relativePath }) => {
      refuse('project_member_observe');
      return observe(abs(relativePath));
    },
    project_member_observe_batch: ({ relativePaths }) => {
      refuse('project_member_observe_batch');
      if (relativePaths.length > 4096) throw 'PROJECT_MEMBER_BATCH_TOO_LARGE';
      return relativePaths.map((relativePath) => {
        try {
          return { observation: observe(abs(relativePath)), error: null };
        } catch (error) {
          return { observation: null, error: String(error) };
        }
      });
    },
    project_member_fingerprint_batch: ({ relativePaths }) => {
      refuse('project_member_fingerprint_batch');
      if (relativePaths.length > 4096) throw 'PROJECT_MEMBER_BATCH_TOO_LARGE';
      return relativePaths.map((relativePath) => {
        const path = abs(relativePath);
        try {
          return { content_hash: fakeHash(files.get(path)?.text ?? ''), observation: observe(path), error: null };
        } catch (error) {
          return { content_hash: null, observation: null, error: String(error) };
        }
      });
    },
    project_member_fingerprint: ({ relativePath }) => {
      refuse('project_member_fingerprint');
      const path = abs(relativePath);
      return { content_hash: fakeHash(files.get(path)?.text ?? ''), observation: observe(path) };
    },
    project_member_resolve_hashes: ({ expectations }) => {
      refuse('project_member_resolve_hashes');
      if (expectations.length === 0 || expectations.length > 256) throw 'PROJECT_MEMBER_EXPECTATIONS_INVALID';
      return expectations.map((expectation) => {
        const matches = [...files.entries()].filter(
          ([path, file]) =>
            !rel(path).startsWith('.') &&
            fakeHash(file.text) === expectation.content_hash &&
            (expectation.expected_byte_length === null || expectation.expected_byte_length === file.text.length),
        );
        if (matches.length === 1) return { key: expectation.key, status: 'unique' as const, path: rel(matches[0]![0]), observation: observe(matches[0]![0]) };
        return { key: expectation.key, status: matches.length === 0 ? ('none' as const) : ('ambiguous' as const), path: null, observation: null };
      });
    },
    project_member_atomic_write_ledger: ({ projectId, yaml }) => {
      refuse('project_member_atomic_write_ledger');
      write(abs(`.quorvantis/projects/${projectId}.yaml`), yaml);
      return null;
    },
    ...extra,
  };
  const shell = installFakeShell({
    commands,
    services: {
      fs: {
        exists: ({ path }) => files.has(path) || under(path).length > 0,
        readTextFile: ({ path }) => {
          const file = files.get(path);
          if (!file) throw `no such file: ${path}`;
          return file.text;
        },
        writeTextFile: ({ path, contents }) => {
          write(path, contents);
          return null;
        },
        writeFile: ({ path, data }) => {
          write(path, atob(data));
          return null;
        },
        copyFile: ({ from, to }) => {
          const file = files.get(from);
          if (!file) throw `no such file: ${from}`;
          write(to, file.text);
          return null;
        },
        mkdir: () => null,
        remove: ({ path }) => {
          files.delete(path);
          return null;
        },
        readDir: ({ path }) => {
          const names = new Map<string, boolean>();
          for (const entry of under(path)) {
            const rest = entry.slice(path.length + 1);
            names.set(rest.split('/')[0]!, rest.includes('/'));
          }
          return [...names].map(([name, isDirectory]) => ({ name, isDirectory, isFile: !isDirectory, isSymlink: false }));
        },
      },
    },
  });
  return {
    root,
    files,
    shell,
    failing,
    write: (relative, text) => write(abs(relative), text),
    read: (relative) => files.get(abs(relative))?.text,
    move(from, to) {
      const file = files.get(abs(from))!;
      files.delete(abs(from));
      files.set(abs(to), { ...file, ctime: clock++ });
    },
    hashOf: fakeHash,
    ledger: (id) => files.get(abs(`.quorvantis/projects/${id}.yaml`))?.text,
  };
}
