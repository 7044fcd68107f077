// The typed settings runtime of one settings context: it loads the registered settings through
// their adapters, writes changes optimistically and reports every change as a frozen event. Its
// state is one frozen snapshot with a revision that counts every change and never goes back.
// initialize, switchContext, refresh and the writes run one at a time in call order.

import {
  createImmutableSettingValue,
  isStorageBackedDefinition,
  resolveSettingScope,
  type AdapterFailureCode,
  type SettingDefinition,
  type SettingsContext,
  type SettingsRegistry,
  type SettingStorageAdapter,
  type SettingValue,
} from '../typed';
import type { Projection, RuntimeEvent, RuntimeSnapshot, RuntimeState, RuntimeStatus, StateSource, WriteResult } from './runtimeRecords';
import { createSettingsSnapshot } from './snapshotContract';

export type { Projection, RuntimeEvent, RuntimeSnapshot, RuntimeState, RuntimeStatus, StateSource, WriteResult } from './runtimeRecords';
const operational: ReadonlySet<RuntimeStatus> = new Set(['ready', 'ready-offline', 'degraded']);

export class MemorySettingsRuntimeViolation extends Error {
  constructor(readonly issues: readonly string[]) {
    super(`Invalid memory settings runtime: ${issues.join(', ')}`);
  }
}

export class MemorySettingsRuntimeOperationError extends Error {
  readonly code = 'runtime-not-ready';
  constructor(operation: string) {
    super(`Settings runtime is not ready for ${operation}.`);
  }
}

const state_codes: ReadonlySet<string> = new Set([
  'adapter-unavailable',
  'invalid-context',
  'permission-denied',
  'storage-full',
  'corrupt-data',
  'version-unsupported',
  'read-failed',
]);
const retryable_writes: ReadonlySet<string> = new Set(['adapter-unavailable', 'write-failed', 'runtime-not-ready']);

const sourceOf = (scope: string): StateSource => (scope === 'account' ? 'account-cache' : (scope as StateSource));

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const item of Object.values(value)) deepFreeze(item);
  }
  return value;
}

export interface SettingsCommandBinder {
  execute(request: { readonly definition: SettingDefinition; readonly context: SettingsContext; readonly input: SettingValue }): unknown;
}

export interface MemorySettingsRuntimeOptions {
  readonly registry: SettingsRegistry;
  readonly adapters: readonly SettingStorageAdapter[];
  readonly context: SettingsContext;
  readonly schemaVersion?: number;
  readonly onListenerError?: (error: unknown) => void;
  readonly commandBinder?: SettingsCommandBinder;
}

export class MemorySettingsRuntime {
  private snapshot: RuntimeSnapshot;
  private readonly adapters = new Map<string, SettingStorageAdapter>();
  private readonly listeners = new Set<(event: RuntimeEvent) => void>();
  private queue: Promise<unknown> = Promise.resolve();

  constructor(private readonly options: MemorySettingsRuntimeOptions) {
    const issues: string[] = [];
    const version = options.schemaVersion ?? 1;
    if (!Number.isSafeInteger(version) || version < 1) issues.push('invalid-schema-version');
    if (typeof options.context?.deviceId !== 'string' || options.context.deviceId.trim() === '') issues.push('invalid-device-context');
    for (const adapter of options.adapters) {
      if (typeof adapter.id !== 'string' || adapter.id.trim() === '') issues.push('invalid-adapter-id');
      else if (this.adapters.has(adapter.id)) issues.push(`duplicate-adapter:${adapter.id}`);
      else this.adapters.set(adapter.id, adapter);
    }
    if (issues.length > 0) throw new MemorySettingsRuntimeViolation(issues);
    this.snapshot = createSettingsSnapshot(
      { schemaVersion: version, revision: 0, status: 'cold', context: { ...options.context }, values: {}, states: {} },
      options.registry.resolveDefinition,
    );
  }

  getSnapshot(): RuntimeSnapshot {
    return this.snapshot;
  }

