// The persona and memory retrieval controllers of one prepared vault context. Each user action
// becomes a short sequence of persona commands and typed-setting writes, and answers exactly what
// is durable now. The controller holds no copy of the active persona or mode: both are read from
// the runtime's snapshot at every step, so an outside change is never hidden behind a cache.
//
// States: ready (not poisoned) and poisoned. A reload or confirm that fails, or a stale context
// after a write, poisons; while poisoned every operation but `recover` stops at its guard with
// "authority-poisoned". A successful reload or confirm clears the flag. The guard shows a
// "recovering" bundle so the chat never sends a persona text while a change is under way.

import { isValidPersonaName } from './personaName';
import type { SettingsContext, SettingsDocument, SettingsMutation, SettingValue } from '../typed';
import { createSettingsValueEnvelope, settingsDocumentValueKey } from '../typed';
import type { RuntimeSnapshot, WriteResult } from '../runtime/runtimeRecords';
import {
  DEFAULT_PERSONA_CONTENT,
  DEFAULT_PERSONA_NAME,
  MEMORY_RETRIEVAL_DEFINITION,
  PERSONA_ACTIVE_DEFINITION,
  bundleOf,
  isMemoryRetrievalMode,
  memoryPersonaFailure,
  memoryPersonaSuccess,
  type MemoryPersonaBundle,
  type MemoryPersonaResult,
  type MemoryRetrievalMode,
} from './definitions';
import type { PersonaVaultResourceSession, SessionFailure } from './sessions';

const kept_resource_errors: ReadonlySet<string> = new Set([
  'vault-context-stale',
  'invalid-persona-name',
  'persona-missing',
  'persona-name-collision',
  'permission-denied',
  'resource-changed',
]);

export const resourceError = (code: string): string => (kept_resource_errors.has(code) ? code : 'resource-unavailable');

export interface MemoryPersonaRuntime {
  getSnapshot(): RuntimeSnapshot;
  setResourcePointer(id: string, value: unknown): Promise<WriteResult>;
  setPreference(id: string, value: unknown): Promise<WriteResult>;
  switchContext(context: SettingsContext): Promise<RuntimeSnapshot>;
}

export interface PersonaControllerOptions {
  readonly runtime: MemoryPersonaRuntime;
  readonly document: SettingsDocument;
  readonly context: SettingsContext;
  readonly session: PersonaVaultResourceSession;
  readonly isCurrent: () => boolean;
  readonly applyBundle: (bundle: MemoryPersonaBundle) => void;
}

type Reloaded = { readonly ok: true; readonly persona: string; readonly text: string; readonly mode: MemoryRetrievalMode } | { readonly ok: false };
type Status = Extract<MemoryPersonaResult, { ok: true }>['status'];
type MemoryPersonaFailure = Extract<MemoryPersonaResult, { ok: false }>;

const success = memoryPersonaSuccess;
const failure = memoryPersonaFailure;
const poisoned_answer = failure('authority-poisoned', false, 'changed-projection-stale');

/** Settles a write that may throw as a write result. */
async function attempt(write: () => Promise<WriteResult>, id: string): Promise<WriteResult> {
  try {
    return await write();
  } catch {
    return { ok: false, id, code: 'write-failed', message: 'The setting could not be saved.', retryable: true };
  }
}

function currentValue(snapshot: RuntimeSnapshot, id: string): SettingValue | undefined {
  const projection = snapshot.values[id];
  return projection?.type === 'value' ? projection.value : undefined;
}

export function currentPersonaOf(runtime: MemoryPersonaRuntime): string | undefined {
  const value = currentValue(runtime.getSnapshot(), PERSONA_ACTIVE_DEFINITION.id);
  return isValidPersonaName(value) ? value : undefined;
}

export function currentModeOf(runtime: MemoryPersonaRuntime): MemoryRetrievalMode {
  const value = currentValue(runtime.getSnapshot(), MEMORY_RETRIEVAL_DEFINITION.id);
  return isMemoryRetrievalMode(value) ? value : 'smart';
}

export class PersonaController {
  poisoned = false;

  constructor(private readonly o: PersonaControllerOptions) {}

  private get mode(): MemoryRetrievalMode {
    return currentModeOf(this.o.runtime);
  }

  private get persona(): string | undefined {
    return currentPersonaOf(this.o.runtime);
  }

  private apply(name: string, text: string, state: 'ready' | 'recovering' | 'poisoned' = 'ready', mode = this.mode): void {
    this.o.applyBundle(bundleOf(mode, name, text, state));
  }

