// Which notes carry which project. A note joins a project by the id in its own front matter, so
// the only way to list a project's notes is to read the notes: this index maps each project id to
// the vault-relative paths of the notes stamped with it, in the order they were found.
//
// A full build reads every Markdown note of the vault, so one build is shared per vault and
// reused while the note list is the same (same signature); two views asking at once join one
// build. Chat history notes are never indexed: their project links are line edits of their own.

import { shellFS, type ManifestEntry } from '../shell';
import { readMdProjects } from './projectMembers';

/** Project id → vault-relative paths of its notes; ids without a note are absent. */
export type ProjectMdIndex = ReadonlyMap<string, readonly string[]>;

export const empty_md_index: ProjectMdIndex = new Map();
export const PATCH_FALLBACK_THRESHOLD = 200;
export const FOREGROUND_RESCAN_MIN_INTERVAL_MS = 5000;
const read_batch = 24;

const slashed = (path: string) => path.replace(/\\/g, '/');

/** A note of the chat history folder, at the vault's top or below any folder, in any case. */
export function isSessionArchivePath(path: string): boolean {
  return /(^|\/)quorvantis\/history\//i.test(slashed(path));
}

/** The Markdown notes of the manifest, as absolute paths. */
export function mdNotePathsOf(manifest: readonly ManifestEntry[]): string[] {
  return manifest.filter((entry) => !entry.isDir && (entry.ext === 'md' || entry.ext === 'markdown')).map((entry) => entry.path);
}

/**
 * The manifest's Markdown notes for `vaultPath`, or null while no manifest can answer: a manifest
 * with entries, or an empty one built for this very vault (an empty vault has no notes, and
 * waiting for some would keep its pages loading for ever).
 */
export function manifestNotesFor(
  app: { readonly fileManifest: readonly ManifestEntry[]; readonly fileManifestVault: string | null },
  vaultPath: string,
): string[] | null {
  if (app.fileManifest.length > 0) return mdNotePathsOf(app.fileManifest);
  return app.fileManifestVault === vaultPath ? [] : null;
}

/** "count:hash": 32-bit FNV-1a over the UTF-16 units of the paths, each followed by a zero unit. */
export function pathsSignature(paths: readonly string[]): string {
  let hash = 2166136261;
  const feed = (unit: number) => {
    hash ^= unit;
    hash = Math.imul(hash, 16777619) >>> 0;
  };
  for (const path of paths) {
    for (let i = 0; i < path.length; i++) feed(path.charCodeAt(i));
    feed(0);
  }
  return `${paths.length}:${(hash >>> 0).toString(16)}`;
}

function relativeOf(vaultPath: string, absolutePath: string): string {
  const root = `${slashed(vaultPath).replace(/\/+$/, '')}/`;
  const path = slashed(absolutePath);
  return path.startsWith(root) ? path.slice(root.length) : path;
}

/** The ids of each note, 24 reads at a time; a note that cannot be read gives null. */
async function readIds(paths: readonly string[]): Promise<(string[] | null)[]> {
  const ids: (string[] | null)[] = [];
  for (let i = 0; i < paths.length; i += read_batch) {
    const batch = paths.slice(i, i + read_batch);
    ids.push(...(await Promise.all(batch.map((path) => shellFS.readFile(path).then(readMdProjects, () => null)))));
  }
  return ids;
}

function appendTo(index: Map<string, string[]>, id: string, path: string): void {
  const list = index.get(id);
  if (!list) index.set(id, [path]);
  else if (!list.includes(path)) list.push(path);
}

export async function buildProjectMdIndex(vaultPath: string, notePaths: readonly string[]): Promise<ProjectMdIndex> {
  const notes = notePaths.filter((path) => !isSessionArchivePath(path));
  const ids = await readIds(notes);
  const index = new Map<string, string[]>();
  notes.forEach((path, i) => {
    for (const id of ids[i] ?? []) appendTo(index, id, relativeOf(vaultPath, path));
  });
  return index;
}

/** The index with the changed notes read again; a note that is gone no longer appears. */
export async function patchProjectMdIndex(index: ProjectMdIndex, vaultPath: string, changedPaths: readonly string[]): Promise<ProjectMdIndex> {
  const changed = [...new Set(changedPaths.filter((path) => !isSessionArchivePath(path)))];
  const relative = new Set(changed.map((path) => relativeOf(vaultPath, path)));
  const next = new Map<string, string[]>();
  for (const [id, paths] of index)
    next.set(
      id,
      paths.filter((path) => !relative.has(path)),
    );
  const ids = await readIds(changed);
  changed.forEach((path, i) => {
    for (const id of ids[i] ?? []) appendTo(next, id, relativeOf(vaultPath, path));
  });
  for (const [id, paths] of [...next]) if (paths.length === 0) next.delete(id);
  return next;
}

interface Snapshot {
  readonly signature: string;
  readonly index: ProjectMdIndex;
  /** When the notes were read, in milliseconds. */
  readonly scannedAt: number;
}

const snapshots = new Map<string, Snapshot>();
const in_flight = new Map<string, { signature: string; build: Promise<ProjectMdIndex> }>();

export function projectMdSnapshot(vaultPath: string): Snapshot | undefined {
  return snapshots.get(vaultPath);
}

/** Makes a patched index the vault's shared one, under the signature of the current note list. */
export function installProjectMdSnapshot(vaultPath: string, notePaths: readonly string[], index: ProjectMdIndex, scannedAt: number): void {
  snapshots.set(vaultPath, { signature: pathsSignature(notePaths), index, scannedAt });
}

/** The shared index of the vault: a snapshot of the same note list, a build under way, or a new build. */
export function loadProjectMdIndex(vaultPath: string, notePaths: readonly string[], options: { force?: boolean } = {}): Promise<ProjectMdIndex> {
  const signature = pathsSignature(notePaths);
  if (!options.force) {
    const snapshot = snapshots.get(vaultPath);
    if (snapshot?.signature === signature) return Promise.resolve(snapshot.index);
    const running = in_flight.get(vaultPath);
    if (running?.signature === signature) return running.build;
  }
  const build = buildProjectMdIndex(vaultPath, notePaths);
  const entry = { signature, build };
  in_flight.set(vaultPath, entry);
  const clear = () => {
    if (in_flight.get(vaultPath) === entry) in_flight.delete(vaultPath);
  };
  build.then((index) => {
    snapshots.set(vaultPath, { signature, index, scannedAt: Date.now() });
    clear();
  }, clear);
  return build;
}

export function shouldRefreshOnForeground(now: number, lastScan: number | null, minInterval = FOREGROUND_RESCAN_MIN_INTERVAL_MS): boolean {
  return lastScan === null || now - lastScan >= minInterval;
}

const comparable = (path: string) => slashed(path).replace(/^\.\//, '').replace(/^\//, '');

export const crystalMembersOf = (index: ProjectMdIndex, projectId: string): readonly string[] => index.get(projectId) ?? [];

/** Every project whose notes include `notePath`. */
export function projectsOfMdIn(index: ProjectMdIndex, notePath: string): string[] {
  const wanted = comparable(notePath);
  return [...index].filter(([, paths]) => paths.some((path) => comparable(path) === wanted)).map(([id]) => id);
}

/** Forgets every vault's shared index (tests). */
export function resetProjectMdIndexCache(): void {
  snapshots.clear();
  in_flight.clear();
}
