import { beforeEach, describe, expect, it, vi } from 'vitest';

// A folder on a disk that heeds letter case: "photo.png" and "Photo.png" are two files.
const listed = vi.hoisted(() => ({ names: [] as string[] }));
const fs = vi.hoisted(() => ({
  exists: vi.fn(async (path: string) => listed.names.includes(path.slice(path.lastIndexOf('/') + 1))),
  readDir: vi.fn(async () => listed.names.map((name) => ({ name, isFile: true, isDirectory: false, isSymlink: false }))),
  rename: vi.fn(async () => undefined),
  mkdir: vi.fn(async () => undefined),
}));
const core = vi.hoisted(() => ({ disposition: 'replaced' }));
const invoke = vi.hoisted(() => vi.fn(async () => ({ path: '', disposition: core.disposition, revision: '', bytes_written: 0 })));
vi.mock('../shell', async (original) => ({ ...(await original<typeof import('../shell')>()), fsService: fs, invoke }));

const { renameFromTab, saveDocumentText, textRevision } = await import('./documentActions');

describe('renaming from the tab strip', () => {
  beforeEach(() => {
    fs.rename.mockClear();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  it.each([
    ['another file holds the new spelling', ['photo.png', 'Photo.png'], false],
    ['only the old spelling is listed (a disk that ignores case)', ['photo.png'], true],
  ])('a rename that changes only letter case when %s', async (_label, names, renames) => {
    listed.names = names;
    const result = await renameFromTab(null, '/v/pics/photo.png', 'Photo.png');
    expect(result).toEqual(renames ? { ok: true, path: '/v/pics/Photo.png' } : { ok: false, reason: 'conflict' });
    expect(fs.rename.mock.calls).toEqual(renames ? [['/v/pics/photo.png', '/v/pics/Photo.png']] : []);
  });
});

describe('the auto-save write', () => {
  beforeEach(() => {
    invoke.mockClear();
    core.disposition = 'replaced';
  });

  it.each([
    ['', 'sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    // Of the UTF-8 bytes, as the core hashes the file.
    ['é', 'sha256:4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c'],
  ])('gives %j the revision the core gives its bytes', async (text, revision) => {
    expect(await textRevision(text)).toBe(revision);
  });

  it.each([
    ['replaced', 'written'],
    ['created', 'written'],
    ['unchanged', 'written'],
    ['conflict', 'conflict'],
  ])('answers a core save that %s as %s', async (disposition, kind) => {
    core.disposition = disposition;
    expect(await saveDocumentText('/v', '/v/a.md', 'new', 'old')).toEqual({ kind });
  });

  it('sends the NFC vault-relative path, bound to the base text or to no file', async () => {
    await saveDocumentText('/v/', '/v/Notes/cafe\u0301.md', 'new', 'old');
    await saveDocumentText('/v', '/v/copy.md', 'new', null);
    expect(invoke.mock.calls).toEqual([
      [
        'vault_save_document_for_ui',
        { request: { path: 'Notes/caf\u00e9.md', content: 'new', expected_revision: await textRevision('old') }, vaultPath: '/v/' },
      ],
      ['vault_save_document_for_ui', { request: { path: 'copy.md', content: 'new', expected_revision: null }, vaultPath: '/v' }],
    ]);
  });

  it.each([
    ['no vault is open', null, '/v/a.md'],
    ['the document lies outside the vault', '/v', '/elsewhere/a.md'],
  ])('refuses to save when %s', async (_label, vault, path) => {
    await expect(saveDocumentText(vault, path, 'new', 'old')).rejects.toThrow();
    expect(invoke).not.toHaveBeenCalled();
  });
});
