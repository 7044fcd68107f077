// Decoding of a coordinator stream's wire events and snapshot answers, and the application of a
// delta to a snapshot. Each answers a result instead of throwing: a window client that gets an
// issue back re-reads the whole snapshot.

import { isSettingsTransportIdentifier } from '../host/transportIdentifier';
import { isSettingId, settingValuesEqual } from '../typed';
import type { RuntimeSnapshot, WireEvent } from './runtimeRecords';
import {
  decodeSettingsSnapshot,
  deepFreeze,
  exactKeys,
  isPlainRecord,
  isRevision,
  runtime_statuses,
  runtimeStateIssue,
  type DecodeResult,
  type ResolveDefinition,
} from './snapshotContract';

const issue = (code: string, field: string): DecodeResult<never> => ({ ok: false, issues: [{ code, field }] });
const scopes: ReadonlySet<string> = new Set(['device', 'vault', 'account', 'session']);

/** A snapshot fit for the wire: it decodes, its ids travel safely, and each value is one its rule keeps. */
function decodeWireSnapshot(raw: unknown, resolve: ResolveDefinition, expectedSchemaVersion: number): RuntimeSnapshot | null {
  const decoded = decodeSettingsSnapshot(raw, resolve, expectedSchemaVersion);
  if (!decoded.ok) return null;
  const snapshot = decoded.value;
  const { context } = snapshot;
  const ids = [context.deviceId, context.accountId, context.vaultId, context.sessionId].filter((id) => id !== undefined);
  if (!ids.every(isSettingsTransportIdentifier)) return null;
  for (const [id, projection] of Object.entries(snapshot.values)) {
    if (projection.type !== 'value') continue;
    const definition = resolve(id)!;
    try {
      const checked = definition.validate ? definition.validate(projection.value) : projection.value;
      if (!settingValuesEqual(checked, projection.value)) return null;
    } catch {
      return null;
    }
  }
  return snapshot;
}

export function decodeSettingsCoordinatorSnapshotEnvelope(
  raw: unknown,
  resolve: ResolveDefinition,
  expectedSchemaVersion = 1,
): DecodeResult<{ readonly streamId: string; readonly snapshot: RuntimeSnapshot }> {
  try {
    if (!isPlainRecord(raw) || !exactKeys(raw, ['streamId', 'snapshot'])) return issue('invalid-envelope', 'envelope');
    if (!isSettingsTransportIdentifier(raw.streamId)) return issue('invalid-stream-id', 'streamId');
    const snapshot = decodeWireSnapshot(raw.snapshot, resolve, expectedSchemaVersion);
    if (!snapshot) return issue('invalid-snapshot', 'snapshot');
    return { ok: true, value: Object.freeze({ streamId: raw.streamId, snapshot }) };
  } catch {
    return issue('invalid-envelope', 'envelope');
  }
}

const delta_keys = ['type', 'streamId', 'baseRevision', 'revision', 'changedIds', 'values', 'states', 'scope'];

function decodeSettingsDelta(raw: Record<string, unknown>): DecodeResult<WireEvent> {
  const optional = ['accountId', 'vaultId'].filter((key) => Object.prototype.hasOwnProperty.call(raw, key));
  if (!exactKeys(raw, [...delta_keys, ...optional])) return issue('invalid-envelope', 'envelope');
  if (!isRevision(raw.baseRevision) || !isRevision(raw.revision) || raw.revision !== raw.baseRevision + 1) return issue('invalid-revision', 'revision');
  const changed = raw.changedIds;
  if (!Array.isArray(changed) || changed.length === 0 || new Set(changed).size !== changed.length || !changed.every(isSettingId)) {
    return issue('invalid-changed-ids', 'changedIds');
  }
  for (const container of ['values', 'states'] as const) {
    const patch = raw[container];
    if (!isPlainRecord(patch) || !exactKeys(patch, changed)) return issue('invalid-patch', container);
  }
  const states = raw.states as Record<string, unknown>;
  for (const id of changed) {
    if (states[id] !== null && runtimeStateIssue(states[id]) !== undefined) return issue('invalid-patch', `states.${id}`);
  }
  if (!scopes.has(raw.scope as string)) return issue('invalid-scope', 'scope');
  const wants = { vault: ['vaultId'], account: ['accountId'], device: [], session: [] }[raw.scope as 'vault' | 'account' | 'device' | 'session'];
  if (optional.length !== wants.length || !wants.every((key) => optional.includes(key)) || !optional.every((key) => isSettingsTransportIdentifier(raw[key]))) {
    return issue('invalid-context-id', wants[0] ?? 'scope');
  }
  return { ok: true, value: deepFreeze(structuredClone(raw)) as unknown as WireEvent };
}