  private poison(): void {
    this.poisoned = true;
    try {
      this.apply('', '', 'poisoned');
    } catch {
      // the flag alone keeps further changes out
    }
  }

  private guard(): MemoryPersonaResult | null {
    if (this.poisoned) return failure('authority-poisoned');
    if (!this.o.isCurrent()) return failure('vault-context-stale');
    try {
      this.apply('', '', 'recovering');
    } catch {
      return failure('projection-reload-required', true);
    }
    return null;
  }

  /** Re-reads the active persona (after the file and the runtime when `fromDisk`) and shows it as ready. */
  private async settle(fromDisk: boolean): Promise<Reloaded> {
    const { document, runtime, context, session, isCurrent } = this.o;
    try {
      if (fromDisk) {
        await document.reloadFromDisk();
        if (!isCurrent()) throw new Error('stale');
        await runtime.switchContext(context);
        if (!isCurrent()) throw new Error('stale');
      }
      const name = this.persona;
      if (name === undefined) throw new Error('no persona');
      const read = await session.read(name);
      if (!read.ok || !isCurrent()) throw new Error('unread');
      const mode = this.mode;
      this.apply(name, read.value.content, 'ready', mode);
      this.poisoned = false;
      return { ok: true, persona: name, text: read.value.content, mode };
    } catch {
      this.poison();
      return { ok: false };
    }
  }

  private reload = () => this.settle(true);
  private confirm = () => this.settle(false);

  private stale(code: string): MemoryPersonaResult {
    this.poison();
    return failure(code, false, 'changed-projection-stale');
  }

  private async afterSessionFailure(failed: SessionFailure): Promise<MemoryPersonaResult> {
    if (failed.error === 'resource-changed') {
      return (await this.reload()).ok ? failure('resource-changed', failed.retryable, 'partial-cleanup') : poisoned_answer;
    }
    return (await this.confirm()).ok ? failure(resourceError(failed.error), failed.retryable, 'unchanged') : poisoned_answer;
  }

  private readMapped = async (name: string): Promise<{ readonly ok: true; readonly value: { readonly content: string } } | MemoryPersonaFailure> => {
    const read = await this.o.session.read(name);
    return read.ok ? read : (failure(resourceError(read.error), read.retryable) as MemoryPersonaFailure);
  };

  private point = (name: string) => attempt(() => this.o.runtime.setResourcePointer(PERSONA_ACTIVE_DEFINITION.id, name), PERSONA_ACTIVE_DEFINITION.id);

  /** After a failed pointer write or apply: what the file now says decides the answer. */
  private async reconcile(
    target: string,
    previous: string | undefined,
    onPrevious: () => Promise<MemoryPersonaResult>,
    onTarget: () => Promise<MemoryPersonaResult>,
    reloadFailed: MemoryPersonaResult,
  ): Promise<MemoryPersonaResult> {
    const reloaded = await this.reload();
    if (!reloaded.ok) return reloadFailed;
    if (reloaded.persona === target) return onTarget();
    if (reloaded.persona === previous) return onPrevious();
    return success('persisted-reconciled-external');
  }

  async select(name: string): Promise<MemoryPersonaResult> {
    if (!isValidPersonaName(name)) return failure('invalid-persona-name');
    const read = await this.readMapped(name);
    if (!read.ok) return read;
    const previous = this.persona;
    const refused = this.guard();
    if (refused) return refused;
    const settleFailure = (retryable: boolean) =>
      this.reconcile(
        name,
        previous,
        async () => failure('write-failed', retryable),
        async () => success('persisted-reloaded'),
        poisoned_answer,
      );
    const written = await this.point(name);
    if (!written.ok) return settleFailure(written.retryable);
    if (!this.o.isCurrent()) return this.stale('vault-context-stale');
    try {
      this.apply(name, read.value.content);
      return success('committed');
    } catch {
      return settleFailure(true);
    }
  }

  async create(name: string, content: unknown): Promise<MemoryPersonaResult> {
    if (!isValidPersonaName(name) || typeof content !== 'string') return failure('invalid-persona-name');
    const previous = this.persona;
    const refused = this.guard();
    if (refused) return refused;
    const created = await this.o.session.createExclusive(name, content);
    if (!created.ok) return this.afterSessionFailure(created);
    if (!this.o.isCurrent()) return this.stale('vault-context-stale');
    const settleFailure = (retryable: boolean, reloadFailed: MemoryPersonaResult) =>
      this.reconcile(
        name,
        previous,
        async () => {
          const removed = await this.o.session.removeExisting(name);
          return failure('write-failed', retryable, removed.ok ? 'unchanged' : 'partial-cleanup');
        },
        async () => success('persisted-reloaded'),
        reloadFailed,
      );
    const written = await this.point(name);
    if (!written.ok) return settleFailure(written.retryable, failure('authority-poisoned', false, 'partial-cleanup'));
    try {
      this.apply(name, content);
      return success('committed');
    } catch {
      return settleFailure(true, poisoned_answer);
    }
  }

