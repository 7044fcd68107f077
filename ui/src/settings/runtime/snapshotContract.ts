// The contract of a runtime snapshot and the decoder of one that arrives from outside (a
// session answer or a wire event). A decoded snapshot is a fresh deep-frozen copy; nothing the
// sender keeps can change it afterwards, and no secret value can pass as a projection.

import { inspectSettingValueContract, setting_platforms, type SettingDefinition } from '../typed';
import type { Projection, RuntimeSnapshot, RuntimeState } from './runtimeRecords';

export type ResolveDefinition = (id: string) => SettingDefinition | undefined;
export interface SnapshotIssue {
  readonly code: string;
  readonly field: string;
}
export type DecodeResult<T> = { readonly ok: true; readonly value: T } | { readonly ok: false; readonly issues: readonly SnapshotIssue[] };

export class SettingsSnapshotContractViolation extends Error {
  constructor(readonly issues: readonly { code: string; id: string }[]) {
    super(`Invalid settings snapshot: ${issues.map((issue) => `${issue.code}:${issue.id}`).join(', ')}`);
    this.name = 'SettingsSnapshotContractViolation';
  }
}

export const runtime_statuses: ReadonlySet<string> = new Set(['cold', 'bootstrapping', 'ready', 'ready-offline', 'degraded', 'recovery-required']);
const state_sources: ReadonlySet<string> = new Set(['default', 'device', 'vault', 'account-cache', 'account-remote', 'session']);
const save_states: ReadonlySet<string> = new Set(['idle', 'saving', 'pending-sync', 'error']);
const state_error_codes: ReadonlySet<string> = new Set([
  'unknown-setting',
  'invalid-value',
  'invalid-context',
  'scope-unavailable',
  'adapter-unavailable',
  'write-failed',
  'revision-conflict',
  'runtime-not-ready',
  'read-failed',
  'permission-denied',
  'storage-full',
  'corrupt-data',
  'version-unsupported',
]);
const availabilities: ReadonlySet<string> = new Set(['configured', 'missing', 'invalid', 'checking']);
const snapshot_keys: ReadonlySet<string> = new Set(['schemaVersion', 'revision', 'status', 'context', 'values', 'states']);
const context_keys: ReadonlySet<string> = new Set(['platform', 'deviceId', 'accountId', 'vaultId', 'sessionId']);

export function isPlainRecord(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

export const onlyKeys = (record: Record<string, unknown>, allowed: ReadonlySet<string>) => Object.keys(record).every((key) => allowed.has(key));
export const exactKeys = (record: Record<string, unknown>, keys: readonly string[]) =>
  Object.keys(record).length === keys.length && keys.every((key) => Object.prototype.hasOwnProperty.call(record, key));
export const isRevision = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

export function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const item of Object.values(value)) deepFreeze(item);
  }
  return value;
}

/** One issue per value entry that breaks the contract; empty when the snapshot keeps it. */
export function inspectSettingsSnapshotContract(
  snapshot: { readonly values: Readonly<Record<string, unknown>> },
  resolve: ResolveDefinition,
): { code: string; id: string }[] {
  const issues: { code: string; id: string }[] = [];
  for (const [id, projection] of Object.entries(snapshot.values)) {
    const code = projectionIssue(resolve(id), projection);
    if (code) issues.push({ code, id });
  }
  return issues;
}

function projectionIssue(definition: SettingDefinition | undefined, projection: unknown): string | undefined {
  if (!definition) return 'unknown-setting';
  if (!isPlainRecord(projection)) return 'invalid-projection';
  if (definition.kind === 'credential' || definition.sensitivity === 'secret') {
    const exact =
      exactKeys(projection, ['type', 'kind', 'sensitivity', 'availability']) &&
      projection.type === 'credential-availability' &&
      projection.kind === 'credential' &&
      projection.sensitivity === 'secret' &&
      availabilities.has(projection.availability as string);
    return exact ? undefined : 'secret-projection-required';
  }
  if (!exactKeys(projection, ['type', 'kind', 'sensitivity', 'value'])) return 'invalid-projection';
  if (projection.type !== 'value') return 'public-value-projection-required';
  if (projection.kind !== definition.kind) return 'projection-kind-mismatch';
  if (inspectSettingValueContract(projection.value) !== undefined) return 'invalid-projection-value';
  if (projection.sensitivity === 'secret' || projection.sensitivity !== (definition.sensitivity ?? 'normal')) return 'projection-sensitivity-mismatch';
  return undefined;
}

