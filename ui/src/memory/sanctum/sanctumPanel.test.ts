import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../../shell';
import { resetSanctumSetService } from '../sanctumSetService';
import { isHiddenFolderName, offerableFolders, rootLabel, scanVaultFolders, type FolderEntry, type FolderListing } from './folderPicker';
import { confirmSanctumAction, openSanctumPanel, panelError, showFolderPicker } from './sanctumPanelService';
import { useSanctumPanelStore } from './sanctumPanelStore';

/** A folder tree as nested records; a string value is a file, `{ link: true }` a link to a folder. */
type Tree = { [name: string]: Tree | string | { link: true } };

function listingOf(root: string, tree: Tree): FolderListing & { listed: string[] } {
  const listed: string[] = [];
  const find = (path: string): Tree | null => {
    let node: Tree | string | { link: true } = tree;
    for (const part of path.slice(root.length).split('/').filter(Boolean)) {
      if (typeof node === 'string' || 'link' in node) return null;
      node = (node as Tree)[part]!;
      if (node === undefined) return null;
    }
    return typeof node === 'string' || 'link' in node ? null : (node as Tree);
  };
  return {
    listed,
    async readDir(path) {
      listed.push(path);
      const node = find(path);
      if (node === null) throw new Error(`not a folder: ${path}`);
      return Object.entries(node).map(([name, child]) => ({
        name,
        isDirectory: typeof child !== 'string',
        isSymlink: typeof child === 'object' && 'link' in child,
      }));
    },
  };
}

const english = new Intl.Collator('en').compare;

describe('the folder picker', () => {
  it('walks visible folders depth first in the collation order, with their depth, skipping hidden names and links', async () => {
    const listing = listingOf('/V', {
      zeta: {},
      Éclair: { b: {}, A: { deep: {} } },
      alpha: { 'note.md': 'x' },
      '.git': { objects: {} },
      '.obsidian': {},
      '.quorvantis': { isotopes: {} },
      '.quorvantis_sys': {},
      '.hidden-anything': {},
      node_modules: { pkg: {} },
      loop: { link: true },
      'readme.md': 'x',
    });
    const found = await scanVaultFolders('/V/', listing, english);
    expect(found).toEqual([
      { path: '/V/alpha', name: 'alpha', depth: 0 },
      { path: '/V/Éclair', name: 'Éclair', depth: 0 },
      { path: '/V/Éclair/A', name: 'A', depth: 1 },
      { path: '/V/Éclair/A/deep', name: 'deep', depth: 2 },
      { path: '/V/Éclair/b', name: 'b', depth: 1 },
      { path: '/V/zeta', name: 'zeta', depth: 0 },
    ]);
    expect(listing.listed.some((path) => path.includes('.git') || path.includes('node_modules') || path.endsWith('/loop'))).toBe(false);
  });

  it.each(['.git', '.obsidian', '.trash', '.DS_Store', 'node_modules', '.stfolder', '.stversions', '.quorvantis', '.quorvantis_sys', '.anything'])(
    '%s is never offered',
    (name) => expect(isHiddenFolderName(name)).toBe(true),
  );

  const folders: FolderEntry[] = [
    { path: '/V/Diary', name: 'Diary', depth: 0 },
    { path: '/V/Diary/2026', name: '2026', depth: 1 },
    { path: '/V/Diary notes', name: 'Diary notes', depth: 0 },
    { path: '/V/Work', name: 'Work', depth: 0 },
    { path: '/V/Work/diaryish', name: 'diaryish', depth: 1 },
  ];

  it.each([
    ['every folder without roots or filter', [], '', ['/V/Diary', '/V/Diary/2026', '/V/Diary notes', '/V/Work', '/V/Work/diaryish']],
    ['not a root nor inside one; a sibling whose name starts alike stays', ['/V/Diary/'], '', ['/V/Diary notes', '/V/Work', '/V/Work/diaryish']],
    ['a filter on the name, whatever its case', ['/V/Diary'], 'DIARY', ['/V/Diary notes', '/V/Work/diaryish']],
    ['a filter that matches nothing', [], 'zzz', []],
  ])('offers %s', (_name, roots, filter, expected) => {
    expect(offerableFolders(folders, roots, filter).map((folder) => folder.path)).toEqual(expected);
  });

  it.each([
    ['/V/Diary', 'Diary'],
    ['/V/Work/Secret/', 'Work/Secret'],
    ['/V', '/'],
  ])('names the root %s as %s', (root, label) => expect(rootLabel('/V/', root)).toBe(label));
});