  subscribe(listener: (event: RuntimeEvent) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private emit(event: RuntimeEvent): void {
    const frozen = deepFreeze(event);
    for (const listener of [...this.listeners]) {
      try {
        listener(frozen);
      } catch (error) {
        try {
          this.options.onListenerError?.(error);
        } catch {
          // a throwing report is ignored
        }
      }
    }
  }

  private replace(next: Omit<RuntimeSnapshot, 'schemaVersion' | 'revision'>): number {
    const base = this.snapshot.revision;
    // Every published snapshot passes the contract, so no secret value can slip into one.
    this.snapshot = createSettingsSnapshot(
      { schemaVersion: this.snapshot.schemaVersion, revision: base + 1, ...next },
      this.options.registry.resolveDefinition,
    );
    return base;
  }

  private enqueue<T>(work: () => Promise<T>): Promise<T> {
    const run = this.queue.then(work, work);
    this.queue = run.catch(() => undefined);
    return run;
  }

  private projectionOf(definition: SettingDefinition, value: SettingValue): Projection {
    return { type: 'value', kind: definition.kind, sensitivity: definition.sensitivity ?? 'normal', value };
  }

  private async load(
    context: SettingsContext,
    scope?: string,
  ): Promise<{ values: Record<string, Projection>; states: Record<string, RuntimeState>; degraded: boolean }> {
    const values: Record<string, Projection> = {};
    const states: Record<string, RuntimeState> = {};
    let degraded = false;
    for (const definition of this.options.registry.list(context.platform)) {
      if (!isStorageBackedDefinition(definition) || (scope !== undefined && definition.scope !== scope)) continue;
      const fallback = () => {
        if (definition.defaultValue !== undefined) values[definition.id] = this.projectionOf(definition, definition.defaultValue);
      };
      const adapter = this.adapters.get(definition.storageAdapter!);
      if (!adapter || definition.scope === 'session') {
        fallback();
        states[definition.id] = { source: 'default', saveState: 'error', errorCode: 'adapter-unavailable' };
        degraded = true;
        continue;
      }
      let read;
      try {
        read = await adapter.read({ definition, context });
      } catch {
        read = { ok: false as const, error: { code: 'read-failed' as AdapterFailureCode, message: 'The setting could not be loaded.', retryable: true } };
      }
      if (!read.ok) {
        fallback();
        states[definition.id] = { source: 'default', saveState: 'error', errorCode: state_codes.has(read.error.code) ? read.error.code : 'read-failed' };
        degraded = true;
        continue;
      }
      if (read.value.status === 'missing') {
        fallback();
        states[definition.id] = { source: 'default', saveState: 'idle' };
        continue;
      }
      try {
        const checked = createImmutableSettingValue(definition.validate ? definition.validate(read.value.value) : read.value.value);
        values[definition.id] = this.projectionOf(definition, checked);
        states[definition.id] = { source: sourceOf(definition.scope), saveState: 'idle' };
      } catch {
        fallback();
        states[definition.id] = { source: 'default', saveState: 'error', errorCode: 'invalid-value' };
        degraded = true;
      }
    }
    return { values, states, degraded };
  }

  initialize(): Promise<RuntimeSnapshot> {
    return this.enqueue(async () => {
      const base = this.replace({ status: 'bootstrapping', context: this.snapshot.context, values: this.snapshot.values, states: this.snapshot.states });
      this.emit({ type: 'status-changed', baseRevision: base, revision: this.snapshot.revision, status: 'bootstrapping' });
      const loaded = await this.load(this.snapshot.context);
      this.replace({ status: loaded.degraded ? 'degraded' : 'ready', context: this.snapshot.context, values: loaded.values, states: loaded.states });
      this.emit({ type: 'snapshot-replaced', snapshot: this.snapshot });
      return this.snapshot;
    });
  }

  switchContext(context: SettingsContext): Promise<RuntimeSnapshot> {
    if (!operational.has(this.snapshot.status)) return Promise.reject(new MemorySettingsRuntimeOperationError('switch-context'));
    return this.enqueue(async () => {
      if (!operational.has(this.snapshot.status)) throw new MemorySettingsRuntimeOperationError('switch-context');
      const frozen = deepFreeze({ ...context });
      const loaded = await this.load(frozen);
      this.replace({ status: loaded.degraded ? 'degraded' : 'ready', context: frozen, values: loaded.values, states: loaded.states });
      this.emit({ type: 'snapshot-replaced', snapshot: this.snapshot });
      return this.snapshot;
    });
  }

  /** Loads the stored values again, of one scope only when given; the other settings stay as they are. */
  refresh(scope?: string): Promise<RuntimeSnapshot> {
    if (!operational.has(this.snapshot.status)) return Promise.reject(new MemorySettingsRuntimeOperationError('refresh'));
    return this.enqueue(async () => {
      if (!operational.has(this.snapshot.status)) throw new MemorySettingsRuntimeOperationError('refresh');
      const context = this.snapshot.context;
      const loaded = await this.load(context, scope);
      let values = loaded.values;
      let states = loaded.states;
      if (scope !== undefined) {
        const inScope = (id: string) => this.options.registry.get(id)?.scope === scope;
        const keep = <T>(entries: Readonly<Record<string, T>>) => Object.fromEntries(Object.entries(entries).filter(([id]) => !inScope(id)));
        values = { ...keep(this.snapshot.values), ...loaded.values };
        states = { ...keep(this.snapshot.states), ...loaded.states };
      }
      const failing = loaded.degraded || Object.values(states).some((state) => state.saveState === 'error');
      this.replace({ status: failing ? 'degraded' : 'ready', context, values, states });
      this.emit({ type: 'snapshot-replaced', snapshot: this.snapshot });
      return this.snapshot;
    });
  }

  setPreference(id: string, value: unknown): Promise<WriteResult> {
    return this.enqueue(() => this.write(id, value, ['preference', 'platform-override']));
  }

  setResourcePointer(id: string, value: unknown): Promise<WriteResult> {
    return this.enqueue(() => this.write(id, value, ['resource-pointer']));
  }

  /** Runs a command definition through the bound binder; not queued behind writes. */
  async executeCommand(id: string, input: unknown): Promise<SettingValue> {
    if (!operational.has(this.snapshot.status)) throw new MemorySettingsRuntimeOperationError('execute-command');
    const definition = this.options.registry.get(id);
    if (!definition || definition.kind !== 'command') throw new Error(`Unknown settings command: ${id}`);
    const context = this.snapshot.context;
    if (!definition.platforms.includes(context.platform) || !resolveSettingScope(definition, context).ok) {
      throw new Error(`Settings command is unavailable in this context: ${id}`);
    }
    let checked: SettingValue;
    try {
      const admitted = createImmutableSettingValue(input);
      checked = createImmutableSettingValue(definition.validate ? definition.validate(admitted) : admitted);
    } catch {
      throw new Error(`Invalid settings command input: ${id}`);
    }
    const binder = this.options.commandBinder;
    if (!binder || typeof binder.execute !== 'function') throw new Error(`Settings command is not bound in memory runtime: ${id}`);
    const result = await binder.execute({ definition, context: Object.freeze({ ...context }), input: checked });
    return createImmutableSettingValue(result);
  }

  private changed(definition: SettingDefinition, values: Record<string, Projection>, states: Record<string, RuntimeState>): void {
    const base = this.replace({ status: this.snapshot.status, context: this.snapshot.context, values, states });
    const context = this.snapshot.context;
    this.emit({
      type: 'settings-changed',
      baseRevision: base,
      revision: this.snapshot.revision,
      changedIds: [definition.id],
      scope: definition.scope,
      ...(definition.scope === 'account' && context.accountId ? { accountId: context.accountId } : {}),
      ...(definition.scope === 'vault' && context.vaultId ? { vaultId: context.vaultId } : {}),
    });
  }

  private async write(id: string, value: unknown, kinds: readonly string[]): Promise<WriteResult> {
    const fail = (code: string, retryable = retryable_writes.has(code)): WriteResult => ({
      ok: false,
      id,
      code,
      message: 'The setting could not be saved.',
      retryable,
    });
    if (!operational.has(this.snapshot.status)) return fail('runtime-not-ready');
    const definition = this.options.registry.get(id);
    if (!definition) return fail('unknown-setting');
    const context = this.snapshot.context;
    if (!definition.platforms.includes(context.platform)) return fail('invalid-context', false);
    if (!kinds.includes(definition.kind)) return fail('invalid-value');
    if (!isStorageBackedDefinition(definition)) return fail('adapter-unavailable');
    const scope = resolveSettingScope(definition, context);
    if (!scope.ok) return fail(scope.code);
    const adapter = this.adapters.get(definition.storageAdapter!);
    if (!adapter || definition.scope === 'session') return fail('adapter-unavailable');
    let checked: SettingValue;
    try {
      checked = createImmutableSettingValue(definition.validate ? definition.validate(value as SettingValue) : value);
    } catch {
      return fail('invalid-value');
    }
    const previousValue = this.snapshot.values[id];
    const previousState = this.snapshot.states[id];
    const source = sourceOf(definition.scope);
    this.changed(
      definition,
      { ...this.snapshot.values, [id]: this.projectionOf(definition, checked) },
      { ...this.snapshot.states, [id]: { source, saveState: 'saving' } },
    );
    let written;
    try {
      written = await adapter.write({ definition, context, value: checked });
    } catch {
      written = { ok: false as const, error: { code: 'write-failed' as AdapterFailureCode, message: 'The setting could not be saved.', retryable: true } };
    }
    if (!written.ok) {
      const values = { ...this.snapshot.values };
      if (previousValue) values[id] = previousValue;
      else delete values[id];
      const code = written.error.code;
      const stateCode = state_codes.has(code) ? code : 'write-failed';
      this.changed(definition, values, {
        ...this.snapshot.states,
        [id]: { source: previousState?.source ?? source, saveState: 'error', errorCode: stateCode },
      });
      return fail(code === 'adapter-unavailable' || code === 'invalid-context' ? code : 'write-failed', written.error.retryable);
    }
    const state: RuntimeState = { source, saveState: definition.syncPolicy === 'account-sync' ? 'pending-sync' : 'idle' };
    this.changed(definition, { ...this.snapshot.values }, { ...this.snapshot.states, [id]: state });
    return { ok: true, id, revision: this.snapshot.revision, state };
  }
}
