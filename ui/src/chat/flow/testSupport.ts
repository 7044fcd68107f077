// Test-only: the Flow's file access over a plain map, with the faults a real disk can give. A
// write can be torn (half the text lands, then the call fails), a rename can fail, and every
// path touched is recorded so a test can tell which files a call reached.

import type { FlowFileAccess } from './flowFiles';

export interface MemoryFlowFiles extends FlowFileAccess {
  readonly files: Map<string, string>;
  /** Every path any call named, in order. */
  readonly touched: string[];
  /** The next write of a path matching this lands half its text and fails. */
  tearNextWrite(match: RegExp): void;
  /** The next rename fails. */
  failNextRename(): void;
}

export function memoryFlowFiles(initial: Record<string, string> = {}): MemoryFlowFiles {
  const files = new Map(Object.entries(initial));
  const touched: string[] = [];
  let tear: RegExp | null = null;
  let renameFails = false;
  const parentOf = (path: string) => path.slice(0, path.lastIndexOf('/'));
  return {
    files,
    touched,
    tearNextWrite: (match) => void (tear = match),
    failNextRename: () => void (renameFails = true),
    async exists(path) {
      touched.push(path);
      return files.has(path) || [...files.keys()].some((key) => key.startsWith(`${path}/`));
    },
    async readText(path) {
      touched.push(path);
      const text = files.get(path);
      if (text === undefined) throw new Error(`missing ${path}`);
      return text;
    },
    async writeText(path, text) {
      touched.push(path);
      if (tear && tear.test(path)) {
        tear = null;
        files.set(path, text.slice(0, Math.floor(text.length / 2)));
        throw new Error(`disk full writing ${path}`);
      }
      files.set(path, text);
    },
    async mkdir(path) {
      touched.push(path);
    },
    async rename(from, to) {
      touched.push(from, to);
      if (renameFails) {
        renameFails = false;
        throw new Error(`rename failed: ${from}`);
      }
      const text = files.get(from);
      if (text === undefined) throw new Error(`missing ${from}`);
      files.delete(from);
      files.set(to, text);
    },
    async remove(path) {
      touched.push(path);
      if (!files.delete(path)) throw new Error(`missing ${path}`);
    },
    async listNames(folder) {
      touched.push(folder);
      return [...files.keys()].filter((path) => parentOf(path) === folder).map((path) => path.slice(folder.length + 1));
    },
  };
}
