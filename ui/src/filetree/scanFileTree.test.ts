import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { forgetSettingsFile, useAppStore, initialAppData, type TreeNode } from '../shell';
import { vaultEventBus } from '../memory';
import { createFakeVaultFs, installVaultShell, type FakeVaultFs } from './fakeVaultFs';
import { expansionKey, legacy_expansion_key, loadTreeExpansionState } from './expansionState';
import {
  buildFileTreeWithExpansionState,
  followsWatcherMove,
  followWatcherMoves,
  persistTreeExpansionState,
  rescanFileTree,
  watchVaultForTree,
} from './FileTreeService';
import { buildManifest } from './manifest';
import { buildFileTreeWithExpandedPaths, markAllOpen, scanFileTree } from './scanFileTree';
import { collectExpandedPaths } from './treeRules';

let vault: FakeVaultFs;
let shell: ReturnType<typeof installVaultShell>;
let local: Map<string, string>;

beforeEach(() => {
  vault = createFakeVaultFs();
  shell = installVaultShell(vault, { commands: { search_reindex_file: () => null } });
  forgetSettingsFile();
  local = new Map();
  vi.stubGlobal('localStorage', {
    getItem: (key: string) => local.get(key) ?? null,
    setItem: (key: string, value: string) => void local.set(key, value),
  });
  useAppStore.setState(initialAppData());
});
afterEach(() => {
  shell.restore();
  forgetSettingsFile();
  vi.unstubAllGlobals();
});

const names = (nodes: readonly TreeNode[]) => nodes.map((node) => node.name);

describe('scanFileTree', () => {
  it('loads two levels from depth 0, hides what is never shown and tags notes', async () => {
    vault.file('/v/Archive/deep/x.md');
    vault.file('/v/02_Intelligence/n.md', '#idea');
    vault.file('/v/node_modules/pkg.json');
    vault.file('/v/.hidden');
    vault.file('/v/~$draft.docx');
    vault.file('/v/Makefile');
    const tree = await scanFileTree('/v');
    expect(names(tree)).toEqual(['02_Intelligence', 'Archive', 'Makefile']);
    expect(tree[0]).toMatchObject({ isExpanded: true, children: [{ name: 'n.md', tags: ['idea'] }] });
    expect(tree[1]!.children![0]).toMatchObject({ name: 'deep', isExpanded: false, children: [] });
  });

  it('logs a listing failure and answers an empty level', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await scanFileTree('/missing')).toEqual([]);
    expect(error).toHaveBeenCalledWith('[FileTree] scanFileTree failed:', '/missing', expect.anything());
  });
});

describe('symbolic links are never descended into', () => {
  beforeEach(() => {
    vault.file('/v/A/a.md');
    vault.link('/v/A/loop', '/v/A');
  });

  it('the manifest lists a folder link but does not walk it', async () => {
    const manifest = await buildManifest('/v');
    expect(manifest.map((entry) => entry.relativePath)).toEqual(['A', 'A/a.md', 'A/loop']);
  });

  it('expanding all children leaves a folder link closed', async () => {
    const expanded = markAllOpen(await scanFileTree('/v/A', 0, 3));
    expect(expanded.find((node) => node.name === 'loop')).toMatchObject({ isExpanded: false, children: [] });
  });
});

describe('tree with expansion state', () => {
  beforeEach(() => {
    vault.file('/v/A/B/deep.md');
    vault.file('/v/C/c.md');
  });

  it('opens exactly the stored folders at any depth and keeps the others closed and unloaded', async () => {
    local.set(expansionKey('/v'), JSON.stringify({ expandedPaths: ['/v/A', '/v/A/B'], updatedAt: 1, vaultPath: '/v' }));
    const tree = await buildFileTreeWithExpansionState('/v');
    expect(tree[0]).toMatchObject({ name: 'A', isExpanded: true, children: [{ name: 'B', isExpanded: true, children: [{ name: 'deep.md' }] }] });
    expect(tree[1]).toMatchObject({ name: 'C', isExpanded: false, children: [] });
  });

  it('migrates a legacy array from the settings file under the new key', async () => {
    const file = shell.store.handlers;
    file.load!({ path: 'quorvantis-config.json' });
    file.set!({ rid: 'quorvantis-config.json', key: legacy_expansion_key, value: ['/v/A', '/v/A', ''] });
    expect(await loadTreeExpansionState('/v')).toEqual(['/v/A']);
    const key = expansionKey('/v');
    expect(JSON.parse(local.get(key)!)).toMatchObject({ expandedPaths: ['/v/A'], vaultPath: '/v' });
    expect(shell.store.saved('quorvantis-config.json')![key]).toMatchObject({ expandedPaths: ['/v/A'] });
  });

  it('copies a snapshot found only in the settings file into local storage; corrupt local data counts as absent', async () => {
    const key = expansionKey('/v');
    local.set(key, '{not json');
    shell.store.handlers.load!({ path: 'quorvantis-config.json' });
    shell.store.handlers.set!({ rid: 'quorvantis-config.json', key, value: { expandedPaths: ['/v/C'] } });
    expect(await loadTreeExpansionState('/v')).toEqual(['/v/C']);
    expect(JSON.parse(local.get(key)!)).toEqual({ expandedPaths: ['/v/C'] });
  });

  it('persists only open folders reached through open folders', async () => {
    const tree: TreeNode[] = [
      { name: 'A', path: '/v/A', isDir: true, isExpanded: true, children: [{ name: 'B', path: '/v/A/B', isDir: true, isExpanded: true, children: [] }] },
      { name: 'C', path: '/v/C', isDir: true, isExpanded: false, children: [{ name: 'D', path: '/v/C/D', isDir: true, isExpanded: true, children: [] }] },
    ];
    await persistTreeExpansionState('/v', tree);
    expect(JSON.parse(local.get(expansionKey('/v'))!).expandedPaths).toEqual(['/v/A', '/v/A/B']);
  });
});

