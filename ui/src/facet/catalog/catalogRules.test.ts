import { describe, expect, it } from 'vitest';
import {
  assertFacetCatalogIndexEntry,
  changesForWatchKind,
  checkDeltaOperations,
  isExcludedFromDiscovery,
  mediaTypeForPath,
  observationReusable,
  splitFacetCatalogCheckpointOperations,
  splitWatcherDeltaOperations,
  stableCatalogCode,
  watcherFailureCode,
} from './catalogRules';
import type { FacetCatalogDeltaOperation, FacetCatalogIndexEntry } from './catalogTypes';
import { changesForWatchEvent } from './NativeFacetCatalogPlatform';

const asset_id = 'fac_asset_0d3f2c1a-5b6e-4c7d-8e9f-0a1b2c3d4e5f';
const observation = { byteLength: 10, modifiedNs: '1', fileIdentity: 'i', changeToken: 'c' };

function entry(overrides: Partial<Record<keyof FacetCatalogIndexEntry, unknown>> = {}): FacetCatalogIndexEntry {
  return {
    key: asset_id,
    location: 'Photos/a.png',
    observation,
    verifiedFingerprint: `sha256:${'a'.repeat(64)}`,
    assetId: asset_id,
    verifiedByteLength: 10,
    verifiedAt: '2026-01-01T00:00:00.000Z',
    hashVersion: 'sha256-v1',
    ...overrides,
  } as FacetCatalogIndexEntry;
}

describe('media paths', () => {
  it.each([
    ['a.PNG', 'image'],
    ['x/y/clip.m4v', 'video'],
    ['clip.MOV', 'video'],
    ['scan.tiff', 'image'],
    ['.png', null],
    ['a.png.', null],
    ['notes.md', null],
    ['folder', null],
  ])('%s is %s', (path, type) => expect(mediaTypeForPath(path)).toBe(type));

  it.each([
    ['.quorvantis/facet/assets/a.png', true],
    ['a/.hidden/b.png', true],
    ['a\\.git\\b.png', true],
    ['a/b.c/d.png', false],
  ])('%s excluded: %s', (path, excluded) => expect(isExcludedFromDiscovery(path)).toBe(excluded));
});

describe('catalog entry check', () => {
  it('accepts a well-formed entry', () => expect(() => assertFacetCatalogIndexEntry(entry())).not.toThrow());

  it.each([
    ['absolute location', { location: '/etc/a.png' }],
    ['backslash', { location: 'a\\b.png' }],
    ['traversal', { location: 'a/../b.png' }],
    ['empty key', { key: '' }],
    ['upper-case fingerprint', { verifiedFingerprint: `sha256:${'A'.repeat(64)}` }],
    ['asset id not v4', { assetId: 'fac_asset_0d3f2c1a-5b6e-1c7d-8e9f-0a1b2c3d4e5f' }],
    ['length disagreeing with the observation', { verifiedByteLength: 11 }],
    ['empty observation text', { observation: { ...observation, changeToken: '' } }],
    ['other hash version', { hashVersion: 'sha1' }],
  ])('refuses %s', (_name, overrides) => {
    expect(() => assertFacetCatalogIndexEntry(entry(overrides))).toThrow('FACET_CATALOG_INVALID_ENTRY');
  });
});

describe('operation groups', () => {
  it('closes a checkpoint group at 256 operations', () => {
    const operations = Array.from({ length: 513 }, (_, i) => ({ kind: 'observe' as const, key: `k${i}` }));
    expect(splitFacetCatalogCheckpointOperations(operations).map((group) => group.length)).toEqual([256, 256, 1]);
  });

  it('closes a checkpoint group before it would pass 1 MiB', () => {
    const operations = Array.from({ length: 100 }, (_, i) => ({
      kind: 'upsert' as const,
      entry: entry({ key: `k${i}`, location: `${'a'.repeat(16000)}${i}.png` }),
    }));
    const groups = splitFacetCatalogCheckpointOperations(operations);
    expect(groups.length).toBeGreaterThan(1);
    for (const group of groups) {
      const bytes = group.reduce((sum, operation) => sum + new TextEncoder().encode(JSON.stringify(operation)).length + 192, 0);
      expect(bytes).toBeLessThanOrEqual(1048576);
    }
    expect(groups.flat()).toEqual(operations);
  });

  it('refuses an observe with a key above 512 characters', () => {
    expect(() => splitFacetCatalogCheckpointOperations([{ kind: 'observe', key: 'k'.repeat(513) }])).toThrow('FACET_CATALOG_INVALID_ENTRY');
  });

  it('splits watcher deltas by count and keeps their order', () => {
    const operations: FacetCatalogDeltaOperation[] = Array.from({ length: 300 }, (_, i) => ({ kind: 'tombstone', key: `k${i}` }));
    const groups = splitWatcherDeltaOperations(operations);
    expect(groups.map((group) => group.length)).toEqual([256, 44]);
    expect(groups.flat()).toEqual(operations);
  });

  it.each([
    ['no operation', [], 'FACET_CATALOG_OPERATION_TOO_LARGE'],
    [
      'a key twice',
      [
        { kind: 'tombstone', key: 'a' },
        { kind: 'tombstone', key: 'a' },
      ],
      'FACET_CATALOG_INVALID_ENTRY',
    ],
    [
      'an upsert and a tombstone of one key',
      [
        { kind: 'upsert', entry: entry() },
        { kind: 'tombstone', key: asset_id },
      ],
      'FACET_CATALOG_INVALID_ENTRY',
    ],
    ['257 operations', Array.from({ length: 257 }, (_, i) => ({ kind: 'tombstone', key: `k${i}` })), 'FACET_CATALOG_OPERATION_TOO_LARGE'],
  ])('a delta with %s is refused', (_name, operations, code) => {
    expect(() => checkDeltaOperations(operations as FacetCatalogDeltaOperation[])).toThrow(code);
  });
});

