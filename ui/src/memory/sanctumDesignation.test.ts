import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeCommandHandlers } from '../shell';
import { designateSanctum, revokeSanctum } from './sanctumDesignation';
import { getSanctumRootsSnapshot } from './sanctumSet';
import { resetSanctumSetService } from './sanctumSetService';

const vault = '/V';

/** A small core: markers by folder, the registry, and roots as folders whose marker id it trusts. */
function fakeCore(initial: { markers?: Record<string, string>; ids?: string[] } = {}) {
  const markers = new Map(Object.entries(initial.markers ?? {}));
  let registry = { version: 1, sanctum_roots: ['kept as it was'], sanctum_ids: [...(initial.ids ?? [])] };
  const damaged = new Set<string>();
  const failing = new Set<string>();
  let fresh = 0;
  const roots = () =>
    [...markers]
      .filter(([dir, id]) => damaged.has(dir) || registry.sanctum_ids.includes(id))
      .map(([dir]) => dir)
      .sort();
  const guard = (cmd: string) => {
    if (failing.has(cmd)) throw `${cmd} failed`;
  };
  const commands: FakeCommandHandlers = {
    sanctum_marker_write: ({ dirPath }) => {
      guard('sanctum_marker_write');
      if (!markers.has(dirPath)) markers.set(dirPath, `id-${++fresh}`);
      return { version: 1, id: markers.get(dirPath)! };
    },
    sanctum_marker_read: ({ dirPath }) => {
      guard('sanctum_marker_read');
      if (damaged.has(dirPath)) throw `Corrupt sanctum marker at ${dirPath}/.sanctum: expected value`;
      const id = markers.get(dirPath);
      return id === undefined ? null : { version: 1, id };
    },
    sanctum_marker_remove: ({ dirPath }) => {
      guard('sanctum_marker_remove');
      markers.delete(dirPath);
      damaged.delete(dirPath);
      return null;
    },
    sanctum_registry_load: () => {
      guard('sanctum_registry_load');
      return registry;
    },
    sanctum_registry_save: ({ registry: next }) => {
      guard('sanctum_registry_save');
      registry = { ...next, sanctum_roots: [...next.sanctum_roots], sanctum_ids: [...next.sanctum_ids] };
      return null;
    },
    sanctum_purge_vectors: () => {
      guard('sanctum_purge_vectors');
      return 7;
    },
    sanctum_resolve_roots: () => roots(),
    cfp_refresh_sanctum_roots: () => {
      guard('cfp_refresh_sanctum_roots');
      return roots();
    },
  };
  const fake = installFakeShell({ commands });
  return {
    ...fake,
    markers,
    damaged,
    failing,
    registry: () => registry,
    calls: () => fake.requests.flatMap((request) => (request.kind === 'invoke' ? [request.cmd] : [])),
  };
}

let core: ReturnType<typeof fakeCore>;
beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => {
  core.restore();
  resetSanctumSetService();
  vi.restoreAllMocks();
});

describe('designateSanctum', () => {
  it('writes the marker, trusts its id, purges the folder and refreshes the set, in that order', async () => {
    core = fakeCore();
    await expect(designateSanctum(vault, '/V/Diary/')).resolves.toEqual({ marker: { version: 1, id: 'id-1' }, purgedVectors: 7 });
    expect(core.calls()).toEqual([
      'sanctum_marker_write',
      'sanctum_registry_load',
      'sanctum_registry_save',
      'sanctum_purge_vectors',
      'cfp_refresh_sanctum_roots',
    ]);
    expect(core.invocations('sanctum_marker_write')).toEqual([{ dirPath: '/V/Diary' }]);
    expect(core.invocations('sanctum_purge_vectors')).toEqual([{ dirPath: '/V/Diary' }]);
    expect(core.registry()).toEqual({ version: 1, sanctum_roots: ['kept as it was'], sanctum_ids: ['id-1'] });
    expect(getSanctumRootsSnapshot(vault)).toEqual(['/V/Diary']);
  });

  it('appends an id the registry already trusts once only, without saving it again', async () => {
    core = fakeCore({ markers: { '/V/Diary': 'known' }, ids: ['known'] });
    await designateSanctum(vault, '/V/Diary');
    expect(core.calls()).not.toContain('sanctum_registry_save');
    expect(core.registry().sanctum_ids).toEqual(['known']);
  });

  it.each([
    ['the marker cannot be written', 'sanctum_marker_write', 'sanctum_marker_write failed', []],
    ['the registry cannot be read', 'sanctum_registry_load', 'sanctum_registry_load failed', []],
    ['the vectors cannot be purged', 'sanctum_purge_vectors', 'sanctum_purge_vectors failed', ['id-1']],
    ['the set does not refresh', 'cfp_refresh_sanctum_roots', '🛑 圣所已写入磁盘, 但内存集刷新失败 —— 保护要到重启后才生效。请重启 app 确认。', ['id-1']],
  ])('when %s it fails with what the user must read, and keeps what is already on disk', async (_name, step, message, ids) => {
    core = fakeCore();
    core.failing.add(step);
    await expect(designateSanctum(vault, '/V/Diary')).rejects.toEqual(step === 'cfp_refresh_sanctum_roots' ? new Error(message) : message);
    expect(core.registry().sanctum_ids).toEqual(ids);
    // Vectors go before the refresh: a refresh that fails never leaves them in the store.
    if (step === 'cfp_refresh_sanctum_roots')
      expect(core.calls().indexOf('sanctum_purge_vectors')).toBeLessThan(core.calls().indexOf('cfp_refresh_sanctum_roots'));
  });
});

