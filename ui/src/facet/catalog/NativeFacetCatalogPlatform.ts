// How the catalog sees the vault's files: a depth-first walk that observes every media file
// through the core, and a recursive watch that turns the shell's events into catalog changes.

import type { FsWatchEvent } from '../../shell';
import { fsService } from '../../shell';
import type { FacetFileObservation } from './catalogTypes';
import { changesForWatchKind, isExcludedFromDiscovery, isFacetMediaPath, walkFailureCode } from './catalogRules';
import type { FacetWatchBatch, FacetWatchChange, FacetWalkItem } from './catalogTypes';

export interface FacetCatalogDirEntry {
  readonly name: string;
  readonly isFile: boolean;
  readonly isDirectory: boolean;
  readonly isSymlink: boolean;
}

/** What the platform needs of the shell and the core; tests hand in doubles. */
export interface FacetCatalogPlatformDeps {
  readDir(path: string): Promise<readonly FacetCatalogDirEntry[]>;
  watch(paths: readonly string[], options: { recursive: boolean }, onEvent: (event: FsWatchEvent) => void): Promise<() => Promise<void>>;
  observeFile(args: { vaultRelativePath: string }): Promise<FacetFileObservation>;
}

export interface FacetCatalogPlatform {
  walkMedia(vaultRoot: string, options: { signal?: AbortSignal }): AsyncGenerator<FacetWalkItem>;
  watchMedia(vaultRoot: string, callback: (batch: FacetWatchBatch) => void): Promise<(() => void) | null>;
}

function trimRoot(root: string): string {
  return root.replace(/\\/g, '/').replace(/\/+$/, '');
}

/** The vault-relative form of an absolute path below the root, else null. */
export function vaultRelativeUnder(root: string, path: string): string | null {
  const base = trimRoot(root);
  const normal = path.replace(/\\/g, '/');
  if (!normal.startsWith(`${base}/`)) return null;
  const relative = normal.slice(base.length + 1).replace(/\/+$/, '');
  return relative === '' ? null : relative;
}

/** Observations in flight ahead of the file the walk is at. */
const OBSERVE_AHEAD = 4;

const folder_kinds: Readonly<Record<string, true>> = { remove: true, rename: true };

/**
 * The changes of one shell event for the paths under the root. Media paths map by the event's
 * kind. A removed or renamed path that is not a media file may be a folder: it is reported as
 * a folder that left (or, on the receiving side of a rename, arrived), so the files under it do
 * not vanish from the catalog's view unnoticed.
 */
export function changesForWatchEvent(root: string, event: Pick<FsWatchEvent, 'kind' | 'paths'>): FacetWatchBatch {
  if (event.kind === 'rescan') return { changes: [], overflow: true };
  const relative = event.paths.map((path) => vaultRelativeUnder(root, path));
  const media: string[] = [];
  const folders: { path: string; index: number }[] = [];
  relative.forEach((path, index) => {
    if (path === null || isExcludedFromDiscovery(path)) return;
    if (isFacetMediaPath(path)) media.push(path);
    else if (folder_kinds[event.kind]) folders.push({ path, index });
  });
  const latest = new Map<string, FacetWatchChange>();
  for (const change of changesForWatchKind(event.kind, media)) latest.set(change.vaultRelativePath, change);
  const renameBoth = event.kind === 'rename' && event.paths.length >= 2;
  for (const { path, index } of folders) {
    if (event.kind === 'remove' || (renameBoth && index === 0)) latest.set(path, { vaultRelativePath: path, kind: 'folder_removed' });
    else if (renameBoth) latest.set(path, { vaultRelativePath: path, kind: 'folder_added' });
    else {
      // One path of a rename: either side. Whatever was catalogued below it is looked at
      // again, and whatever lies below it now is offered.
      latest.set(path, { vaultRelativePath: path, kind: 'folder_removed' });
      latest.set(`${path}\u0000added`, { vaultRelativePath: path, kind: 'folder_added' });
    }
  }
  return { changes: [...latest.values()], overflow: false };
}