/** Checks, copies, checks the copy again and freezes it deeply. */
export function createSettingsSnapshot<T extends { readonly values: Readonly<Record<string, unknown>> }>(snapshot: T, resolve: ResolveDefinition): T {
  const first = inspectSettingsSnapshotContract(snapshot, resolve);
  if (first.length > 0) throw new SettingsSnapshotContractViolation(first);
  const copy = structuredClone(snapshot);
  const again = inspectSettingsSnapshotContract(copy, resolve);
  if (again.length > 0) throw new SettingsSnapshotContractViolation(again);
  return deepFreeze(copy);
}

/** Why a runtime state is malformed, or nothing. */
export function runtimeStateIssue(state: unknown): string | undefined {
  if (!isPlainRecord(state) || !onlyKeys(state, new Set(['source', 'saveState', 'errorCode']))) return 'invalid-runtime-state';
  if (!state_sources.has(state.source as string) || !save_states.has(state.saveState as string)) return 'invalid-runtime-state';
  const hasCode = Object.prototype.hasOwnProperty.call(state, 'errorCode');
  if (hasCode && !state_error_codes.has(state.errorCode as string)) return 'invalid-runtime-state';
  if ((state.saveState === 'error') !== hasCode) return 'runtime-state-error-mismatch';
  return undefined;
}

const blank = (value: unknown) => typeof value !== 'string' || value.trim() === '';

function contextValid(context: unknown): boolean {
  if (!isPlainRecord(context) || !onlyKeys(context, context_keys)) return false;
  if (!(setting_platforms as readonly unknown[]).includes(context.platform) || blank(context.deviceId)) return false;
  return ['accountId', 'vaultId', 'sessionId'].every((key) => !Object.prototype.hasOwnProperty.call(context, key) || !blank(context[key]));
}

const issue = (code: string, field: string): DecodeResult<never> => ({ ok: false, issues: [{ code, field }] });

/** Decodes a snapshot that arrived from outside into a fresh frozen copy. */
export function decodeSettingsSnapshot(raw: unknown, resolve: ResolveDefinition, expectedSchemaVersion = 1): DecodeResult<RuntimeSnapshot> {
  try {
    if (!isPlainRecord(raw) || !onlyKeys(raw, snapshot_keys)) return issue('invalid-envelope', 'snapshot');
    const version = raw.schemaVersion;
    if (!Number.isSafeInteger(expectedSchemaVersion) || expectedSchemaVersion < 1 || !Number.isSafeInteger(version) || (version as number) < 1) {
      return issue('invalid-schema-version', 'schemaVersion');
    }
    if (version !== expectedSchemaVersion) return issue('unsupported-schema-version', 'schemaVersion');
    if (!isRevision(raw.revision)) return issue('invalid-revision', 'revision');
    if (!runtime_statuses.has(raw.status as string)) return issue('invalid-status', 'status');
    if (!contextValid(raw.context)) return issue('invalid-context', 'context');
    if (!isPlainRecord(raw.values)) return issue('invalid-values-container', 'values');
    if (!isPlainRecord(raw.states)) return issue('invalid-states-container', 'states');
    for (const [id, state] of Object.entries(raw.states)) {
      const code = runtimeStateIssue(state) ?? (resolve(id) ? undefined : 'unknown-setting');
      if (code) return issue(code, `states.${id}`);
    }
    for (const id of Object.keys(raw.values)) {
      if (!Object.prototype.hasOwnProperty.call(raw.states, id)) return issue('snapshot-key-mismatch', `values.${id}`);
    }
    const contract = inspectSettingsSnapshotContract(raw as { values: Record<string, unknown> }, resolve);
    if (contract.length > 0) return { ok: false, issues: contract.map(({ code, id }) => ({ code, field: `values.${id}` })) };
    return { ok: true, value: createSettingsSnapshot(raw as unknown as RuntimeSnapshot, resolve) };
  } catch {
    return issue('invalid-envelope', 'snapshot');
  }
}

/** Two decoded snapshots with the same content, whatever the order of their keys. */
export function sameSnapshotContent(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((item, idx) => sameSnapshotContent(item, b[idx]));
  }
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return Object.is(a, b);
  const keysA = Object.keys(a).sort();
  const keysB = Object.keys(b).sort();
  return (
    keysA.length === keysB.length &&
    keysA.every((key, idx) => key === keysB[idx] && sameSnapshotContent((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]))
  );
}

export type { Projection, RuntimeState };
