import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearSanctumRoots, setSanctumRoots } from '../memory';
import { useAppStore } from '../shell';
import { installProjectVault, type FakeProjectVault } from './fakeProjectVault';
import { createProject, readProject, saveProject } from './projectLedger';
import { addRelPathsToProject, landExternalBytes, landExternalFile, readMdProjects, unstampMdFromProject } from './projectMembers';
import { deleteProjectWithStamps } from './ProjectsService';
import { useProjectsStore } from './projectsStore';

const id = 'proj-1';
let vault: FakeProjectVault;
const stamps = (path: string) => readMdProjects(vault.read(path)!);

beforeEach(async () => {
  vault = installProjectVault('/v');
  setSanctumRoots(['/v/Private'], '/v');
  useAppStore.setState({ vaultPath: '/v' });
  useProjectsStore.getState().showVault('/v');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  await saveProject('/v', createProject({ id, title: 'Trip', now: 't0' }));
});
afterEach(() => {
  vault.shell.restore();
  clearSanctumRoots();
});

describe('taking stamps off', () => {
  it('removes this project only, drops the key with the last one, and counts what it saw', async () => {
    vault.write('two.md', `---\ntitle: Two\nuser:projects:\n  - ${id}\n  - proj-2\n---\n\nBody\n`);
    vault.write('one.md', `---\ntitle: One\nuser:projects: ${id}\n---\nBody\n`);
    vault.write('photo.png', 'PNG');
    const result = await unstampMdFromProject('/v', id, ['two.md', 'one.md', './one.md', '../x.md', '../x.md', '.quorvantis/a.md', 'gone.md', 'photo.png'], {});
    expect(result).toEqual({ removed: 2, cleared_key: 1, missing: ['gone.md'], rejected: 2, unstamped: 2, failures: [] });
    expect(stamps('two.md')).toEqual(['proj-2']);
    expect(vault.read('one.md')).toBe('---\ntitle: One\n---\nBody\n');
    expect(vault.read('photo.png')).toBe('PNG');
  });

  it('gives a note stamped without front matter its bytes back', async () => {
    vault.write('bare.md', '# Bare\n\nText.\n');
    await addRelPathsToProject('/v', id, ['bare.md'], 'pick', {});
    expect(stamps('bare.md')).toEqual([id]);
    await unstampMdFromProject('/v', id, ['bare.md'], {});
    expect(vault.read('bare.md')).toBe('# Bare\n\nText.\n');
  });

  it('keeps the stamp of a private crystal note and of a crystal note the validator cannot see, and says why', async () => {
    const crystal = `---\nquor_id: q1\nuser:projects:\n  - ${id}\n---\n\nCrystal.\n`;
    vault.write('Private/c.md', crystal);
    vault.write('c.md', crystal);
    const result = await unstampMdFromProject('/v', id, ['Private/c.md', 'c.md'], {});
    expect(result.removed).toBe(0);
    expect(result.failures).toEqual([
      { path: 'Private/c.md', reason: 'blocked' },
      { path: 'c.md', reason: 'error', message: 'Canonical crystal validation rejected project stamp: crystal gate unavailable (no settings)' },
    ]);
    expect(result.missing).toEqual(['c.md']);
    expect(vault.read('Private/c.md')).toBe(crystal);
    expect(vault.read('c.md')).toBe(crystal);
  });
});

describe('deleting a project', () => {
  const refresh = vi.fn(async () => {});

  it('deletes the ledger once every stamp came off', async () => {
    vault.write('a.md', `---\nuser:projects:\n  - ${id}\n---\nA\n`);
    expect(await deleteProjectWithStamps('/v', id, ['a.md'], refresh)).toEqual([]);
    expect(vault.ledger(id)).toBeUndefined();
    expect(vault.read('a.md')).toBe('A\n');
    expect(refresh).toHaveBeenCalled();
  });

  it('keeps the ledger when a note keeps its stamp, so no note is left pointing at a project that is gone', async () => {
    vault.write('a.md', `---\nuser:projects:\n  - ${id}\n---\nA\n`);
    vault.write('c.md', `---\nquor_id: q1\nuser:projects:\n  - ${id}\n---\nC\n`);
    const failures = await deleteProjectWithStamps('/v', id, ['a.md', 'c.md'], refresh);
    expect(failures).toEqual([expect.objectContaining({ path: 'c.md', reason: 'error' })]);
    expect(await readProject('/v', id)).toMatchObject({ title: 'Trip' });
    expect(stamps('c.md')).toEqual([id]);
    expect(vault.read('a.md')).toBe('A\n');
  });
});

describe('landing outside files', () => {
  it.each([
    ['photo.jpg', '/outside/photo.jpg', ['Imports/photo.jpg', 'Imports/photo (1).jpg', 'Imports/photo (2).jpg']],
    ['a name whose only dot comes first', '/outside/.env', ['Imports/.env', 'Imports/.env (1)', 'Imports/.env (2)']],
    ['a Windows path', 'C:\\outside\\notes.txt', ['Imports/notes.txt', 'Imports/notes (1).txt', 'Imports/notes (2).txt']],
  ])('%s lands under free names', async (_label, source, names) => {
    vault.files.set(source, { text: 'bytes', inode: 900, mtime: 1, ctime: 1 });
    expect(await landExternalFile('/v', source)).toBe(names[0]);
    expect(await landExternalFile('/v', source)).toBe(names[1]);
    expect(await landExternalBytes('/v', source, new TextEncoder().encode('more'))).toBe(names[2]);
    expect(vault.read(names[2]!)).toBe('more');
  });

  it('lands two drops of the same name at once under two names, neither over the other', async () => {
    vault.files.set('/a/photo.jpg', { text: 'first', inode: 901, mtime: 1, ctime: 1 });
    vault.files.set('/b/photo.jpg', { text: 'second', inode: 902, mtime: 1, ctime: 1 });
    const landed = await Promise.all([landExternalFile('/v', '/a/photo.jpg'), landExternalFile('/v', '/b/photo.jpg')]);
    expect(landed).toEqual(['Imports/photo.jpg', 'Imports/photo (1).jpg']);
    expect(landed.map((path) => vault.read(path))).toEqual(['first', 'second']);
  });

  it('names a file without a name "file"', async () => {
    expect(await landExternalBytes('/v', '', new Uint8Array([65]))).toBe('Imports/file');
  });
});
