// The settings document over the shell's key-value store: the one interface every consumer of
// quorvantis-config.json uses for typed records. A commit applies a batch of sets and deletes
// and saves once; when applying or saving fails, the keys of the batch are put back as they
// were (a deletion for a key that was absent) and saved again, so a failed commit leaves the file
// as it was. Commits and reloads of one document run one at a time in call order.
//
// The document shares the page's open settings file with `saveSetting`, so a write through either
// is seen by the next read through the other.

import { openSettingsFile } from '../../shell';
import { settings_file_name } from '../../shell';
import { openKeyValueStore } from '../../shell';
import { copySettingValue, createImmutableSettingValue, type SettingValue } from './settingValue';

/** What the document needs of a store handle (the shell's key-value store service). */
export interface SettingsStoreHandle {
  get(key: string): Promise<unknown>;
  has(key: string): Promise<boolean>;
  entries(): Promise<readonly (readonly [string, unknown])[]>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  save(): Promise<void>;
  reload(): Promise<void>;
}

export type SettingsMutation = { readonly type: 'set'; readonly key: string; readonly value: SettingValue } | { readonly type: 'delete'; readonly key: string };

export type SettingsDocumentCommitCode = 'commit-failed' | 'rollback-failed' | 'invalid-key' | 'duplicate-mutation';

export class SettingsDocumentCommitError extends Error {
  readonly code: SettingsDocumentCommitCode;
  constructor(code: SettingsDocumentCommitCode) {
    super(`Settings document commit failed: ${code}`);
    this.name = 'SettingsDocumentCommitError';
    this.code = code;
  }
}

export interface SettingsDocument {
  get(key: string): Promise<unknown>;
  entries(): Promise<readonly (readonly [string, unknown])[]>;
  commit(mutations: readonly SettingsMutation[]): Promise<void>;
  reloadFromDisk(): Promise<void>;
}

type Admitted = { readonly type: 'set'; readonly key: string; readonly value: SettingValue } | { readonly type: 'delete'; readonly key: string };

function isGenuineList(batch: unknown): batch is readonly unknown[] {
  if (!Array.isArray(batch) || batch.map !== Array.prototype.map || !Number.isSafeInteger(batch.length)) return false;
  for (let idx = 0; idx < batch.length; idx += 1) {
    const descriptor = Object.getOwnPropertyDescriptor(batch, String(idx));
    if (!descriptor || !('value' in descriptor) || !descriptor.enumerable) return false;
  }
  return true;
}

function admit(batch: unknown): Admitted[] {
  if (!isGenuineList(batch)) throw new SettingsDocumentCommitError('commit-failed');
  const admitted: Admitted[] = [];
  for (const entry of batch) {
    if (typeof entry !== 'object' || entry === null) throw new SettingsDocumentCommitError('commit-failed');
    const { type, key, value } = entry as Record<string, unknown>;
    if (type === 'set') {
      let frozen: SettingValue;
      try {
        frozen = createImmutableSettingValue(value);
      } catch {
        throw new SettingsDocumentCommitError('commit-failed');
      }
      admitted.push({ type, key: key as string, value: frozen });
    } else if (type === 'delete') admitted.push({ type, key: key as string });
    else throw new SettingsDocumentCommitError('commit-failed');
  }
  const seen = new Set<string>();
  for (const { key } of admitted) {
    if (typeof key !== 'string' || key.trim() === '' || key.includes('\u0000')) throw new SettingsDocumentCommitError('invalid-key');
  }
  for (const { key } of admitted) {
    if (seen.has(key)) throw new SettingsDocumentCommitError('duplicate-mutation');
    seen.add(key);
  }
  return admitted;
}

type Prior = { readonly key: string; readonly present: boolean; readonly value?: unknown };

export class ShellSettingsDocumentStore implements SettingsDocument {
  private queue: Promise<unknown> = Promise.resolve();

  constructor(private readonly handle: SettingsStoreHandle) {}

  async get(key: string): Promise<unknown> {
    if (!(await this.handle.has(key))) return undefined;
    return copySettingValue(await this.handle.get(key));
  }

  async entries(): Promise<readonly (readonly [string, unknown])[]> {
    const all = await this.handle.entries();
    return Object.freeze(all.map(([key, value]) => Object.freeze([key, copySettingValue(value)] as const)));
  }

  commit(mutations: readonly SettingsMutation[]): Promise<void> {
    // Admission runs before queuing: a refused batch never waits for, or touches, the file.
    let admitted: Admitted[];
    try {
      admitted = admit(mutations);
    } catch (error) {
      return Promise.reject(error);
    }
    return this.enqueue(() => this.commitAdmitted(admitted));
  }

  reloadFromDisk(): Promise<void> {
    return this.enqueue(() => this.handle.reload());
  }

  private enqueue<T>(work: () => Promise<T>): Promise<T> {
    const run = this.queue.then(work, work);
    this.queue = run.catch(() => undefined);
    return run;
  }

  private async commitAdmitted(admitted: readonly Admitted[]): Promise<void> {
    if (admitted.length === 0) return;
    const priors: Prior[] = [];
    try {
      for (const { key } of admitted) {
        const present = await this.handle.has(key);
        priors.push(present ? { key, present, value: await this.handle.get(key) } : { key, present });
      }
    } catch {
      throw new SettingsDocumentCommitError('commit-failed');
    }
    try {
      for (const mutation of admitted) {
        if (mutation.type === 'set') await this.handle.set(mutation.key, mutation.value);
        else await this.handle.delete(mutation.key);
      }
      await this.handle.save();
      return;
    } catch {
      // fall through to the compensation
    }
    try {
      for (const prior of priors) {
        if (prior.present) await this.handle.set(prior.key, prior.value);
        else await this.handle.delete(prior.key);
      }
      await this.handle.save();
    } catch {
      throw new SettingsDocumentCommitError('rollback-failed');
    }
    throw new SettingsDocumentCommitError('commit-failed');
  }
}

const documents = new Map<string, Promise<ShellSettingsDocumentStore>>();

/**
 * The one in-process document of a settings file. The default file shares the handle that
 * `saveSetting` writes through; a failed open is retried by the next caller.
 */
export function openSettingsDocument(fileName = settings_file_name): Promise<ShellSettingsDocumentStore> {
  let opening = documents.get(fileName);
  if (!opening) {
    const handle = fileName === settings_file_name ? openSettingsFile() : openKeyValueStore(fileName);
    opening = handle.then((store) => new ShellSettingsDocumentStore(store));
    documents.set(fileName, opening);
    const current = opening;
    current.catch(() => {
      if (documents.get(fileName) === current) documents.delete(fileName);
    });
  }
  return opening;
}

/** Forgets the open documents (a new transport, a test); pairs with `forgetSettingsFile`. */
export function forgetSettingsDocuments(): void {
  documents.clear();
}