describe('observation reuse', () => {
  it.each([
    ['all four equal', observation, true],
    ['another change token', { ...observation, changeToken: 'd' }, false],
    ['another length', { ...observation, byteLength: 11 }, false],
    ['unknown identity on both sides', { ...observation, fileIdentity: null }, false],
  ])('%s: %s', (_name, next, reusable) => {
    const previous = next.fileIdentity === null ? { ...observation, fileIdentity: null } : observation;
    expect(observationReusable(previous, next)).toBe(reusable);
  });
});

describe('failure codes', () => {
  it.each([
    ['EACCES: open failed', 'FACET_CATALOG_PERMISSION_DENIED'],
    ['hash failed: FACET_MEDIA_SOURCE_CHANGED', 'FACET_MEDIA_SOURCE_CHANGED'],
    ['something else', 'FACET_CATALOG_RECONCILE_FAILED'],
  ])('watcher failure %s -> %s', (message, code) => expect(watcherFailureCode(new Error(message))).toBe(code));

  it.each([
    ['FACET_CATALOG_ROOT_READ_FAILED:FACET_CATALOG_PERMISSION_DENIED', 'FACET_CATALOG_ROOT_READ_FAILED'],
    ['wrapped:FACET_MEDIA_CANCELLED', 'FACET_MEDIA_CANCELLED'],
    ['FACET_MEDIA_X1 is not a code', 'CATALOG_DISCOVERY_FAILED'],
    ['plain words', 'CATALOG_DISCOVERY_FAILED'],
  ])('stable code of %s is %s', (message, code) => expect(stableCatalogCode(new Error(message))).toBe(code));
});

describe('watch kinds', () => {
  it.each([
    ['create', ['a.png'], [['a.png', 'upsert_candidate']]],
    ['modify', ['a.png'], [['a.png', 'upsert_candidate']]],
    ['remove', ['a.png'], [['a.png', 'remove']]],
    [
      'rename',
      ['old.png', 'new.png', 'other.png'],
      [
        ['old.png', 'remove'],
        ['new.png', 'upsert_candidate'],
        ['other.png', 'upsert_candidate'],
      ],
    ],
    ['rename', ['either.png'], [['either.png', 'revalidate']]],
    ['any', ['a.png'], [['a.png', 'revalidate']]],
    ['rescan', ['a.png'], []],
  ])('%s %j', (kind, paths, expected) => {
    expect(changesForWatchKind(kind, paths).map((change) => [change.vaultRelativePath, change.kind])).toEqual(expected);
  });

  const root = '/v';
  it.each([
    ['media file created', 'create', ['/v/a.png'], [['a.png', 'upsert_candidate']], false],
    ['outside the vault, hidden and non-media paths dropped', 'create', ['/w/a.png', '/v/.quorvantis/x.png', '/v/n.md'], [], false],
    ['folder removed', 'remove', ['/v/Trip'], [['Trip', 'folder_removed']], false],
    [
      'folder renamed within the vault',
      'rename',
      ['/v/Trip', '/v/Trip 2'],
      [
        ['Trip', 'folder_removed'],
        ['Trip 2', 'folder_added'],
      ],
      false,
    ],
    [
      'folder moved out (one path)',
      'rename',
      ['/v/Trip'],
      [
        ['Trip', 'folder_removed'],
        ['Trip', 'folder_added'],
      ],
      false,
    ],
    ['shell queue overflow', 'rescan', ['/v'], [], true],
  ])('%s', (_name, kind, paths, expected, overflow) => {
    const batch = changesForWatchEvent(root, { kind: kind as 'create', paths });
    expect(batch.changes.map((change) => [change.vaultRelativePath, change.kind])).toEqual(expected);
    expect(batch.overflow).toBe(overflow);
  });
});
