import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { forgetSettingsFile, initialAppData, useAppStore } from '../shell';
import { createFakeVaultFs, installVaultShell, type FakeVaultFs } from '../filetree';
import { createVault, InvalidVaultName } from './VaultSelectionService';
import { removeLibraryEntry, renameLibraryEntry } from './VaultLibraryService';

let vault: FakeVaultFs;
let shell: ReturnType<typeof installVaultShell>;

beforeEach(() => {
  vault = createFakeVaultFs();
  vault.dir('/home/u');
  shell = installVaultShell(vault, {
    commands: {
      copy_welcome_bundle: ({ vaultPath }) => (vault.file(`${vaultPath}/QUORVANTIS/welcome.md`, '# Welcome'), true),
      resolve_vault_bookmark: () => null,
    },
  });
  forgetSettingsFile();
  useAppStore.setState(initialAppData());
});
afterEach(() => shell.restore());

describe('createVault', () => {
  it.each([['a/b'], ['a\\b'], ['.'], ['..'], ['../up'], ['x\u0000y'], ['   ']])('refuses %j before touching anything', async (name) => {
    const open = vi.fn();
    await expect(createVault(name, '/home/u', open)).rejects.toBeInstanceOf(InvalidVaultName);
    expect(shell.requests.filter((request) => request.kind !== 'listen')).toEqual([]);
    expect(open).not.toHaveBeenCalled();
  });

  it('creates a new folder with the welcome files, remembers and opens it', async () => {
    const open = vi.fn(async () => {});
    expect(await createVault('  Notes ', '/home/u/', open)).toBe('/home/u/Notes');
    expect(vault.has('/home/u/Notes/QUORVANTIS/welcome.md')).toBe(true);
    expect(useAppStore.getState().vaultList).toEqual([{ path: '/home/u/Notes', name: 'Notes' }]);
    expect(shell.store.saved('quorvantis-config.json')!.vaultList).toEqual([{ path: '/home/u/Notes', name: 'Notes' }]);
    expect(open).toHaveBeenCalledWith('/home/u/Notes');
  });

  it('keeps the stored library when the store does not hold it yet', async () => {
    shell.store.handlers.load!({ path: 'quorvantis-config.json' });
    shell.store.handlers.set!({ rid: 'quorvantis-config.json', key: 'vaultList', value: [{ path: '/v/Known', name: 'Known' }] });
    await createVault('Notes', '/home/u', async () => {});
    expect(shell.store.saved('quorvantis-config.json')!.vaultList).toEqual([
      { path: '/v/Known', name: 'Known' },
      { path: '/home/u/Notes', name: 'Notes' },
    ]);
  });

  it('opens an existing folder as it is, without welcome files', async () => {
    vault.file('/home/u/Old/mine.md');
    await createVault('Old', '/home/u', async () => {});
    expect(shell.invocations('copy_welcome_bundle')).toEqual([]);
    expect(vault.list('/home/u/Old')).toEqual(['/home/u/Old/mine.md']);
  });
});

describe('the library list', () => {
  beforeEach(() => {
    vault.dir('/v/A');
    vault.dir('/v/B');
    useAppStore.setState({
      vaultList: [
        { path: '/v/A', name: 'A' },
        { path: '/v/B', name: 'B' },
      ],
      vaultPath: '/v/A',
    });
  });

  it.each([
    [null, false],
    ['   ', false],
    ['A', false],
    [' Work ', true],
  ])('renaming to %j changes the list: %s', async (answer, changed) => {
    expect(await renameLibraryEntry('/v/A', answer)).toBe(changed);
    expect(useAppStore.getState().vaultList[0]!.name).toBe(changed ? 'Work' : 'A');
  });

  it('removing the open vault opens the first remaining one; removing the last clears the open vault', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    await removeLibraryEntry('/v/A');
    expect(useAppStore.getState()).toMatchObject({ vaultPath: '/v/B', vaultList: [{ path: '/v/B', name: 'B' }] });
    await removeLibraryEntry('/v/B');
    expect(useAppStore.getState()).toMatchObject({ vaultPath: null, vaultList: [] });
    expect(shell.store.saved('quorvantis-config.json')!.vaultList).toEqual([]);
  });
});