  async duplicate(source: string, target: string): Promise<MemoryPersonaResult> {
    if (!isValidPersonaName(source) || !isValidPersonaName(target)) return failure('invalid-persona-name');
    const read = await this.readMapped(source);
    if (!read.ok) return read;
    return this.create(target, read.value.content);
  }

  async edit(name: string, content: unknown): Promise<MemoryPersonaResult> {
    if (!isValidPersonaName(name) || typeof content !== 'string') return failure('invalid-persona-name');
    const refused = this.guard();
    if (refused) return refused;
    const wasCurrent = name === this.persona;
    const written = await this.o.session.writeExisting(name, content);
    if (!written.ok) {
      if (written.error !== 'resource-changed') return this.afterSessionFailure(written);
      const reloaded = await this.reload();
      if (!reloaded.ok) return poisoned_answer;
      return wasCurrent && reloaded.persona === name && reloaded.text === content
        ? success('persisted-reloaded')
        : failure('resource-changed', written.retryable, 'partial-cleanup');
    }
    if (!this.o.isCurrent()) return this.stale('vault-context-stale');
    if (!wasCurrent) return (await this.confirm()).ok ? success('committed') : poisoned_answer;
    try {
      this.apply(name, content);
      return success('committed');
    } catch {
      const reloaded = await this.reload();
      if (!reloaded.ok) return poisoned_answer;
      return success(reloaded.persona === name ? 'persisted-reloaded' : 'persisted-reconciled-external');
    }
  }

  /** Removes a persona file that is no longer active; a failed removal leaves `status` pending cleanup. */
  private async removeAfter(name: string, status: Status): Promise<MemoryPersonaResult> {
    const removed = await this.o.session.removeExisting(name);
    return success(removed.ok ? status : 'committed-cleanup-pending');
  }

  async delete(name: string): Promise<MemoryPersonaResult> {
    if (!isValidPersonaName(name)) return failure('invalid-persona-name');
    const listed = await this.o.session.list();
    if (!listed.ok) return failure(resourceError(listed.error), listed.retryable);
    if (name !== this.persona) {
      const refused = this.guard();
      if (refused) return refused;
      const removed = await this.o.session.removeExisting(name);
      if (!removed.ok) return this.afterSessionFailure(removed);
      return (await this.confirm()).ok ? success('committed') : poisoned_answer;
    }
    const next = listed.value.find((listedName) => listedName !== name);
    if (next === undefined) return failure('last-persona-delete-forbidden');
    const read = await this.readMapped(next);
    if (!read.ok) return read;
    const refused = this.guard();
    if (refused) return refused;
    const written = await this.point(next);
    if (!written.ok) {
      return this.reconcile(
        next,
        name,
        async () => failure('write-failed', written.retryable),
        () => this.removeAfter(name, 'persisted-reloaded'),
        poisoned_answer,
      );
    }
    let status: Status = 'committed';
    try {
      this.apply(next, read.value.content);
    } catch {
      const reloaded = await this.reload();
      if (!reloaded.ok) return poisoned_answer;
      if (reloaded.persona === name) return failure('write-failed', true);
      if (reloaded.persona !== next) return success('persisted-reconciled-external');
      status = 'persisted-reloaded';
    }
    return this.removeAfter(name, status);
  }

