import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialAppData, installFakeShell, useAppStore, type CrystalIndexHealth, type FakeCommandHandlers, type ManifestEntry } from '../shell';
import {
  applyLiveCrystalChanges,
  crystal_index_changed_event,
  crystal_index_stale_vault_open,
  needsFullBuild,
  openCrystalIndex,
  refreshCrystalIndex,
  resetCrystalIndexClient,
} from './crystalIndexClient';

const healthy: CrystalIndexHealth = {
  bootstrapped: true,
  db_path: '/d/index.db',
  count: 3,
  integrity_seal: '2026-01-01T00:00:00+00:00',
  logic_version_stale: false,
};
const entry = (path: string): ManifestEntry => ({
  path,
  relativePath: path.slice(3),
  name: path
    .split('/')
    .pop()!
    .replace(/\.[^.]*$/, ''),
  nameWithExt: path.split('/').pop()!,
  ext: path.split('.').pop()!,
  isDir: false,
});

let restore: (() => void) | null = null;
const events: unknown[] = [];
function shell(commands: FakeCommandHandlers, existing: readonly string[] = []) {
  const fake = installFakeShell({ commands, services: { fs: { exists: (args) => existing.includes((args as { path: string }).path) } } });
  restore = fake.restore;
  return fake;
}
const called = (fake: ReturnType<typeof shell>) => fake.requests.flatMap((r) => (r.kind === 'invoke' ? [`${r.cmd} ${JSON.stringify(r.args)}`] : []));

beforeEach(() => {
  const target = new EventTarget();
  target.addEventListener(crystal_index_changed_event, (event) => events.push((event as CustomEvent).detail));
  vi.stubGlobal('window', target);
  vi.spyOn(console, 'info').mockImplementation(() => {});
  events.length = 0;
  useAppStore.setState({ ...initialAppData(), vaultPath: '/V' });
});
afterEach(() => {
  resetCrystalIndexClient();
  restore?.();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('needsFullBuild', () => {
  it.each([
    ['a sealed, current index with rows', healthy, false],
    ['no rows', { ...healthy, count: 0 }, true],
    ['no seal', { ...healthy, integrity_seal: null }, true],
    ['an empty seal', { ...healthy, integrity_seal: '' }, true],
    ['an older logic version', { ...healthy, logic_version_stale: true }, true],
  ])('%s', (_name, health, expected) => expect(needsFullBuild(health)).toBe(expected));
});

describe('refreshCrystalIndex', () => {
  it('plans with the Markdown notes, removes the stale rows before refreshing, counts failures and announces the removals', async () => {
    const fake = shell({
      crystal_index_open_vault: () => healthy,
      crystal_index_plan_scan: () => ({ needs_work: ['/V/a.md', '/V/b.md'], stale_paths: ['/V/gone.md'], stat_skipped: 1, missing: 0 }),
      crystal_index_remove: () => null,
      crystal_index_upsert: (args) => {
        if ((args as { filePath: string }).filePath === '/V/a.md') throw 'read failed';
        return true;
      },
    });
    await refreshCrystalIndex('/V', [entry('/V/a.md'), entry('/V/b.md'), entry('/V/pic.png'), { ...entry('/V/dir.md'), isDir: true }]);
    expect(called(fake)).toEqual([
      'crystal_index_open_vault {"vaultPath":"/V"}',
      'crystal_index_plan_scan {"filePaths":["/V/a.md","/V/b.md"],"verifyIndexed":false}',
      'crystal_index_remove {"filePath":"/V/gone.md"}',
      'crystal_index_upsert {"filePath":"/V/a.md"}',
      'crystal_index_upsert {"filePath":"/V/b.md"}',
    ]);
    expect(console.info).toHaveBeenCalledWith('[CrystalIndex] incremental: 2 changed · 1 stale removed · 1 unchanged · 0 missing · 1 failed');
    expect(events).toEqual([{ vaultPath: '/V', removedPaths: ['/V/gone.md'] }]);
  });

  it('builds the whole index when the open reports none', async () => {
    const fake = shell({ crystal_index_open_vault: () => ({ ...healthy, count: 0 }), crystal_index_build: () => ({ indexed: 2, skipped: 1, total_files: 3 }) });
    await refreshCrystalIndex('/V', [entry('/V/a.md')]);
    expect(called(fake)).toEqual(['crystal_index_open_vault {"vaultPath":"/V"}', 'crystal_index_build {}']);
    expect(events).toEqual([{ vaultPath: '/V' }]);
  });
});

describe('openCrystalIndex', () => {
  it('shares a running open of the same vault and refuses a vault that is no longer open', async () => {
    let answer: (health: CrystalIndexHealth) => void = () => {};
    const fake = shell({ crystal_index_open_vault: () => new Promise<CrystalIndexHealth>((done) => (answer = done)) });
    const first = openCrystalIndex('/V');
    const second = openCrystalIndex('/V');
    await vi.waitFor(() => expect(fake.invocations('crystal_index_open_vault')).toHaveLength(1));
    answer(healthy);
    expect(await first).toEqual(healthy);
    expect(await second).toEqual(healthy);
    await expect(openCrystalIndex('/Other')).rejects.toThrow(crystal_index_stale_vault_open);
    expect(fake.invocations('crystal_index_open_vault')).toHaveLength(1);
  });
});

describe('applyLiveCrystalChanges', () => {
  it('refreshes existing notes, removes gone ones and passes over the hidden folders and other files', async () => {
    const fake = shell({ crystal_index_upsert: () => true, crystal_index_remove: () => null }, ['/V/a.md']);
    await applyLiveCrystalChanges('/V', ['/V/a.md', '/V/b.md', '/V/.quorvantis/nightwatch/x.md', '/V/.quorvantis_sys/y.md', '/V/pic.png']);
    expect(called(fake)).toEqual(['crystal_index_upsert {"filePath":"/V/a.md"}', 'crystal_index_remove {"filePath":"/V/b.md"}']);
    expect(events).toEqual([{ vaultPath: '/V', removedPaths: ['/V/b.md'] }]);
  });
});
