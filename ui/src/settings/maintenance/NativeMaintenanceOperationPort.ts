// The UI's boundary to the maintenance journal commands. It trusts nothing it receives until a
// strict decoder accepted it, and turns every failure, thrown or malformed, into a result record
// with one of the journal's eleven codes and a retry hint; it never throws. The decoders are
// stricter than the core (UUIDs of versions 1 to 5 only, setting ids of two or more segments),
// so a journal the core accepts may still be refused here as unusable.

import { invoke } from '../../shell';

export const NATIVE_ERROR_CODES = [
  'owner-busy',
  'owner-stale',
  'invalid-payload',
  'receipt-store-missing',
  'receipt-store-corrupt',
  'receipt-store-unreadable',
  'receipt-version-unsupported',
  'permission-denied',
  'revision-conflict',
  'receipt-write-failed',
  'receipt-verification-failed',
] as const;
export type NativeErrorCode = (typeof NATIVE_ERROR_CODES)[number];

const retryable_codes: ReadonlySet<string> = new Set([
  'owner-busy',
  'permission-denied',
  'revision-conflict',
  'receipt-write-failed',
  'receipt-verification-failed',
]);

export const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
export const IDENTIFIER_PATTERN = /^[a-z][a-z0-9-]{0,63}$/;
export const SETTING_ID_PATTERN = /^[a-z][a-zA-Z0-9]*(?:\.[a-z][a-zA-Z0-9]*)+$/;

export type ReceiptStatus = 'queued' | 'running' | 'reconciling' | 'succeeded' | 'failed' | 'interrupted';
const terminal_statuses: ReadonlySet<string> = new Set(['succeeded', 'failed', 'interrupted']);
const statuses: ReadonlySet<string> = new Set(['queued', 'running', 'reconciling', 'succeeded', 'failed', 'interrupted']);

export interface MaintenanceProgress {
  readonly phaseCode: string;
  readonly completedUnits: number;
  readonly totalUnits: number;
}

export interface MaintenanceResult {
  readonly code: string;
  readonly retryable: boolean;
  readonly reconciled: boolean;
}

export interface MaintenanceReceipt {
  readonly operationId: string;
  readonly runtimeEpoch: string;
  readonly contextGeneration: number;
  readonly scope: 'device' | 'vault';
  readonly expectedVaultId: string | null;
  readonly settingId: string;
  readonly targetKind: string;
  readonly commandSemanticKey: string;
  readonly status: ReceiptStatus;
  readonly cancelPolicy: 'cancellable' | 'critical';
  readonly createdSequence: number;
  readonly updatedSequence: number;
  readonly createdAtMs: number;
  readonly updatedAtMs: number;
  readonly retryOf: string | null;
  readonly progress: MaintenanceProgress | null;
  readonly result: MaintenanceResult | null;
}

export interface MaintenanceReceiptEnvelope {
  readonly schema: 'quorvantis.settings-maintenance-receipts';
  readonly schemaVersion: 1;
  readonly installationAuthorityId: string;
  readonly revision: number;
  readonly nextSequence: number;
  readonly receipts: readonly MaintenanceReceipt[];
}

const receipt_keys = [
  'operationId',
  'runtimeEpoch',
  'contextGeneration',
  'scope',
  'expectedVaultId',
  'settingId',
  'targetKind',
  'commandSemanticKey',
  'status',
  'cancelPolicy',
  'createdSequence',
  'updatedSequence',
  'createdAtMs',
  'updatedAtMs',
  'retryOf',
  'progress',
  'result',
] as const;
const envelope_keys = ['schema', 'schemaVersion', 'installationAuthorityId', 'revision', 'nextSequence', 'receipts'] as const;

const isSafe = (value: unknown): value is number => typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
const isUuid = (value: unknown): value is string => typeof value === 'string' && UUID_PATTERN.test(value);