describe('the panel service', () => {
  let restore: (() => void) | null = null;
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
  afterEach(() => {
    restore?.();
    resetSanctumSetService();
    vi.restoreAllMocks();
  });

  it('says the registry is unavailable when the roots cannot be read', async () => {
    restore = installFakeShell({
      commands: {
        sanctum_resolve_roots: () => {
          throw 'Corrupt sanctum registry at /V/.quorvantis/sanctum_registry.json';
        },
      },
    }).restore;
    await openSanctumPanel('/V');
    expect(useSanctumPanelStore.getState().roots.phase).toBe('error');
  });

  it.each([
    [
      'a refresh failure',
      new Error('🛑 marker 已删, 但内存集刷新失败 —— 解除要到重启后才生效。'),
      { kind: 'literal', text: '🛑 marker 已删, 但内存集刷新失败 —— 解除要到重启后才生效。' },
    ],
    ['a folder that is not a root', new Error('🛑 不是已指定的圣所根: /V/X'), { kind: 'literal', text: '🛑 不是已指定的圣所根: /V/X' }],
    [
      'a core error',
      'Embedding store not opened — call embedding_open_vault first',
      { kind: 'failed', detail: 'Embedding store not opened — call embedding_open_vault first' },
    ],
  ])('shows %s as the user must read it', (_name, err, shown) => expect(panelError(err)).toEqual(shown));

  it('runs one confirmed action, then reads the roots again; a second confirmation while it runs does nothing', async () => {
    let roots = ['/V/Old'];
    let release: () => void = () => {};
    const fake = installFakeShell({
      commands: {
        sanctum_resolve_roots: () => roots,
        sanctum_marker_write: () => ({ version: 1, id: 'n1' }),
        sanctum_registry_load: () => ({ version: 1, sanctum_roots: [], sanctum_ids: [] }),
        sanctum_registry_save: () => null,
        sanctum_purge_vectors: () => new Promise<number>((done) => (release = () => done(3))),
        cfp_refresh_sanctum_roots: () => {
          roots = ['/V/New', '/V/Old'];
          return roots;
        },
      },
    });
    restore = fake.restore;
    await openSanctumPanel('/V');
    await showFolderPicker('/V', listingOf('/V', { New: {}, Old: {} }));
    expect(useSanctumPanelStore.getState().picker?.folders?.map((folder) => folder.name)).toEqual(['New', 'Old']);
    useSanctumPanelStore.getState().ask('seal', '/V/New');
    const running = confirmSanctumAction('/V');
    await vi.waitFor(() => expect(fake.invocations('sanctum_purge_vectors')).toHaveLength(1));
    expect(useSanctumPanelStore.getState().busy).toBe(true);
    useSanctumPanelStore.getState().ask('unseal', '/V/Old');
    await confirmSanctumAction('/V');
    release();
    await running;
    const state = useSanctumPanelStore.getState();
    expect(fake.invocations('sanctum_marker_write')).toHaveLength(1);
    expect(state).toMatchObject({ busy: false, asking: null, picker: null, error: null, notice: { kind: 'sealed', path: '/V/New', purgedVectors: 3 } });
    expect(state.roots).toEqual({ phase: 'ready', paths: ['/V/New', '/V/Old'] });
  });
});
