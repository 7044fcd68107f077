// Publishes one runtime's snapshot as a stream of wire events to client sessions, and the window
// client that keeps a window's copy in step. Whenever an event does not fit (a skipped revision,
// another stream, a delta that does not apply), the client re-reads the whole snapshot.

import { isSettingsTransportIdentifier } from '../host/transportIdentifier';
import {
  appearance_theme_definition,
  editor_typography_definitions,
  main_output_language_definition,
  system_ui_locale_definition,
} from '../domains/definitions';
import { createImmutableSettingValue, type SettingDefinition, type SettingValue } from '../typed';
import type { MemorySettingsRuntime } from './MemorySettingsRuntime';
import type { RuntimeEvent, RuntimeSnapshot, WireEvent, WriteResult } from './runtimeRecords';
import { sameSnapshotContent, type ResolveDefinition } from './snapshotContract';
import { applySettingsCoordinatorEvent, decodeSettingsCoordinatorEvent, decodeSettingsCoordinatorSnapshotEnvelope } from './wireEvents';

export type WindowKind = 'main' | 'prism' | 'editor' | 'audio';
export interface SessionIdentity {
  readonly clientId: string;
  readonly kind: WindowKind;
}

export type { WireEvent } from './runtimeRecords';

export class SettingsCoordinatorError extends Error {
  constructor(readonly code: string) {
    super(`Settings coordinator failed: ${code}`);
  }
}

export class SettingsWindowClientError extends Error {
  constructor(readonly code: string) {
    super(`Settings window client failed: ${code}`);
  }
}

const window_kinds: ReadonlySet<string> = new Set(['main', 'prism', 'editor', 'audio']);
const copy = <T>(value: T): T => structuredClone(value);

export interface SettingsSession {
  readonly identity: SessionIdentity;
  requestSnapshot(): Promise<{ streamId: string; snapshot: RuntimeSnapshot }>;
  setPreference(request: { baseRevision: number; id: string; value: unknown }): Promise<WriteResult | { ok: false; code: string; retryable: boolean }>;
  executeCommand(request: { baseRevision: number; id: string; input: unknown }): Promise<SettingValue>;
  refresh(request: { baseRevision: number; scope?: string }): Promise<unknown>;
  subscribe(listener: (event: WireEvent) => void): () => void;
  close(): void;
}

export class SettingsCoordinator {
  private readonly sessions = new Map<string, { listener: ((event: WireEvent) => void) | null; closed: boolean }>();
  private lastPublished: number;
  private closed = false;
  private queue: Promise<unknown> = Promise.resolve();
  private readonly unsubscribe: () => void;

  constructor(
    private readonly runtime: MemorySettingsRuntime,
    readonly streamId: string,
    private readonly onListenerError: (code: string) => void = () => {},
  ) {
    if (!isSettingsTransportIdentifier(streamId)) throw new SettingsCoordinatorError('invalid-stream-id');
    this.lastPublished = runtime.getSnapshot().revision;
    this.unsubscribe = runtime.subscribe((event) => this.publish(event));
  }

  private publish(event: RuntimeEvent): void {
    const current = this.runtime.getSnapshot();
    let wire: WireEvent;
    if (
      event.type === 'snapshot-replaced' ||
      event.baseRevision !== this.lastPublished ||
      event.revision !== event.baseRevision + 1 ||
      event.revision !== current.revision
    ) {
      wire = { type: 'snapshot-replaced', streamId: this.streamId, snapshot: current };
    } else if (event.type === 'status-changed') {
      wire = { type: 'status-delta', streamId: this.streamId, baseRevision: event.baseRevision, revision: event.revision, status: event.status };
    } else {
      wire = {
        type: 'settings-delta',
        streamId: this.streamId,
        baseRevision: event.baseRevision,
        revision: event.revision,
        changedIds: event.changedIds,
        values: Object.fromEntries(event.changedIds.map((id) => [id, current.values[id] ?? null])),
        states: Object.fromEntries(event.changedIds.map((id) => [id, current.states[id] ?? null])),
        scope: event.scope,
        ...(event.accountId ? { accountId: event.accountId } : {}),
        ...(event.vaultId ? { vaultId: event.vaultId } : {}),
      };
    }
    this.lastPublished = current.revision;
    for (const session of this.sessions.values()) {
      if (session.closed || !session.listener) continue;
      try {
        session.listener(Object.freeze(copy(wire)));
      } catch {
        this.onListenerError('listener-failed');
      }
    }
  }

