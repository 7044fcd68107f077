import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { forgetSettingsFile, initialAppData, useAppStore, type TreeNode } from '../shell';
import { createFakeVaultFs, installVaultShell, type FakeVaultFs } from '../filetree';
import {
  action_messages,
  canDropOnTarget,
  createNewFile,
  createNewFolder,
  deleteSelection,
  dropExternalFiles,
  duplicateEntry,
  folderNamesIn,
  moveFile,
  moveToFolder,
  newFolderName,
  numberedCopyName,
  renameEntry,
  vaultRelativeForNames,
  withResolvedBasename,
} from './fileActions';

let vault: FakeVaultFs;
let shell: ReturnType<typeof installVaultShell>;

// A name authority over the fake disk: Markdown names are unique vault-wide, case-insensitively.
function markdownNames(fs: FakeVaultFs) {
  const taken = (name: string, excluded: string | null) =>
    fs.list('/v').some((path) => path.slice(path.lastIndexOf('/') + 1).toLowerCase() === name.toLowerCase() && path !== `/v/${excluded}`);
  return ({ request }: { request: { requested_name: string; excluded_path: string | null; conflict_policy: string } }) => {
    const { requested_name: name, excluded_path, conflict_policy } = request;
    if (!taken(name, excluded_path)) return { requested_name: name, resolved_name: name, disposition: 'available' };
    if (conflict_policy === 'fail') throw 'Markdown name already exists in this Vault';
    const stem = name.slice(0, -3);
    for (let number = 2; ; number++) {
      const candidate = `${stem} ${number}.md`;
      if (!taken(candidate, null)) return { requested_name: name, resolved_name: candidate, disposition: 'created_unique' };
    }
  };
}

beforeEach(() => {
  vault = createFakeVaultFs();
  vault.dir('/v');
  shell = installVaultShell(vault, { commands: { vault_resolve_markdown_name_for_ui: markdownNames(vault) } });
  forgetSettingsFile();
  useAppStore.setState({ ...initialAppData(), vaultPath: '/v' });
});
afterEach(() => shell.restore());

describe('naming rules', () => {
  it.each([
    ['report.pdf', 1, 'report (1).pdf'],
    ['archive.tar.gz', 2, 'archive.tar (2).gz'],
    ['Makefile', 1, 'Makefile (1)'],
    ['.env', 1, '.env (1)'],
  ])('numbered copy of %s #%i is %s', (name, number, expected) => {
    expect(numberedCopyName(name, number)).toBe(expected);
  });

  it.each([
    [[], 'New Folder'],
    [['New Folder'], 'New Folder 1'],
    [['New Folder', 'New Folder 1', 'New Folder 3'], 'New Folder 2'],
  ])('beside %j a new folder is %s', (siblings, expected) => {
    expect(newFolderName(siblings)).toBe(expected);
  });

  it.each([
    ['/v/a/b.md', 'c.md', '/v/a/c.md'],
    ['b.md', 'c.md', 'c.md'],
  ])('withResolvedBasename(%s, %s) → %s', (path, name, expected) => {
    expect(withResolvedBasename(path, name)).toBe(expected);
  });

  it.each([
    ['/v/a/b.md', 'a/b.md'],
    ['/vault2/a.md', null],
    ['./n.md', 'n.md'],
  ])('vault-relative form of %s', (path, expected) => {
    if (expected === null) expect(() => vaultRelativeForNames('/v', path)).toThrow(action_messages.outside_vault);
    else expect(vaultRelativeForNames('/v/', path)).toBe(expected);
  });

  it('the vault root is not a Markdown document', () => {
    expect(() => vaultRelativeForNames('/v', '/v/')).toThrow(action_messages.vault_root);
  });
});

describe('canDropOnTarget', () => {
  it.each([
    ['/v/A', '/v/A', false],
    ['/v/A', '/v/A/B', false],
    ['/v/A/x.md', '/v/A', false],
    ['/v/A', '/v', false],
    ['/v/A', '/v/AB', true],
    ['/v/A/x.md', '/v/B', true],
    ['/v/A/B', '/v', true],
  ])('%s onto %s → %s', (source, target, expected) => {
    expect(canDropOnTarget(source, target)).toBe(expected);
  });
});

