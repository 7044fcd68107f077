// An in-memory stand-in for the trait services' file port, keyed by absolute path.

import type { TraitFiles } from './traitFiles';

export function memoryTraitFiles(initial: Record<string, string> = {}): TraitFiles & { files: Map<string, string> } {
  const files = new Map(Object.entries(initial));
  return {
    files,
    exists: async (path) => files.has(path) || [...files.keys()].some((key) => key.startsWith(`${path}/`)),
    async readText(path) {
      const text = files.get(path);
      if (text === undefined) throw new Error(`no such file: ${path}`);
      return text;
    },
    writeText: async (path, text) => void files.set(path, text),
    mkdir: async () => undefined,
    fileNames: async (folder) =>
      [...files.keys()].filter((key) => key.startsWith(`${folder}/`) && !key.slice(folder.length + 1).includes('/')).map((key) => key.slice(folder.length + 1)),
  };
}