  openSession(identity: SessionIdentity): SettingsSession {
    if (this.closed) throw new SettingsCoordinatorError('coordinator-closed');
    const keys = typeof identity === 'object' && identity !== null ? Object.keys(identity).sort().join(',') : '';
    if (keys !== 'clientId,kind' || !isSettingsTransportIdentifier(identity.clientId) || !window_kinds.has(identity.kind))
      throw new SettingsCoordinatorError('invalid-client');
    if (this.sessions.has(identity.clientId)) throw new SettingsCoordinatorError('duplicate-client');
    const state = { listener: null as ((event: WireEvent) => void) | null, closed: false };
    this.sessions.set(identity.clientId, state);
    const guard = () => {
      if (this.closed) throw new SettingsCoordinatorError('coordinator-closed');
      if (state.closed) throw new SettingsCoordinatorError('client-closed');
    };
    return {
      identity: Object.freeze({ ...identity }),
      requestSnapshot: async () => {
        guard();
        return { streamId: this.streamId, snapshot: copy(this.runtime.getSnapshot()) };
      },
      setPreference: async ({ baseRevision, id, value }) => {
        guard();
        try {
          createImmutableSettingValue(value);
        } catch {
          return { ok: false, code: 'invalid-value', retryable: false };
        }
        const run = this.queue.then(async () => {
          if (baseRevision !== this.runtime.getSnapshot().revision) return { ok: false as const, code: 'revision-conflict', retryable: false };
          return this.runtime.setPreference(id, value);
        });
        this.queue = run.catch(() => undefined);
        return run;
      },
      executeCommand: async ({ baseRevision, id, input }) => {
        guard();
        try {
          createImmutableSettingValue(input);
        } catch {
          throw new SettingsCoordinatorError('invalid-payload');
        }
        const run = this.queue.then(async () => {
          if (baseRevision !== this.runtime.getSnapshot().revision) throw new SettingsCoordinatorError('revision-conflict');
          return this.runtime.executeCommand(id, input);
        });
        this.queue = run.catch(() => undefined);
        return run;
      },
      refresh: async ({ baseRevision, scope }) => {
        guard();
        const run = this.queue.then(async () => {
          if (baseRevision !== this.runtime.getSnapshot().revision) throw new SettingsCoordinatorError('revision-conflict');
          await this.runtime.refresh(scope);
        });
        this.queue = run.catch(() => undefined);
        return run;
      },
      subscribe: (listener) => {
        guard();
        state.listener = listener;
        return () => {
          if (state.listener === listener) state.listener = null;
        };
      },
      close: () => {
        state.closed = true;
        this.sessions.delete(identity.clientId);
      },
    };
  }

  close(): void {
    this.closed = true;
    this.unsubscribe();
    for (const state of this.sessions.values()) state.closed = true;
    this.sessions.clear();
  }
}

export class SettingsWindowRuntimeClient {
  private snapshot: RuntimeSnapshot | null = null;
  private streamId: string | null = null;
  private closed = false;
  private fetchNumber = 0;
  private processing: Promise<unknown> = Promise.resolve();
  private starting: Promise<RuntimeSnapshot> | null = null;
  private unsubscribe: (() => void) | null = null;
  private readonly listeners = new Set<(event: RuntimeEvent) => void>();

  constructor(
    private readonly session: SettingsSession,
    private readonly onEventError: (code: string) => void = () => {},
    private readonly resolveDefinition: ResolveDefinition = resolveBuiltInDefinition,
    private readonly expectedSchemaVersion = 1,
  ) {}

  start(): Promise<RuntimeSnapshot> {
    if (this.closed) return Promise.reject(new SettingsWindowClientError('client-closed'));
    this.starting ??= (async () => {
      const held: WireEvent[] = [];
      let holding = true;
      this.unsubscribe = this.session.subscribe((event) => (holding ? held.push(event) : this.enqueue(event)));
      try {
        await this.fetch();
      } catch (error) {
        this.unsubscribe?.();
        this.starting = null;
        throw error;
      }
      holding = false;
      for (const event of held) this.enqueue(event);
      await this.processing;
      return this.snapshot!;
    })();
    return this.starting;
  }

  getSnapshot(): RuntimeSnapshot {
    if (this.closed) throw new SettingsWindowClientError('client-closed');
    if (!this.snapshot) throw new SettingsWindowClientError('client-not-started');
    return this.snapshot;
  }