describe('new files and folders', () => {
  it('New File twice gives Untitled.md then Untitled 2.md', async () => {
    expect(await createNewFile('/v', null)).toBe('/v/Untitled.md');
    expect(await createNewFile('/v', null)).toBe('/v/Untitled 2.md');
    expect(vault.text('/v/Untitled 2.md')).toBe('');
  });

  it('a second New File asked for before the first one is written gets a name of its own', async () => {
    const created = await Promise.all([createNewFile('/v', null), createNewFile('/v', null)]);
    expect(created).toEqual(['/v/Untitled.md', '/v/Untitled 2.md']);
    expect(vault.list('/v')).toEqual(['/v/Untitled 2.md', '/v/Untitled.md']);
  });

  it('two new folders beside "New Folder" give New Folder 1 and New Folder 2', async () => {
    vault.dir('/v/New Folder');
    await createNewFolder('/v', await folderNamesIn('/v'));
    await createNewFolder('/v', await folderNamesIn('/v'));
    expect(vault.list('/v')).toEqual(['/v/New Folder', '/v/New Folder 1', '/v/New Folder 2']);
  });
});

describe('renameEntry', () => {
  beforeEach(() => {
    vault.file('/v/a.md', 'A');
    vault.file('/v/Sub/b.md', 'B');
    vault.file('/v/c.txt', 'C');
    vault.file('/v/C.txt', 'other C');
    useAppStore.setState({ openTabs: ['/v/a.md'], activeFile: '/v/a.md' });
  });

  it.each([
    ['a sibling name', '/v/c.txt', 'a.md', action_messages.name_exists],
    ['a sibling differing only in case', '/v/c.txt', 'C.txt', action_messages.name_exists],
    ['a Markdown name used elsewhere in the vault, any case', '/v/a.md', 'B.md', action_messages.name_exists],
    ['a climbing name', '/v/a.md', '../x', action_messages.rename_failed],
    ['a separator', '/v/a.md', 'Sub/x.md', action_messages.rename_failed],
    ['a backslash', '/v/a.md', 'x\\y.md', action_messages.rename_failed],
    ['a dot name', '/v/a.md', '..', action_messages.rename_failed],
    ['a NUL', '/v/a.md', 'x\u0000.md', action_messages.rename_failed],
  ])('refuses %s and touches nothing', async (_name, path, answer, message) => {
    const before = vault.list('/v');
    expect(await renameEntry('/v', path, answer, false)).toEqual({ ok: false, message });
    expect(vault.list('/v')).toEqual(before);
  });

  it.each([[''], ['  '], ['a.md'], ['a']])('cancels for %j', async (answer) => {
    expect(await renameEntry('/v', '/v/a.md', answer, false)).toBeNull();
  });

  it('renames, and the open tab and active file follow', async () => {
    expect(await renameEntry('/v', '/v/a.md', ' z.md ', false)).toEqual({ ok: true, newPath: '/v/z.md' });
    expect(vault.text('/v/z.md')).toBe('A');
    expect(useAppStore.getState()).toMatchObject({ openTabs: ['/v/z.md'], activeFile: '/v/z.md' });
  });
});

describe('moveFile', () => {
  it('refuses a Markdown note onto a folder holding its name and changes nothing', async () => {
    vault.file('/v/a.md', 'mine');
    vault.file('/v/F/a.md', 'theirs');
    await expect(moveFile('/v/a.md', '/v/F')).rejects.toThrow(action_messages.markdown_identity);
    expect([vault.text('/v/a.md'), vault.text('/v/F/a.md')]).toEqual(['mine', 'theirs']);
  });

  it('takes a numbered name for any other clash', async () => {
    vault.file('/v/r.pdf', 'new');
    vault.file('/v/F/r.pdf', 'old');
    expect(await moveFile('/v/r.pdf', '/v/F')).toBe('/v/F/r (1).pdf');
    expect(vault.text('/v/F/r.pdf')).toBe('old');
  });

  it('moving a folder keeps its open tabs on the same files', async () => {
    vault.file('/v/A/x.md');
    vault.dir('/v/B');
    useAppStore.setState({ openTabs: ['/v/A/x.md', '/v/Ab.md'], activeFile: '/v/A/x.md' });
    expect(await moveToFolder('/v/A', '/v/B')).toBe('/v/B/A');
    expect(useAppStore.getState()).toMatchObject({ openTabs: ['/v/B/A/x.md', '/v/Ab.md'], activeFile: '/v/B/A/x.md' });
  });
});