describe('watching the vault', () => {
  it('rescans once after 2,000 ms of quiet and re-indexes accepted paths outside the system folders', async () => {
    vi.useFakeTimers();
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const delivered: ((paths: readonly string[]) => void)[] = [];
    const subscribe = vi.spyOn(vaultEventBus, 'subscribe').mockImplementation((subscriber) => {
      delivered.push((paths) => subscriber.onEvent(paths.filter(subscriber.match)));
      return () => undefined;
    });
    useAppStore.setState({ vaultPath: '/v' });
    const stop = watchVaultForTree('/v');
    vault.file('/v/new.md', 'x');
    delivered[0]!(['/v/new.md', '/v/.quorvantis/state.json', '/v/blob.bin']);
    await vi.advanceTimersByTimeAsync(1500);
    delivered[0]!(['/v/new.md']);
    await vi.advanceTimersByTimeAsync(1999);
    expect(info).not.toHaveBeenCalledWith('[FSWatch] Debounced rescan firing');
    await vi.advanceTimersByTimeAsync(1);
    expect(info).toHaveBeenCalledTimes(1);
    expect(shell.invocations('search_reindex_file')).toEqual([{ filePath: '/v/new.md' }]);
    await vi.runAllTimersAsync();
    expect(names(useAppStore.getState().fileTree)).toEqual(['new.md']);
    stop();
    subscribe.mockRestore();
    vi.useRealTimers();
  });
});

describe('rescans', () => {
  it('a folder opened or closed while a rescan reads the disk stays as the user left it', async () => {
    vault.file('/v/Open/inner.md', 'x');
    vault.file('/v/Shut/x.md', 'x');
    vault.file('/v/a.md', 'x');
    // The rescan's read of the vault's top folder is held until the user has clicked.
    let gate: Promise<void> = Promise.resolve();
    shell.restore();
    shell = installVaultShell(vault, {
      services: {
        fs: {
          ...vault.handlers,
          readDir: async (args: { path: string }) => {
            if (args.path === '/v') await gate;
            return vault.handlers.readDir!(args);
          },
        },
      },
    });
    useAppStore.setState({ vaultPath: '/v', fileTree: await buildFileTreeWithExpandedPaths('/v', ['/v/Shut']) });
    let release!: () => void;
    gate = new Promise<void>((done) => (release = done));
    const rescan = rescanFileTree();
    useAppStore.getState().injectChildren('/v/Open', await scanFileTree('/v/Open', 1, 5));
    useAppStore.getState().toggleFolder('/v/Shut');
    release();
    await rescan;
    const tree = useAppStore.getState().fileTree;
    expect(collectExpandedPaths(tree)).toEqual(['/v/Open']);
    expect(names(tree.find((node) => node.name === 'Open')!.children!)).toEqual(['inner.md']);
  });
});

describe('which renames the watcher saw move the tabs along', () => {
  it.each([
    ['a note moved within the vault', '/v/Dest/a.md', false, true],
    ['a note put into a hidden trash folder', '/v/.trash/a.md', false, false],
    ['a note renamed to a hidden name', '/v/.a.md', false, false],
    ['an original renamed to a backup and written anew', '/v/a.md~', true, false],
  ])('%s: %s follows → %s', (_case, to, sourceExists, follows) => {
    expect(followsWatcherMove('/v', to, sourceExists)).toBe(follows);
  });

  it('a vault inside a hidden folder still follows moves within it', () => {
    expect(followsWatcherMove('/home/u/.vaults/V', '/home/u/.vaults/V/Dest/a.md', false)).toBe(true);
  });

  // Whether the source exists again is asked only of a move that could change the tabs.
  it.each([
    ['nothing open there', ['/v/b.md'], '/v/a.md', '/v/Dest/a.md', false, ['/v/b.md'], []],
    ['the open note moved', ['/v/a.md'], '/v/a.md', '/v/Dest/a.md', false, ['/v/Dest/a.md'], ['/v/a.md']],
    ['a note below a moved folder', ['/v/Box/a.md'], '/v/Box', '/v/Crate', false, ['/v/Crate/a.md'], ['/v/Box']],
    ['the original written anew', ['/v/a.md'], '/v/a.md', '/v/a.md~', true, ['/v/a.md'], ['/v/a.md']],
  ])('%s: tabs %j, %s → %s', async (_case, open, from, to, sourceBack, tabs, asked) => {
    const exists: string[] = [];
    shell.restore();
    shell = installVaultShell(vault, {
      commands: { search_reindex_file: () => null },
      services: {
        fs: {
          ...vault.handlers,
          exists: (args) => {
            exists.push(args.path);
            return vault.handlers.exists!(args);
          },
        },
      },
    });
    vault.file(to);
    if (sourceBack) vault.file(from);
    useAppStore.setState({ vaultPath: '/v' });
    for (const tab of open) useAppStore.getState().openTab(tab);
    const stop = followWatcherMoves();
    try {
      vaultEventBus.deliver([from, to], 'rename');
      await new Promise((done) => setTimeout(done, 0));
      await vi.waitFor(() => expect(exists).toEqual(asked));
      expect(useAppStore.getState().openTabs).toEqual(tabs);
    } finally {
      stop();
    }
  });
});
