import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DirEntry } from '../../shell';
import {
  _downloadImageToLocal,
  blobUrlCache,
  configureAssetEnvironment,
  generatedImageExtension,
  listAssetImages,
  parseAssetFileName,
  readablePaths,
  repairBlobUrls,
  resolveAllImages,
  resolveImageSync,
  resolveImageUrl,
} from './index';

const vault = '/v';
const assets = '/v/QUORVANTIS_Prism/assets';

interface Fixture {
  files: Map<string, Uint8Array | string>;
  reads: string[];
  running: number;
  peak: number;
  release?: () => void;
}

function fixture(files: Record<string, string>, options: { holdReads?: boolean; fetchBody?: Response } = {}): Fixture {
  const state: Fixture = { files: new Map(Object.entries(files)), reads: [], running: 0, peak: 0 };
  let gate: Promise<void> = Promise.resolve();
  if (options.holdReads) gate = new Promise((resolve) => (state.release = resolve));
  configureAssetEnvironment({
    vaultPath: () => vault,
    readFile: async (path) => {
      state.reads.push(path);
      state.running += 1;
      state.peak = Math.max(state.peak, state.running);
      await gate;
      state.running -= 1;
      const data = state.files.get(path);
      if (data === undefined) throw new Error('missing');
      return typeof data === 'string' ? new TextEncoder().encode(data) : data;
    },
    writeFile: async (path, bytes) => void state.files.set(path, bytes),
    writeTextFile: async (path, text) => void state.files.set(path, text),
    mkdir: async () => undefined,
    exists: async (path) => [...state.files.keys()].some((name) => name.startsWith(`${path}/`)),
    readDir: async (path) =>
      [...state.files.keys()]
        .filter((name) => name.startsWith(`${path}/`) && !name.slice(path.length + 1).includes('/'))
        .map((name): DirEntry => ({ name: name.slice(path.length + 1), isFile: true, isDirectory: false, isSymlink: false })),
    createObjectUrl: (_bytes, type) => `blob:test/${type}/${Math.random()}`,
    fetch: async () => options.fetchBody ?? new Response('img'),
  });
  return state;
}

beforeEach(() => blobUrlCache.clear());
afterEach(() => configureAssetEnvironment());

describe('readablePaths', () => {
  it.each([
    ['a path inside the deck folder', `${assets}/a.png`, [`${assets}/a.png`]],
    ['a relative asset reference', 'assets/a.png', [`${assets}/a.png`]],
    ['a path from another device', '/Users/x/vault/QUORVANTIS_Prism/assets/a.png', [`${assets}/a.png`]],
    ['a path climbing out with ".."', `${assets}/../../../etc/passwd`, [`${assets}/passwd`]],
    ['another file of the vault', '/v/Notes/secret.png', [`${assets}/secret.png`]],
    ['a bare ".."', '..', []],
  ])('%s', (_name, reference, paths) => {
    expect(readablePaths(reference, vault)).toEqual(paths);
  });

  it('reads nothing without an open vault', () => {
    expect(readablePaths('assets/a.png', null)).toEqual([]);
  });
});

describe('resolveImageUrl', () => {
  it.each([
    ['none', 'none', ''],
    ['empty', '', ''],
    ['a remote URL', 'https://x/y.png', 'https://x/y.png'],
    ['a data URL', 'data:image/png;base64,AA', 'data:image/png;base64,AA'],
  ])('%s reads nothing', async (_name, reference, answer) => {
    const state = fixture({});
    expect(await resolveImageUrl(reference)).toBe(answer);
    expect(state.reads).toEqual([]);
  });

  it('falls back to the asset folder and reads an outside path never', async () => {
    const state = fixture({ [`${assets}/pic.svg`]: '<svg/>', '/etc/pic.svg': 'secret' });
    const url = await resolveImageUrl('/etc/pic.svg');
    expect(url).toContain('image/svg+xml');
    expect(state.reads).toEqual([`${assets}/pic.svg`]);
    expect(resolveImageSync('/etc/pic.svg')).toBe(url);
    expect(await resolveImageUrl('/etc/pic.svg')).toBe(url);
    expect(state.reads).toHaveLength(1);
  });

  it('answers "" when nothing can be read', async () => {
    fixture({});
    expect(await resolveImageUrl(`${assets}/gone.png`)).toBe('');
    expect(resolveImageSync(`${assets}/gone.png`)).toBeUndefined();
  });

  it('runs at most three reads at once', async () => {
    const files = Object.fromEntries(Array.from({ length: 10 }, (_, idx) => [`${assets}/${idx}.png`, 'x']));
    const state = fixture(files, { holdReads: true });
    const all = Array.from({ length: 10 }, (_, idx) => resolveImageUrl(`${assets}/${idx}.png`));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(state.running).toBe(3);
    state.release?.();
    const urls = await Promise.all(all);
    expect(urls.every((url) => url.startsWith('blob:'))).toBe(true);
    expect(state.peak).toBe(3);
  });

  it('resolves every distinct uncached local reference of a deck', async () => {
    fixture({ [`${assets}/a.png`]: 'a', [`${assets}/b.jpg`]: 'b' });
    const resolved = await resolveAllImages([
      {
        index: 0,
        rawMarkdown: '',
        title: '',
        bodyMarkdown: '',
        layout: 'default',
        image: 'assets/a.png',
        imageUrls: ['assets/a.png', 'none'],
        bgImage: `${assets}/b.jpg`,
      },
    ]);
    expect([...resolved.keys()]).toEqual(['assets/a.png', `${assets}/b.jpg`]);
    expect(resolved.get(`${assets}/b.jpg`)).toContain('image/jpeg');
  });
});