/** A plain record whose own keys are exactly `keys`. */
function exactRecord(value: unknown, keys: readonly string[]): Record<string, unknown> | undefined {
  if (typeof value !== 'object' || value === null || Array.isArray(value) || Object.getPrototypeOf(value) !== Object.prototype) return undefined;
  const own = Reflect.ownKeys(value);
  if (own.length !== keys.length || !own.every((key) => typeof key === 'string' && keys.includes(key))) return undefined;
  return value as Record<string, unknown>;
}

export function decodeProgress(value: unknown): MaintenanceProgress | null | undefined {
  if (value === null) return null;
  const record = exactRecord(value, ['phaseCode', 'completedUnits', 'totalUnits']);
  if (!record || typeof record.phaseCode !== 'string' || !isSafe(record.completedUnits) || !isSafe(record.totalUnits)) return undefined;
  if (record.completedUnits > record.totalUnits) return undefined;
  return Object.freeze({ phaseCode: record.phaseCode, completedUnits: record.completedUnits, totalUnits: record.totalUnits });
}

export function decodeResult(value: unknown): MaintenanceResult | null | undefined {
  if (value === null) return null;
  const record = exactRecord(value, ['code', 'retryable', 'reconciled']);
  if (!record || typeof record.code !== 'string' || typeof record.retryable !== 'boolean' || typeof record.reconciled !== 'boolean') return undefined;
  return Object.freeze({ code: record.code, retryable: record.retryable, reconciled: record.reconciled });
}

export function decodeReceipt(value: unknown): MaintenanceReceipt | undefined {
  const r = exactRecord(value, receipt_keys);
  if (!r) return undefined;
  if (!isUuid(r.operationId) || !isUuid(r.runtimeEpoch) || !(r.retryOf === null || isUuid(r.retryOf))) return undefined;
  if (![r.contextGeneration, r.createdSequence, r.updatedSequence, r.createdAtMs, r.updatedAtMs].every(isSafe)) return undefined;
  if ((r.updatedSequence as number) < (r.createdSequence as number) || (r.updatedAtMs as number) < (r.createdAtMs as number)) return undefined;
  if (r.scope === 'device') {
    if (r.expectedVaultId !== null || r.contextGeneration !== 0) return undefined;
  } else if (r.scope === 'vault') {
    if (!isUuid(r.expectedVaultId) || r.contextGeneration === 0) return undefined;
  } else return undefined;
  if (typeof r.settingId !== 'string' || !SETTING_ID_PATTERN.test(r.settingId)) return undefined;
  if (typeof r.targetKind !== 'string' || !IDENTIFIER_PATTERN.test(r.targetKind)) return undefined;
  if (typeof r.commandSemanticKey !== 'string' || !IDENTIFIER_PATTERN.test(r.commandSemanticKey)) return undefined;
  if (typeof r.status !== 'string' || !statuses.has(r.status)) return undefined;
  if (r.cancelPolicy !== 'cancellable' && r.cancelPolicy !== 'critical') return undefined;
  const progress = decodeProgress(r.progress);
  const result = decodeResult(r.result);
  if (progress === undefined || result === undefined) return undefined;
  if ((result !== null) !== terminal_statuses.has(r.status)) return undefined;
  if (r.status === 'queued' && progress !== null) return undefined;
  if (progress && !IDENTIFIER_PATTERN.test(progress.phaseCode)) return undefined;
  if (result && !IDENTIFIER_PATTERN.test(result.code)) return undefined;
  return Object.freeze(
    Object.fromEntries(receipt_keys.map((key) => [key, key === 'progress' ? progress : key === 'result' ? result : r[key]])),
  ) as unknown as MaintenanceReceipt;
}

