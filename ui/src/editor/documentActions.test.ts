import { beforeEach, describe, expect, it, vi } from 'vitest';

// A folder on a disk that heeds letter case: "photo.png" and "Photo.png" are two files.
const listed = vi.hoisted(() => ({ names: [] as string[] }));
const fs = vi.hoisted(() => ({
  exists: vi.fn(async (path: string) => listed.names.includes(path.slice(path.lastIndexOf('/') + 1))),
  readDir: vi.fn(async () => listed.names.map((name) => ({ name, isFile: true, isDirectory: false, isSymlink: false }))),
  rename: vi.fn(async () => undefined),
}));
vi.mock('../shell', async (original) => ({ ...(await original<typeof import('../shell')>()), fsService: fs }));

const { renameFromTab } = await import('./documentActions');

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