describe('asset names', () => {
  it.each([
    ['https://cdn/x/img.webp?sig=1#f', 'webp'],
    ['https://cdn/x/render', 'png'],
    ['https://cdn/x.jpeg', 'jpeg'],
  ])('extension of %s', (url, extension) => {
    expect(generatedImageExtension(url)).toBe(extension);
  });

  it.each([
    ['slide_2_My_Deck_2025-01-02T03-04-05-678Z.png', { slideIndex: 2, deckId: 'My Deck', source: 'ai', timestampMs: Date.parse('2025-01-02T03:04:05.678Z') }],
    ['slide_1_Deck_unsplash_2025-01-02T03-04-05-678Z.jpg', { deckId: 'Deck', source: 'unsplash' }],
    ['slide_3_unsplash_2025-01-02T03-04-05-678Z.jpg', { deckId: 'Ungrouped', source: 'unsplash' }],
    ['slide_4_2025-01-02T03-04-05-678Z.png', { slideIndex: 4, deckId: 'Ungrouped', source: 'ai' }],
  ])('parses %s', (name, fields) => {
    expect(parseAssetFileName(name, assets)).toMatchObject({ filename: name, fullPath: `${assets}/${name}`, ...fields });
  });

  it('refuses a name of another shape', () => {
    expect(parseAssetFileName('logo.png', assets)).toBeNull();
  });
});

describe('repairBlobUrls', () => {
  const text = '---\ntitle: D\n---\n# A\n<!-- image: blob:x/1 -->\n---\n# B\n<!-- image: blob:x/2 -->';
  it('takes the newest asset of this deck per slide and never another deck', async () => {
    fixture({
      [`${assets}/slide_2_My_Deck_2025-01-01T00-00-00-000Z.png`]: 'old',
      [`${assets}/slide_2_My_Deck_2025-02-01T00-00-00-000Z.png`]: 'new',
      [`${assets}/slide_1_Other_2025-03-01T00-00-00-000Z.png`]: 'other',
    });
    expect(await repairBlobUrls(text, vault, 'My Deck.md')).toEqual({
      text: `---\ntitle: D\n---\n# A\n<!-- image: blob:x/1 -->\n---\n# B\n<!-- image: ${assets}/slide_2_My_Deck_2025-02-01T00-00-00-000Z.png -->`,
      count: 1,
    });
  });

  it.each([
    ['no deck file name', text, null],
    ['no object URL in the text', '---\ntitle: D\n---\n# A', 'My Deck.md'],
    ['no front matter', '# A\n<!-- image: blob:x -->', 'My Deck.md'],
  ])('leaves the text with %s', async (_name, source, deck) => {
    fixture({ [`${assets}/slide_1_My_Deck_2025-02-01T00-00-00-000Z.png`]: 'x' });
    expect(await repairBlobUrls(source, vault, deck)).toEqual({ text: source, count: 0 });
  });
});

describe('_downloadImageToLocal and listAssetImages', () => {
  it('saves the image with its metadata and caches it under the new path', async () => {
    const state = fixture({});
    const path = await _downloadImageToLocal('https://cdn/a.webp?x=1', 0, vault, 'My Deck!', 'ai', 'a cat');
    expect(path).toMatch(/^\/v\/QUORVANTIS_Prism\/assets\/slide_1_My_Deck__\d{4}-.*Z\.webp$/);
    const meta = JSON.parse(String(state.files.get(path!.replace(/\.webp$/, '.meta.json'))));
    expect(meta).toMatchObject({ prompt: 'a cat', source: 'ai', deckId: 'My Deck!', slideIndex: 0 });
    expect(resolveImageSync(path)).toContain('image/webp');
  });

  it('gives none for a failed download', async () => {
    fixture({}, { fetchBody: new Response('no', { status: 500 }) });
    expect(await _downloadImageToLocal('https://cdn/a.png', 0, vault, 'D')).toBeNull();
  });

  it('lists newest first and reports after each batch', async () => {
    fixture({
      [`${assets}/slide_1_D_2025-01-01T00-00-00-000Z.png`]: 'a',
      [`${assets}/slide_1_D_2025-03-01T00-00-00-000Z.png`]: 'b',
      [`${assets}/notes.txt`]: 'c',
      [`${assets}/slide_1_D_2025-02-01T00-00-00-000Z.meta.json`]: '{}',
    });
    const reports: number[] = [];
    const images = await listAssetImages(vault, 1, (list) => reports.push(list.filter((image) => image.url).length));
    expect(images?.map((image) => image.name)).toEqual(['slide_1_D_2025-03-01T00-00-00-000Z.png', 'slide_1_D_2025-01-01T00-00-00-000Z.png']);
    expect(reports).toEqual([0, 1, 2]);
  });

  it('answers none without an asset folder', async () => {
    fixture({});
    expect(await listAssetImages(vault, 6, () => undefined)).toBeNull();
  });
});
