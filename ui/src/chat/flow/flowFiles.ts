// The vault files of the Flow: presentation records in `.quorvantis/conduit/flow` and pending runs
// in `.quorvantis/conduit/pending`, through the shell's scoped file access.
//
// Every write goes to "<name>.tmp-<random UUID>" and is renamed into place (the rename replaces
// the old file at once), so a reader finds the old whole file or the new whole file, never a
// torn one: a torn pending run would be ignored, and with it the waiting card and its call.
// Nothing is flushed to stable storage. A run id names a file only after it matched its form,
// so no id (from a note, an event or the service) can name a file outside these folders.

import { fsService, shellFS } from '../../shell';

export const FLOW_FOLDER = '.quorvantis/conduit/flow';
export const PENDING_FOLDER = '.quorvantis/conduit/pending';

/** The file operations the Flow needs; the shell's by default, an in-memory double in tests. */
export interface FlowFileAccess {
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
  mkdir(path: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  remove(path: string): Promise<void>;
  /** Names of the files directly in `folder`; none when it is missing. */
  listNames(folder: string): Promise<string[]>;
}

export const shell_flow_files: FlowFileAccess = {
  exists: (path) => shellFS.exists(path),
  readText: (path) => fsService.readTextFile(path),
  writeText: (path, text) => fsService.writeTextFile(path, text),
  mkdir: (path) => fsService.mkdir(path, { recursive: true }),
  rename: (from, to) => fsService.rename(from, to),
  remove: (path) => fsService.remove(path),
  async listNames(folder) {
    if (!(await shellFS.exists(folder))) return [];
    return (await fsService.readDir(folder)).filter((entry) => entry.isFile).map((entry) => entry.name);
  },
};

export const vaultFolder = (vaultPath: string, folder: string) => `${vaultPath.replace(/\/+$/, '')}/${folder}`;

/** Writes `text` at `path` whole: a temporary sibling first, then a rename over the target. */
export async function writeWholeFile(files: FlowFileAccess, path: string, text: string): Promise<void> {
  await files.mkdir(path.slice(0, path.lastIndexOf('/')));
  const temporary = `${path}.tmp-${crypto.randomUUID()}`;
  try {
    await files.writeText(temporary, text);
    await files.rename(temporary, path);
  } catch (error) {
    await files.remove(temporary).catch(() => undefined);
    throw error;
  }
}

/** The parsed JSON of a file, or undefined when it is missing, unreadable or not JSON. */
export async function readJsonFile(files: FlowFileAccess, path: string): Promise<unknown> {
  try {
    if (!(await files.exists(path))) return undefined;
    return JSON.parse(await files.readText(path)) as unknown;
  } catch {
    return undefined;
  }
}

/**
 * What a folder of records holds: each ".json" file's name turned into its id and loaded; names
 * that are not an id and files that do not load are left out, and an unreadable folder has none.
 */
export async function loadFolderRecords<T>(
  files: FlowFileAccess,
  folder: string,
  idOf: (stem: string) => string | null,
  load: (id: string) => Promise<T | null>,
): Promise<T[]> {
  let names: string[];
  try {
    names = await files.listNames(folder);
  } catch {
    return [];
  }
  const found: T[] = [];
  for (const name of names) {
    if (!name.endsWith('.json')) continue;
    const id = idOf(name.slice(0, -'.json'.length));
    const record = id === null ? null : await load(id);
    if (record) found.push(record);
  }
  return found;
}
