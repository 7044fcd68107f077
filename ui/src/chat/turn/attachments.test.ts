import { describe, expect, it } from 'vitest';
import type { ContextItem } from '../conversation';
import { saveAttachments, type AttachmentFiles, type JpegEncoder } from './attachments';

const ASSETS = '/v/QUORVANTIS/history/assets';

function memoryFiles(existing: string[] = []) {
  const written = new Map<string, Uint8Array>(existing.map((path) => [path, new Uint8Array([9])]));
  const folders = new Set<string>();
  const files: AttachmentFiles = {
    exists: async (path) => written.has(path) || folders.has(path),
    mkdir: async (path) => void folders.add(path),
    writeBytes: async (path, bytes) => {
      if (written.has(path)) throw new Error(`overwrote ${path}`);
      written.set(path, bytes);
    },
  };
  return { files, written, folders };
}

const outside = (name: string, fileType: ContextItem['fileType'], data = 'AQI=', mimeType?: string): ContextItem => ({
  type: 'external',
  path: `external://${name}`,
  name,
  fileType,
  base64Data: data,
  mimeType,
});

const jpeg: JpegEncoder = async (_bytes, _mime, maxWidth, quality) => new Uint8Array([0xff, 0xd8, maxWidth >> 8, Math.round(quality * 10)]);

describe('attachment names', () => {
  it.each([
    {
      name: 'an image is re-encoded and stored as .jpg',
      item: outside('photo.PNG', 'image'),
      existing: [],
      path: 'img_1700.jpg',
      line: '![photo.PNG](assets/img_1700.jpg)',
    },
    {
      name: 'a taken image name gets _2',
      item: outside('a.webp', 'image'),
      existing: ['img_1700.jpg'],
      path: 'img_1700_2.jpg',
      line: '![a.webp](assets/img_1700_2.jpg)',
    },
    {
      name: 'two taken names give _3',
      item: outside('a.gif', 'image'),
      existing: ['img_1700.jpg', 'img_1700_2.jpg'],
      path: 'img_1700_3.jpg',
      line: '![a.gif](assets/img_1700_3.jpg)',
    },
    { name: 'audio keeps its extension', item: outside('take.m4a', 'audio'), existing: [], path: 'audio_1700.m4a', line: '[🎙 Voice](assets/audio_1700.m4a)' },
    {
      name: 'audio without one is webm',
      item: outside('take', 'other', 'AQI=', 'audio/webm'),
      existing: [],
      path: 'audio_1700.webm',
      line: '[🎙 Voice](assets/audio_1700.webm)',
    },
    {
      name: 'another file keeps its extension',
      item: outside('sheet.csv', 'other'),
      existing: ['file_1700.csv'],
      path: 'file_1700_2.csv',
      line: '[sheet.csv](assets/file_1700_2.csv)',
    },
    { name: 'a file without one is bin', item: outside('blob', 'other'), existing: [], path: 'file_1700.bin', line: '[blob](assets/file_1700.bin)' },
    {
      name: 'an extension that could leave the folder is dropped',
      item: outside('x./../../evil', 'other'),
      existing: [],
      path: 'file_1700.bin',
      line: '[x./../../evil](assets/file_1700.bin)',
    },
    {
      name: 'an audio extension of other characters is dropped',
      item: outside('take.m4a\\..', 'audio'),
      existing: [],
      path: 'audio_1700.webm',
      line: '[🎙 Voice](assets/audio_1700.webm)',
    },
  ])('$name', async ({ item, existing, path, line }) => {
    const { files, written } = memoryFiles(existing.map((name) => `${ASSETS}/${name}`));
    const saved = await saveAttachments([item], { vaultPath: '/v/', files, encodeJpeg: jpeg, now: () => 1700 });
    expect([...written.keys()]).toContain(`${ASSETS}/${path}`);
    for (const key of written.keys()) expect(key.slice(ASSETS.length + 1), key).toMatch(/^[a-z]+_\d+(_\d+)?\.[a-z0-9]+$/);
    const ref = saved.refs[0]!;
    const shown = ref.kind === 'image' ? `![${ref.name}](${ref.path})` : ref.kind === 'voice' ? `[🎙 ${ref.name}](${ref.path})` : `[${ref.name}](${ref.path})`;
    expect(shown).toBe(line);
    // Earlier files keep their bytes.
    for (const name of existing) expect([...written.get(`${ASSETS}/${name}`)!]).toEqual([9]);
  });

  it("stores the encoder's JPEG bytes, scaled to 1200 at quality 0.8, not the original", async () => {
    const { files, written, folders } = memoryFiles();
    await saveAttachments([outside('p.png', 'image')], { vaultPath: '/v', files, encodeJpeg: jpeg, now: () => 5 });
    expect(folders.has(ASSETS)).toBe(true);
    expect([...written.get(`${ASSETS}/img_5.jpg`)!]).toEqual([0xff, 0xd8, 1200 >> 8, 8]);
  });

  it('two images in the same millisecond get different names; a failed image names itself', async () => {
    const { files, written } = memoryFiles();
    let calls = 0;
    const flaky: JpegEncoder = async (...args) => {
      calls += 1;
      if (calls === 3) throw new Error('not an image');
      return jpeg(...args);
    };
    const saved = await saveAttachments(
      [outside('a.png', 'image'), outside('b.png', 'image'), outside('c.png', 'image'), { type: 'file', path: 'n.md', name: 'n.md', fileType: 'md' }],
      {
        vaultPath: '/v',
        files,
        encodeJpeg: flaky,
        now: () => 7,
      },
    );
    expect(saved.refs.map((ref) => ref.path)).toEqual(['assets/img_7.jpg', 'assets/img_7_2.jpg']);
    expect(saved.failedLines).toEqual(['[📷 c.png]']);
    expect(written.size).toBe(2);
  });
});