  subscribe(listener: (event: RuntimeEvent) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private emit(event: RuntimeEvent): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(event);
      } catch {
        this.onEventError('listener-failed');
      }
    }
  }

  private async fetch(): Promise<void> {
    if (this.closed) throw new SettingsWindowClientError('client-closed');
    const number = ++this.fetchNumber;
    let envelope;
    try {
      envelope = await this.session.requestSnapshot();
    } catch {
      throw new SettingsWindowClientError('coordinator-unavailable');
    }
    if (number !== this.fetchNumber || this.closed) return;
    const decoded = decodeSettingsCoordinatorSnapshotEnvelope(envelope, this.resolveDefinition, this.expectedSchemaVersion);
    if (!decoded.ok) throw new SettingsWindowClientError('invalid-snapshot');
    const { streamId, snapshot } = decoded.value;
    if (this.snapshot && streamId === this.streamId) {
      if (snapshot.revision < this.snapshot.revision) throw new SettingsWindowClientError('invalid-snapshot');
      if (snapshot.revision === this.snapshot.revision) {
        if (!sameSnapshotContent(snapshot, this.snapshot)) throw new SettingsWindowClientError('invalid-snapshot');
        return;
      }
    }
    const first = this.snapshot === null;
    this.streamId = streamId;
    this.snapshot = snapshot;
    if (!first) this.emit({ type: 'snapshot-replaced', snapshot: this.snapshot });
  }

  private enqueue(event: unknown): void {
    this.processing = this.processing.then(() => this.process(event)).catch(() => this.onEventError('event-recovery-failed'));
  }

  private async process(raw: unknown): Promise<void> {
    if (this.closed || !this.snapshot) return;
    const decoded = decodeSettingsCoordinatorEvent(raw, this.resolveDefinition, this.expectedSchemaVersion);
    if (!decoded.ok || decoded.value.streamId !== this.streamId) return this.fetch();
    const event = decoded.value;
    if (event.type === 'snapshot-replaced') {
      if (event.snapshot.revision > this.snapshot.revision) {
        this.snapshot = event.snapshot;
        this.emit({ type: 'snapshot-replaced', snapshot: this.snapshot });
      } else if (event.snapshot.revision < this.snapshot.revision || !sameSnapshotContent(event.snapshot, this.snapshot)) await this.fetch();
      return;
    }
    if (event.revision <= this.snapshot.revision) return;
    if (event.baseRevision !== this.snapshot.revision) return this.fetch();
    const applied = applySettingsCoordinatorEvent(this.snapshot, event, this.resolveDefinition);
    if (!applied.ok) return this.fetch();
    this.snapshot = applied.value;
    if (event.type === 'status-delta') {
      this.emit({ type: 'status-changed', baseRevision: event.baseRevision, revision: event.revision, status: event.status });
      return;
    }
    this.emit({
      type: 'settings-changed',
      baseRevision: event.baseRevision,
      revision: event.revision,
      changedIds: event.changedIds,
      scope: event.scope,
      ...(event.accountId ? { accountId: event.accountId } : {}),
      ...(event.vaultId ? { vaultId: event.vaultId } : {}),
    });
  }

  async setPreference(id: string, value: unknown): Promise<WriteResult | { ok: false; code: string; retryable: boolean }> {
    let result;
    try {
      result = await this.session.setPreference({ baseRevision: this.getSnapshot().revision, id, value });
    } catch {
      return { ok: false, code: 'runtime-not-ready', retryable: true };
    }
    await this.processing;
    if (!result.ok && result.code === 'revision-conflict') await this.fetch().catch(() => undefined);
    else if (result.ok && result.revision !== this.snapshot?.revision) await this.fetch().catch(() => undefined);
    return result;
  }

  /** Sends one request at the client's revision; a stale revision re-reads the snapshot, then fails. */
  private async atRevision<T>(send: (baseRevision: number) => Promise<T>): Promise<T> {
    try {
      return await send(this.getSnapshot().revision);
    } catch (error) {
      if (error instanceof SettingsCoordinatorError && error.code === 'revision-conflict') {
        await this.fetch().catch(() => undefined);
        throw new SettingsWindowClientError('revision-conflict');
      }
      throw new SettingsWindowClientError('coordinator-unavailable');
    }
  }

  executeCommand(id: string, input: unknown): Promise<SettingValue> {
    return this.atRevision((baseRevision) => this.session.executeCommand({ baseRevision, id, input }));
  }

  /** Has the runtime load the stored values again and answers once this window holds them. */
  async refresh(scope?: string): Promise<RuntimeSnapshot> {
    await this.atRevision((baseRevision) => this.session.refresh({ baseRevision, ...(scope !== undefined ? { scope } : {}) }));
    await this.processing;
    await this.fetch();
    return this.getSnapshot();
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.fetchNumber += 1;
    this.unsubscribe?.();
    this.listeners.clear();
    this.session.close();
  }
}

const built_in_definitions: ReadonlyMap<string, SettingDefinition> = new Map(
  [appearance_theme_definition, ...editor_typography_definitions, system_ui_locale_definition, main_output_language_definition].map((definition) => [
    definition.id,
    definition,
  ]),
);

/** The definitions every window knows without a registry of its own. */
export const resolveBuiltInDefinition: ResolveDefinition = (id) => built_in_definitions.get(id);
