import { afterEach, describe, expect, it } from 'vitest';

import { installFakeShell } from '../../shell';
import { decodeMaintenanceReceiptEnvelope, decodeReceipt, NativeMaintenanceOperationPort } from './NativeMaintenanceOperationPort';

const authority = '3f2b8c1e-7d4a-4b9e-8c2f-1a2b3c4d5e6f';
const epoch = '11111111-2222-4333-8444-555555555555';
const vault = '99999999-8888-4777-a666-555555555555';

function receipt(overrides: Record<string, unknown> = {}) {
  return {
    operationId: 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee',
    runtimeEpoch: epoch,
    contextGeneration: 1,
    scope: 'vault',
    expectedVaultId: vault,
    settingId: 'system.maintenance.embeddingReverify',
    targetKind: 'embedding-index',
    commandSemanticKey: 'reverify',
    status: 'running',
    cancelPolicy: 'cancellable',
    createdSequence: 1,
    updatedSequence: 2,
    createdAtMs: 1000,
    updatedAtMs: 2000,
    retryOf: null,
    progress: { phaseCode: 'scanning', completedUnits: 0, totalUnits: 1 },
    result: null,
    ...overrides,
  };
}

function envelope(receipts: unknown[] = [receipt()], overrides: Record<string, unknown> = {}) {
  return {
    schema: 'quorvantis.settings-maintenance-receipts',
    schemaVersion: 1,
    installationAuthorityId: authority,
    revision: 3,
    nextSequence: 3,
    receipts,
    ...overrides,
  };
}

describe('receipt decoder', () => {
  const withoutRetryOf = receipt();
  delete (withoutRetryOf as Record<string, unknown>).retryOf;
  it.each<[string, unknown, boolean]>([
    ['a running vault receipt', receipt(), true],
    ['an upper-case version 4 id', receipt({ operationId: 'AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE' }), true],
    ['the nil UUID', receipt({ operationId: '00000000-0000-0000-0000-000000000000' }), false],
    ['a one-segment setting id', receipt({ settingId: 'reverify' }), false],
    ['retryOf absent', withoutRetryOf, false],
    ['an extra key', { ...receipt(), more: 1 }, false],
    ['a device receipt bound to a vault', receipt({ scope: 'device', contextGeneration: 0 }), false],
    ['a sound device receipt', receipt({ scope: 'device', contextGeneration: 0, expectedVaultId: null }), true],
    ['a vault receipt at generation 0', receipt({ contextGeneration: 0 }), false],
    ['a terminal status without result', receipt({ status: 'succeeded' }), false],
    ['a result before the end', receipt({ result: { code: 'done', retryable: false, reconciled: false } }), false],
    ['a finished receipt', receipt({ status: 'interrupted', result: { code: 'retry-required', retryable: true, reconciled: true } }), true],
    ['progress while queued', receipt({ status: 'queued' }), false],
    ['more done than total', receipt({ progress: { phaseCode: 'scanning', completedUnits: 2, totalUnits: 1 } }), false],
    ['a phase code outside the rule', receipt({ progress: { phaseCode: 'Scanning', completedUnits: 0, totalUnits: 1 } }), false],
    ['an update before creation', receipt({ updatedAtMs: 999 }), false],
  ])('%s → %s', (_label, value, accepted) => expect(decodeReceipt(value) !== undefined).toBe(accepted));
});

describe('envelope decoder', () => {
  it.each<[string, unknown, boolean]>([
    ['a sound envelope', envelope(), true],
    ['a repeated operation id', envelope([receipt(), receipt()]), false],
    ['a sequence not above every update', envelope([receipt()], { nextSequence: 2 }), false],
    ['a nil authority', envelope([], { installationAuthorityId: '00000000-0000-0000-0000-000000000000' }), false],
    ['another schema version', envelope([], { schemaVersion: 2 }), false],
    ['a sequence of 0', envelope([], { nextSequence: 0 }), false],
  ])('%s → %s', (_label, value, accepted) => expect(decodeMaintenanceReceiptEnvelope(value) !== undefined).toBe(accepted));

  it('keeps the receipts in order and frozen', () => {
    const decoded = decodeMaintenanceReceiptEnvelope(envelope())!;
    expect(Object.isFrozen(decoded.receipts[0])).toBe(true);
    expect(Object.keys(decoded)).toEqual(['schema', 'schemaVersion', 'installationAuthorityId', 'revision', 'nextSequence', 'receipts']);
  });
});

describe('port answers', () => {
  let restore: (() => void) | undefined;
  afterEach(() => restore?.());
  const port = new NativeMaintenanceOperationPort();
  const acquired = { status: 'acquired', installationAuthorityId: authority, envelope: envelope() };

  it.each<[string, () => unknown, object]>([
    ['a sound answer', () => acquired, { ok: true, status: 'acquired', installationAuthorityId: authority }],
    ['a fourth key', () => ({ ...acquired, more: 1 }), { ok: false, error: 'invalid-payload', retryable: false }],
    ['another status', () => ({ ...acquired, status: 'held' }), { ok: false, error: 'invalid-payload', retryable: false }],
    ['another authority', () => ({ ...acquired, installationAuthorityId: vault }), { ok: false, error: 'invalid-payload', retryable: false }],
    ['owner-busy', () => Promise.reject('owner-busy'), { ok: false, error: 'owner-busy', retryable: true }],
    ['a system message', () => Promise.reject('Permission denied (os error 13)'), { ok: false, error: 'receipt-store-unreadable', retryable: false }],
  ])('acquire with %s', async (_label, answer, expected) => {
    restore = installFakeShell({ commands: { settings_maintenance_acquire_owner: answer as never } }).restore;
    expect(await port.acquireOwner(epoch)).toMatchObject(expected);
  });

  it.each<[string, () => unknown, object]>([
    ['a sound envelope', () => envelope(), { ok: true }],
    ['revision-conflict', () => Promise.reject('revision-conflict'), { ok: false, error: 'revision-conflict', retryable: true }],
    ['a malformed answer', () => ({}), { ok: false, error: 'invalid-payload', retryable: false }],
  ])('commit with %s', async (_label, answer, expected) => {
    restore = installFakeShell({ commands: { settings_maintenance_commit_receipts: answer as never } }).restore;
    expect(await port.commitReceipts(epoch, 3, envelope() as never)).toMatchObject(expected);
  });

  it.each<[string, () => unknown, object]>([
    ['any answer', () => 'whatever', { ok: true }],
    ['owner-stale', () => Promise.reject('owner-stale'), { ok: false, error: 'owner-stale', retryable: false }],
    ['receipt-store-unreadable', () => Promise.reject('receipt-store-unreadable'), { ok: false, error: 'receipt-write-failed', retryable: true }],
  ])('release with %s', async (_label, answer, expected) => {
    restore = installFakeShell({ commands: { settings_maintenance_release_owner: answer as never } }).restore;
    expect(await port.releaseOwner(epoch)).toEqual(expected);
  });
});
