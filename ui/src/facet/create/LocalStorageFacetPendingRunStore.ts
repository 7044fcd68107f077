// Runs whose remote task is still out, kept in the web view's local storage per vault, so that a
// restart (or a reload mid-run) resumes each from the last event sequence it saw.

import { isFacetRunId } from '../records';

export interface FacetPendingRunEntry {
  runId: string;
  taskId: string;
  lastSeq: number;
}

export interface FacetPendingRunStore {
  load(): FacetPendingRunEntry[];
  save(entry: FacetPendingRunEntry): void;
  remove(runId: string): void;
}

type StorageLike = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

/** FNV-1a over the root's code points, so two spellings of one root ("\\" or "/") share a key. */
export function facetPendingStoreKey(vaultRoot: string): string {
  let hash = 2166136261;
  for (const char of vaultRoot.replace(/\\/g, '/')) {
    hash ^= char.codePointAt(0) as number;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return `quorvantis.facet.pending.v0.1.${hash.toString(16).padStart(8, '0')}`;
}

const corrupt = (why: string) => new Error(`FACET_PENDING_STORE_CORRUPT: ${why}`);

function isEntry(value: unknown): value is FacetPendingRunEntry {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const entry = value as Record<string, unknown>;
  return (
    isFacetRunId(entry.runId) &&
    typeof entry.taskId === 'string' &&
    entry.taskId.trim() !== '' &&
    typeof entry.lastSeq === 'number' &&
    Number.isSafeInteger(entry.lastSeq) &&
    entry.lastSeq >= 0
  );
}

export class LocalStorageFacetPendingRunStore implements FacetPendingRunStore {
  readonly key: string;

  constructor(
    vaultRoot: string,
    private readonly storage: StorageLike = globalThis.localStorage,
  ) {
    this.key = facetPendingStoreKey(vaultRoot);
  }

  load(): FacetPendingRunEntry[] {
    const text = this.storage.getItem(this.key);
    if (text === null) return [];
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw corrupt('invalid JSON');
    }
    if (!Array.isArray(parsed)) throw corrupt('root must be an array');
    const seen = new Set<string>();
    for (const entry of parsed) {
      if (!isEntry(entry)) throw corrupt('invalid pending entry');
      const identity = entry.runId.toLowerCase();
      if (seen.has(identity)) throw corrupt('duplicate run identity');
      seen.add(identity);
    }
    return (parsed as FacetPendingRunEntry[]).map(({ runId, taskId, lastSeq }) => ({ runId, taskId, lastSeq }));
  }

  save(entry: FacetPendingRunEntry): void {
    if (!isEntry(entry)) throw corrupt('invalid pending entry');
    const rest = this.load().filter((other) => other.runId.toLowerCase() !== entry.runId.toLowerCase());
    this.storage.setItem(this.key, JSON.stringify([...rest, { runId: entry.runId, taskId: entry.taskId, lastSeq: entry.lastSeq }]));
  }

  remove(runId: string): void {
    const rest = this.load().filter((other) => other.runId.toLowerCase() !== runId.toLowerCase());
    if (rest.length === 0) this.storage.removeItem(this.key);
    else this.storage.setItem(this.key, JSON.stringify(rest));
  }
}