export class NativeFacetCatalogPlatform implements FacetCatalogPlatform {
  constructor(private readonly deps: FacetCatalogPlatformDeps) {}

  async *walkMedia(vaultRoot: string, { signal }: { signal?: AbortSignal } = {}): AsyncGenerator<FacetWalkItem> {
    const root = trimRoot(vaultRoot);
    const collator = new Intl.Collator();
    const deps = this.deps;
    async function* walk(relative: string): AsyncGenerator<FacetWalkItem> {
      if (signal?.aborted) return;
      yield { kind: 'directory' };
      let entries: readonly FacetCatalogDirEntry[];
      try {
        entries = await deps.readDir(relative === '' ? root : `${root}/${relative}`);
      } catch (error) {
        if (!signal?.aborted) {
          yield {
            kind: 'failure',
            failure: { vaultRelativePath: relative === '' ? '.' : relative, code: walkFailureCode(error, 'FACET_CATALOG_READ_FAILED') },
          };
        }
        return;
      }
      const sorted = [...entries].sort((a, b) => collator.compare(a.name, b.name));
      const paths = sorted.map((entry) => (relative === '' ? entry.name : `${relative}/${entry.name}`));
      const media = sorted.map((entry, at) => entry.isFile && !entry.isSymlink && !isExcludedFromDiscovery(paths[at]!) && isFacetMediaPath(paths[at]!));
      // Observations of the next few files are asked for while this one is handed on, so the
      // core always has the next one queued instead of waiting a round trip per file; they
      // are still yielded one by one in listing order.
      const observations = new Map<number, Promise<{ observation: FacetFileObservation } | { error: unknown }>>();
      const observe = (at: number) => {
        let pending = observations.get(at);
        if (!pending) {
          pending = deps.observeFile({ vaultRelativePath: paths[at]! }).then(
            (observation) => ({ observation }),
            (error: unknown) => ({ error }),
          );
          observations.set(at, pending);
        }
        return pending;
      };
      for (let at = 0; at < sorted.length; at += 1) {
        if (signal?.aborted) return;
        const entry = sorted[at]!;
        const path = paths[at]!;
        if (entry.isSymlink || isExcludedFromDiscovery(path)) {
          yield { kind: 'skipped', count: 1 };
        } else if (entry.isDirectory) {
          yield* walk(path);
        } else if (media[at]) {
          for (let ahead = at + 1, started = 0; ahead < sorted.length && started < OBSERVE_AHEAD; ahead += 1) {
            if (!media[ahead]) continue;
            void observe(ahead);
            started += 1;
          }
          const observed = await observe(at);
          observations.delete(at);
          if ('observation' in observed) yield { kind: 'file', file: { vaultRelativePath: path, observation: observed.observation } };
          else yield { kind: 'failure', failure: { vaultRelativePath: path, code: walkFailureCode(observed.error, 'FACET_CATALOG_STAT_FAILED') } };
        }
      }
    }
    yield* walk('');
    if (!signal?.aborted) yield { kind: 'done' };
  }

  async watchMedia(vaultRoot: string, callback: (batch: FacetWatchBatch) => void): Promise<(() => void) | null> {
    let stop: () => Promise<void>;
    try {
      stop = await this.deps.watch([trimRoot(vaultRoot)], { recursive: true }, (event) => {
        const batch = changesForWatchEvent(vaultRoot, event);
        if (batch.overflow || batch.changes.length > 0) callback(batch);
      });
    } catch {
      return null;
    }
    return () => void stop().catch(() => undefined);
  }
}

/** The platform over the shell's file access and a core port for observations. */
export function nativeFacetCatalogPlatform(core: Pick<FacetCatalogPlatformDeps, 'observeFile'>): NativeFacetCatalogPlatform {
  return new NativeFacetCatalogPlatform({
    readDir: (path) => fsService.readDir(path),
    watch: (paths, options, onEvent) => fsService.watch(paths, options, onEvent),
    observeFile: (args) => core.observeFile(args),
  });
}