  async rename(from: string, to: string): Promise<MemoryPersonaResult> {
    if (!isValidPersonaName(from) || !isValidPersonaName(to)) return failure('invalid-persona-name');
    const read = await this.readMapped(from);
    if (!read.ok) return read;
    const wasCurrent = from === this.persona;
    const refused = this.guard();
    if (refused) return refused;
    const created = await this.o.session.createExclusive(to, read.value.content);
    if (!created.ok) return this.afterSessionFailure(created);
    if (!wasCurrent) {
      const removed = await this.o.session.removeExisting(from);
      if (!(await this.confirm()).ok) return poisoned_answer;
      return success(removed.ok ? 'committed' : 'committed-cleanup-pending');
    }
    const undoNew = async (retryable: boolean) => {
      const removed = await this.o.session.removeExisting(to);
      return failure('write-failed', retryable, removed.ok ? 'unchanged' : 'partial-cleanup');
    };
    const written = await this.point(to);
    if (!written.ok) {
      return this.reconcile(
        to,
        from,
        () => undoNew(written.retryable),
        () => this.removeAfter(from, 'persisted-reloaded'),
        failure('authority-poisoned', false, 'partial-cleanup'),
      );
    }
    let status: Status = 'committed';
    try {
      this.apply(to, read.value.content);
    } catch {
      const reloaded = await this.reload();
      if (!reloaded.ok) return poisoned_answer;
      if (reloaded.persona === from) return undoNew(true);
      if (reloaded.persona !== to) return success('persisted-reconciled-external');
      status = 'persisted-reloaded';
    }
    return this.removeAfter(from, status);
  }

  async recover(): Promise<MemoryPersonaResult> {
    return (await this.reload()).ok ? success('persisted-reloaded') : poisoned_answer;
  }

  async reset(): Promise<MemoryPersonaResult> {
    const { session, document, context, runtime, isCurrent } = this.o;
    const listed = await session.list();
    if (!listed.ok) return failure(resourceError(listed.error), listed.retryable);
    const target = listed.value.includes(DEFAULT_PERSONA_NAME) ? DEFAULT_PERSONA_NAME : (listed.value[0] ?? DEFAULT_PERSONA_NAME);
    const previousPersona = this.persona;
    const previousMode = this.mode;
    const refused = this.guard();
    if (refused) return refused;
    if (listed.value.length === 0) {
      const created = await session.createExclusive(DEFAULT_PERSONA_NAME, DEFAULT_PERSONA_CONTENT);
      if (!created.ok && created.error !== 'persona-name-collision') return this.afterSessionFailure(created);
    }
    const read = await session.read(target);
    if (!read.ok) return (await this.confirm()).ok ? failure(resourceError(read.error), read.retryable) : poisoned_answer;
    const modeKey = settingsDocumentValueKey(MEMORY_RETRIEVAL_DEFINITION, context);
    const personaKey = settingsDocumentValueKey(PERSONA_ACTIVE_DEFINITION, context);
    if (modeKey === undefined || personaKey === undefined) return this.stale('vault-context-unbound');
    const record = (value: SettingValue) => createSettingsValueEnvelope(value) as unknown as SettingValue;
    const batch: SettingsMutation[] = [
      { type: 'set', key: modeKey, value: record('smart') },
      { type: 'set', key: personaKey, value: record(target) },
    ];
    try {
      await document.commit(batch);
      await runtime.switchContext(context);
      if (!isCurrent()) throw new Error('stale');
      this.apply(target, read.value.content, 'ready', 'smart');
      return success('committed');
    } catch {
      const reloaded = await this.reload();
      if (!reloaded.ok) return poisoned_answer;
      if (reloaded.mode === 'smart' && reloaded.persona === target) return success('persisted-reloaded');
      if (reloaded.mode === previousMode && reloaded.persona === previousPersona) return failure('write-failed', true);
      return success('persisted-reconciled-external');
    }
  }
}

export interface MemoryRetrievalControllerOptions {
  readonly runtime: MemoryPersonaRuntime;
  readonly applyMemoryMode: (mode: MemoryRetrievalMode) => void;
  readonly recoverBundle: () => Promise<MemoryPersonaResult>;
}

export class MemoryRetrievalController {
  constructor(private readonly o: MemoryRetrievalControllerOptions) {}

  async setMode(mode: unknown): Promise<MemoryPersonaResult> {
    if (!isMemoryRetrievalMode(mode)) return failure('invalid-memory-mode');
    const { runtime } = this.o;
    const previous = currentModeOf(runtime);
    const written = await attempt(() => runtime.setPreference(MEMORY_RETRIEVAL_DEFINITION.id, mode), MEMORY_RETRIEVAL_DEFINITION.id);
    let retryable = written.ok ? true : written.retryable;
    if (written.ok) {
      try {
        this.o.applyMemoryMode(mode);
        return success('committed');
      } catch {
        retryable = true;
      }
    }
    const recovered = await this.o.recoverBundle();
    if (!recovered.ok) return recovered;
    const now = currentModeOf(runtime);
    if (now === mode) return success('persisted-reloaded');
    if (now === previous) return failure('write-failed', retryable);
    return success('persisted-reconciled-external');
  }
}