describe('revokeSanctum', () => {
  it('removes the marker, releases the id of the last copy and refreshes the set', async () => {
    core = fakeCore({ markers: { '/V/Diary': 'd1' }, ids: ['d1', 'other'] });
    await revokeSanctum(vault, '/V\\Diary/');
    expect(core.calls()).toEqual([
      'sanctum_resolve_roots',
      'sanctum_marker_read',
      'sanctum_marker_remove',
      'sanctum_registry_load',
      'sanctum_registry_save',
      'cfp_refresh_sanctum_roots',
    ]);
    expect(core.markers.has('/V/Diary')).toBe(false);
    expect(core.registry()).toEqual({ version: 1, sanctum_roots: ['kept as it was'], sanctum_ids: ['other'] });
    expect(getSanctumRootsSnapshot(vault)).toEqual([]);
  });

  it('keeps the id while a copy of the folder elsewhere carries the same marker', async () => {
    core = fakeCore({ markers: { '/V/Diary': 'd1', '/V/Archive/Diary copy': 'd1' }, ids: ['d1'] });
    await revokeSanctum(vault, '/V/Diary');
    expect(core.calls()).not.toContain('sanctum_registry_save');
    expect(core.registry().sanctum_ids).toEqual(['d1']);
    expect(getSanctumRootsSnapshot(vault)).toEqual(['/V/Archive/Diary copy']);
  });

  it('fails on a folder that is not a root before touching anything', async () => {
    core = fakeCore({ markers: { '/V/Diary': 'd1' }, ids: ['d1'] });
    await expect(revokeSanctum(vault, '/V/Diary/Inner')).rejects.toEqual(new Error('🛑 不是已指定的圣所根: /V/Diary/Inner'));
    expect(core.calls()).toEqual(['sanctum_resolve_roots']);
    expect(core.registry().sanctum_ids).toEqual(['d1']);
  });

  it('unseals a root made private by a damaged marker without releasing any id', async () => {
    core = fakeCore({ markers: { '/V/Broken': 'x' }, ids: ['d1'] });
    core.damaged.add('/V/Broken');
    await revokeSanctum(vault, '/V/Broken');
    expect(core.markers.has('/V/Broken')).toBe(false);
    expect(core.calls()).not.toContain('sanctum_registry_save');
    expect(core.registry().sanctum_ids).toEqual(['d1']);
  });

  it('says the unsealing waits for a restart when the set does not refresh', async () => {
    core = fakeCore({ markers: { '/V/Diary': 'd1' }, ids: ['d1'] });
    core.failing.add('cfp_refresh_sanctum_roots');
    await expect(revokeSanctum(vault, '/V/Diary')).rejects.toEqual(new Error('🛑 marker 已删, 但内存集刷新失败 —— 解除要到重启后才生效。'));
    expect(core.markers.has('/V/Diary')).toBe(false);
    expect(core.registry().sanctum_ids).toEqual([]);
  });

  it('leaves the registry alone when the marker cannot be removed', async () => {
    core = fakeCore({ markers: { '/V/Diary': 'd1' }, ids: ['d1'] });
    core.failing.add('sanctum_marker_remove');
    await expect(revokeSanctum(vault, '/V/Diary')).rejects.toBe('sanctum_marker_remove failed');
    expect(core.registry().sanctum_ids).toEqual(['d1']);
    expect(core.calls()).not.toContain('cfp_refresh_sanctum_roots');
  });
});