export function decodeMaintenanceReceiptEnvelope(value: unknown): MaintenanceReceiptEnvelope | undefined {
  const e = exactRecord(value, envelope_keys);
  if (!e || e.schema !== 'quorvantis.settings-maintenance-receipts' || e.schemaVersion !== 1 || !isUuid(e.installationAuthorityId)) return undefined;
  if (!isSafe(e.revision) || !isSafe(e.nextSequence) || e.nextSequence < 1) return undefined;
  if (!Array.isArray(e.receipts) || e.receipts.length > 160) return undefined;
  const receipts: MaintenanceReceipt[] = [];
  const ids = new Set<string>();
  let active = 0;
  let terminal = 0;
  for (const raw of e.receipts) {
    const receipt = decodeReceipt(raw);
    if (!receipt || ids.has(receipt.operationId) || receipt.updatedSequence >= e.nextSequence) return undefined;
    ids.add(receipt.operationId);
    if (terminal_statuses.has(receipt.status)) terminal += 1;
    else active += 1;
    receipts.push(receipt);
  }
  if (active > 32 || terminal > 128) return undefined;
  return Object.freeze({
    schema: e.schema,
    schemaVersion: 1 as const,
    installationAuthorityId: e.installationAuthorityId,
    revision: e.revision,
    nextSequence: e.nextSequence,
    receipts: Object.freeze(receipts),
  });
}

export type PortFailure = { readonly ok: false; readonly error: NativeErrorCode; readonly retryable: boolean };
export type OwnerResult =
  { readonly ok: true; readonly status: 'acquired'; readonly installationAuthorityId: string; readonly envelope: MaintenanceReceiptEnvelope } | PortFailure;
export type CommitResult = { readonly ok: true; readonly envelope: MaintenanceReceiptEnvelope } | PortFailure;
export type ReleaseResult = { readonly ok: true } | PortFailure;

const fail = (error: NativeErrorCode): PortFailure => Object.freeze({ ok: false as const, error, retryable: retryable_codes.has(error) });

class InvalidPayload {}

function rejectionCode(error: unknown): NativeErrorCode {
  if (error instanceof InvalidPayload) return 'invalid-payload';
  return (NATIVE_ERROR_CODES as readonly unknown[]).includes(error) ? (error as NativeErrorCode) : 'receipt-store-unreadable';
}

function decodeOwnerAnswer(answer: unknown): OwnerResult {
  const record = exactRecord(answer, ['status', 'installationAuthorityId', 'envelope']);
  if (!record || record.status !== 'acquired' || typeof record.installationAuthorityId !== 'string') throw new InvalidPayload();
  const envelope = decodeMaintenanceReceiptEnvelope(record.envelope);
  if (!envelope || envelope.installationAuthorityId !== record.installationAuthorityId) throw new InvalidPayload();
  return Object.freeze({ ok: true as const, status: 'acquired' as const, installationAuthorityId: record.installationAuthorityId, envelope });
}

export class NativeMaintenanceOperationPort {
  async acquireOwner(runtimeEpoch: string): Promise<OwnerResult> {
    try {
      return decodeOwnerAnswer(await invoke('settings_maintenance_acquire_owner', { runtimeEpoch }));
    } catch (error) {
      return fail(rejectionCode(error));
    }
  }

  async readReceipts(runtimeEpoch: string): Promise<OwnerResult> {
    try {
      return decodeOwnerAnswer(await invoke('settings_maintenance_read_receipts', { runtimeEpoch }));
    } catch (error) {
      return fail(rejectionCode(error));
    }
  }

  async commitReceipts(runtimeEpoch: string, baseRevision: number, envelope: MaintenanceReceiptEnvelope): Promise<CommitResult> {
    try {
      const decoded = decodeMaintenanceReceiptEnvelope(await invoke('settings_maintenance_commit_receipts', { runtimeEpoch, baseRevision, envelope }));
      if (!decoded) throw new InvalidPayload();
      return Object.freeze({ ok: true as const, envelope: decoded });
    } catch (error) {
      return fail(rejectionCode(error));
    }
  }

  async releaseOwner(runtimeEpoch: string): Promise<ReleaseResult> {
    try {
      await invoke('settings_maintenance_release_owner', { runtimeEpoch });
      return Object.freeze({ ok: true as const });
    } catch (error) {
      return fail(error === 'owner-stale' ? 'owner-stale' : 'receipt-write-failed');
    }
  }
}

export const MAINTENANCE_OPERATION_NATIVE_PORT = Object.freeze(new NativeMaintenanceOperationPort());