export function decodeSettingsCoordinatorEvent(raw: unknown, resolve: ResolveDefinition, expectedSchemaVersion = 1): DecodeResult<WireEvent> {
  try {
    if (!isPlainRecord(raw)) return issue('invalid-envelope', 'envelope');
    if (!['snapshot-replaced', 'status-delta', 'settings-delta'].includes(raw.type as string)) return issue('invalid-event-type', 'type');
    if (!isSettingsTransportIdentifier(raw.streamId)) return issue('invalid-stream-id', 'streamId');
    if (raw.type === 'snapshot-replaced') {
      if (!exactKeys(raw, ['type', 'streamId', 'snapshot'])) return issue('invalid-envelope', 'envelope');
      const snapshot = decodeWireSnapshot(raw.snapshot, resolve, expectedSchemaVersion);
      if (!snapshot) return issue('invalid-snapshot', 'snapshot');
      return { ok: true, value: Object.freeze({ type: 'snapshot-replaced', streamId: raw.streamId, snapshot }) };
    }
    if (raw.type === 'status-delta') {
      if (!exactKeys(raw, ['type', 'streamId', 'baseRevision', 'revision', 'status'])) return issue('invalid-envelope', 'envelope');
      if (!isRevision(raw.baseRevision) || !isRevision(raw.revision) || raw.revision !== raw.baseRevision + 1) return issue('invalid-revision', 'revision');
      if (!runtime_statuses.has(raw.status as string)) return issue('invalid-status', 'status');
      return { ok: true, value: Object.freeze({ ...(raw as unknown as WireEvent) }) };
    }
    return decodeSettingsDelta(raw);
  } catch {
    return issue('invalid-envelope', 'envelope');
  }
}

/** The snapshot after a decoded delta; the result must decode again. */
export function applySettingsCoordinatorEvent(snapshot: RuntimeSnapshot, event: WireEvent, resolve: ResolveDefinition): DecodeResult<RuntimeSnapshot> {
  try {
    if (event.type === 'snapshot-replaced') return { ok: true, value: event.snapshot };
    if (event.baseRevision !== snapshot.revision) return issue('invalid-revision', 'baseRevision');
    let next: Record<string, unknown>;
    if (event.type === 'status-delta') next = { ...snapshot, revision: event.revision, status: event.status };
    else {
      const contextId = event.scope === 'vault' ? snapshot.context.vaultId : event.scope === 'account' ? snapshot.context.accountId : undefined;
      const eventId = event.scope === 'vault' ? event.vaultId : event.scope === 'account' ? event.accountId : undefined;
      if (contextId !== eventId) return issue('invalid-patch', 'scope');
      const values: Record<string, unknown> = { ...snapshot.values };
      const states: Record<string, unknown> = { ...snapshot.states };
      for (const id of event.changedIds) {
        if (resolve(id)?.scope !== event.scope) return issue('invalid-patch', `values.${id}`);
        const value = event.values[id];
        const state = event.states[id];
        if (value === null) delete values[id];
        else values[id] = value;
        if (state === null) delete states[id];
        else states[id] = state;
      }
      next = { ...snapshot, revision: event.revision, values, states };
    }
    const decoded = decodeSettingsSnapshot(next, resolve);
    return decoded.ok ? decoded : issue('invalid-patch', decoded.issues[0]?.field ?? 'snapshot');
  } catch {
    return issue('invalid-patch', 'snapshot');
  }
}