describe('duplicateEntry', () => {
  it.each([
    ['a file without extension', '/v/Makefile', false, '/v/Makefile copy'],
    ['a file with extension', '/v/r.pdf', false, '/v/r copy.pdf'],
    ['a Markdown note, through the name authority', '/v/n.md', false, '/v/n 2.md'],
    ['a folder, as an empty folder', '/v/D', true, '/v/D copy'],
  ])('%s', async (_name, path, isDir, expected) => {
    if (isDir) vault.file(`${path}/inner.txt`);
    else vault.file(path, 'x');
    expect(await duplicateEntry('/v', path, isDir)).toBe(expected);
    if (isDir) expect(vault.list(expected)).toEqual([]);
  });

  it('never replaces an existing copy', async () => {
    vault.file('/v/r.pdf', 'x');
    vault.file('/v/r copy.pdf', 'earlier copy');
    expect(await duplicateEntry('/v', '/v/r.pdf', false)).toBe('/v/r copy (1).pdf');
    expect(vault.text('/v/r copy.pdf')).toBe('earlier copy');
  });
});

describe('deleteSelection', () => {
  const tree: TreeNode[] = [
    { name: 'F', path: '/v/F', isDir: true, isExpanded: true, children: [{ name: 'in.md', path: '/v/F/in.md', isDir: false }] },
    { name: 'a|b.md', path: '/v/a|b.md', isDir: false },
  ];

  it('removes known folders recursively, unknown files, skips unknown folders, and logs failures', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vault.file('/v/F/in.md');
    vault.file('/v/a|b.md');
    vault.file('/v/loose.txt');
    vault.file('/v/Unseen/keep.md');
    vault.link('/v/link', '/v/Unseen');
    useAppStore.setState({ openTabs: ['/v/F/in.md'], activeFile: '/v/F/in.md', selectedPaths: ['/v/F'] });
    const deleted = await deleteSelection(['/v/F', '/v/a|b.md', '/v/loose.txt', '/v/Unseen', '/v/link', '/v/gone.md'], tree);
    expect(deleted).toEqual(['/v/F', '/v/a|b.md', '/v/loose.txt']);
    expect(vault.list('/v')).toEqual(['/v/Unseen', '/v/Unseen/keep.md', '/v/link']);
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('[Sidebar] Batch delete item skipped'), '/v/Unseen');
    expect(console.error).toHaveBeenCalledWith('[Sidebar] Batch delete item failed:', '/v/gone.md', expect.anything());
    expect(useAppStore.getState()).toMatchObject({ openTabs: [], activeFile: null, selectedPaths: [] });
  });
});

describe('dropExternalFiles', () => {
  it('report.pdf twice gives report.pdf and report (1).pdf; a failing file does not stop the rest', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vault.file('/home/u/report.pdf', 'pdf');
    vault.file('/home/u/note.md', 'n');
    vault.dir('/v/In');
    await dropExternalFiles('/v', '/v/In', ['/home/u/report.pdf']);
    const second = await dropExternalFiles('/v', '/v/In', ['/home/u/missing.png', '/home/u/report.pdf', '/home/u/note.md', '/home/u/note.md']);
    expect(second).toEqual(['/v/In/report (1).pdf', '/v/In/note.md', '/v/In/note 2.md']);
    expect(vault.list('/v/In')).toEqual(['/v/In/note 2.md', '/v/In/note.md', '/v/In/report (1).pdf', '/v/In/report.pdf']);
    expect(console.error).toHaveBeenCalledWith('[Sidebar] External drop failed:', '/home/u/missing.png', expect.anything());
  });
});
