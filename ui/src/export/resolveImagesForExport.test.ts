import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type ImageResolverIo, MAX_EXPORT_IMAGE_BYTES, resolveImagesForExport } from './resolveImagesForExport';

/** A vault of files by absolute path and size; files named in `broken` do not decode. */
function fakeVault(files: Record<string, number>, broken: string[] = []) {
  const reads: string[] = [];
  const io: ImageResolverIo = {
    exists: async (path) => path in files,
    size: async (path) => files[path]!,
    read: async (path) => {
      reads.push(path);
      const bytes = new Uint8Array(files[path]!);
      if (broken.includes(path)) bytes.fill(0xff);
      return bytes;
    },
    probe: async (uri) => {
      if (uri.includes(';base64,/w')) throw new Error('bad image');
      return { width: 40, height: 30 };
    },
  };
  return { io, reads };
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('finding and inlining', () => {
  it('reads an image embedded twice once and gives both the same data URI', async () => {
    const { io, reads } = fakeVault({ '/v/pic.png': 3 });
    const result = await resolveImagesForExport('![[pic.png]]\n\n![x](pic.png "t")', '/v/', null, io);
    expect(reads).toEqual(['/v/pic.png']);
    const image = result.imageMap.get('pic.png')!;
    expect(image).toMatchObject({ absolutePath: '/v/pic.png', mimeType: 'image/png', bytes: 3, width: 40, height: 30 });
    expect(result.imageMap.get(image.dataUri)).toBe(image);
    expect(result.markdown).toBe(`![pic.png](${image.dataUri})\n\n![x](${image.dataUri})`);
    expect(result).toMatchObject({ unresolved: [], assetCount: 2 });
  });

  it.each([
    ['the note folder', '/v/notes/a.png'],
    ['the note folder assets', '/v/notes/assets/a.png'],
    ['the vault root', '/v/a.png'],
    ['the vault assets', '/v/assets/a.png'],
  ])('looks in %s', async (_label, path) => {
    const { io } = fakeVault({ [path]: 1 });
    const result = await resolveImagesForExport('![](a.png)', '/v', '/v/notes/n.md', io);
    expect(result.imageMap.get('a.png')?.absolutePath).toBe(path);
  });

  it('the note folder wins over the vault root, and an outside note folder is not searched', async () => {
    const both = fakeVault({ '/v/notes/a.png': 1, '/v/a.png': 1 });
    expect((await resolveImagesForExport('![](a.png)', '/v', '/v/notes/n.md', both.io)).imageMap.get('a.png')?.absolutePath).toBe('/v/notes/a.png');
    const outside = fakeVault({ '/elsewhere/a.png': 1 });
    expect((await resolveImagesForExport('![](a.png)', '/v', '/elsewhere/n.md', outside.io)).unresolved).toEqual([{ ref: 'a.png', reason: 'not_found' }]);
  });

  it('doubles backslashes of the alt text and keeps references that are not images or already inline', async () => {
    const { io } = fakeVault({ '/v/a.jpg': 1 });
    const result = await resolveImagesForExport('![[a.jpg|b\\c]] ![d](doc.pdf) ![e](data:image/png;base64,AA==)', '/v', null, io);
    expect(result.markdown).toMatch(/^!\[b\\\\c\]\(data:image\/jpeg;base64,/);
    expect(result.markdown).toContain('![d](doc.pdf) ![e](data:image/png;base64,AA==)');
    expect(result.assetCount).toBe(1);
  });
});

describe('unresolved images', () => {
  it.each([
    ['https://example.com/a.png', 'unsafe_reference'],
    ['HTTP://example.com/a.png', 'unsafe_reference'],
    ['../a.png', 'unsafe_reference'],
    ['x/./a.png', 'unsafe_reference'],
    ['/v/a.png', 'unsafe_reference'],
    ['C:/a.png', 'unsafe_reference'],
    ['a\\b.png', 'unsafe_reference'],
    ['missing.png', 'not_found'],
    ['broken.png', 'read_failed'],
  ])('%s is %s and stays as written', async (ref, reason) => {
    const { io, reads } = fakeVault({ '/v/a.png': 1, '/v/broken.png': 1 }, ['/v/broken.png']);
    const markdown = `![x](${ref})`;
    const result = await resolveImagesForExport(markdown, '/v', null, io);
    expect(result.unresolved).toEqual([{ ref, reason }]);
    expect(result.markdown).toBe(markdown);
    if (reason === 'unsafe_reference') expect(reads).toEqual([]);
  });

  it('finds nothing without a vault', async () => {
    const { io } = fakeVault({ '/a.png': 1 });
    expect((await resolveImagesForExport('![](a.png)', null, null, io)).unresolved).toEqual([{ ref: 'a.png', reason: 'not_found' }]);
  });

  it.each([
    ['exactly 20 MiB', MAX_EXPORT_IMAGE_BYTES, []],
    ['one byte more', MAX_EXPORT_IMAGE_BYTES + 1, [{ ref: 'big.png', reason: 'too_large' }]],
  ])(
    'an image of %s',
    async (_label, size, unresolved) => {
      const { io } = fakeVault({ '/v/big.png': size });
      expect((await resolveImagesForExport('![](big.png)', '/v', null, io)).unresolved).toEqual(unresolved);
      // Encoding 20 MiB takes seconds on a loaded machine; the limit guards against a hang only.
    },
    60000,
  );

  it('a file that grows past the limit after its size was read is too large', async () => {
    const { io } = fakeVault({ '/v/a.png': 1 });
    io.read = async () => new Uint8Array(MAX_EXPORT_IMAGE_BYTES + 1);
    expect((await resolveImagesForExport('![](a.png)', '/v', null, io)).unresolved).toEqual([{ ref: 'a.png', reason: 'too_large' }]);
  });

  it('stops at the total limit but still inlines a later image that fits', async () => {
    // The rule at a thousandth of the real limits (64 MiB in total, 18 MiB images): encoding 55 MiB
    // of images takes tens of seconds on a loaded machine and shows nothing more.
    const KiB = 1024;
    const files = { '/v/1.png': 18 * KiB, '/v/2.png': 18 * KiB, '/v/3.png': 18 * KiB, '/v/4.png': 18 * KiB, '/v/5.png': KiB };
    const { io } = fakeVault(files);
    const result = await resolveImagesForExport('![](1.png)![](2.png)![](3.png)![](4.png)![](5.png)', '/v', null, io, { perImage: 20 * KiB, total: 64 * KiB });
    expect(result.unresolved).toEqual([{ ref: '4.png', reason: 'total_too_large' }]);
    expect(['1.png', '2.png', '3.png', '5.png'].every((ref) => result.imageMap.has(ref))).toBe(true);
    expect(result.markdown).toContain('![](4.png)');
  });
});
