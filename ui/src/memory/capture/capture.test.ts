import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ChatTaskHttpError } from '../../remote';
import { clearSanctumRoots, setSanctumRoots } from '../sanctumSet';
import {
  captureParams,
  capturePreview,
  captureStats,
  devicePlatform,
  normaliseCapturePath,
  numberedPath,
  hasThumbnail,
  parseCaptureNote,
  resolveOriginalFile,
  type CaptureEntry,
} from './captureRules';
import { choosePickedFile, loadGallery, runCapture, type CaptureDeps, type CaptureFiles } from './captureService';
import { useCaptureStore } from './captureStore';

const vault = '/vaults/Mind';
const context = { content: 'Qg==', fileHash: 'ab', outputLanguage: 'en', sessionId: 's-1', platform: 'linux' };

describe('the request', () => {
  it.each([
    ['a URL', 'https://example.org/a', { ext: '', filename: 'captured-url.txt' }],
    ['a thought', 'buy milk', { ext: 'txt', filename: 'captured-text.txt' }],
  ])('text that is %s', (_name, text, expected) => {
    expect(captureParams({ mode: 'auto', file: null, text, note: '  ' }, context)).toStrictEqual({
      content: 'Qg==',
      ...expected,
      output_language: 'en',
      file_hash: 'ab',
      session_id: 's-1',
      device_platform: 'linux',
    });
  });

  it('a file sends its own name and extension, the mode unless auto and a trimmed note', () => {
    const params = captureParams({ mode: 'vision', file: { name: 'Board.png', ext: 'png', bytes: new Uint8Array() }, text: '', note: ' wall ' }, context);
    expect(params).toMatchObject({ ext: 'png', filename: 'Board.png', mode: 'vision', note: 'wall', device_platform: 'linux' });
  });

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
  ])('%s runs on %s', (agent, platform) => {
    expect(devicePlatform(agent)).toBe(platform);
  });
});

describe('where an answer may write', () => {
  it.each([
    ['Zevur Ovid/Board.md', 'Zevur Ovid/Board.md'],
    ['Zevur Ovid/./Assets//Board.png', 'Zevur Ovid/Assets/Board.png'],
    ['Zevur Ovid/../Notes/a.md', 'Notes/a.md'],
    ['../outside.md', null],
    ['Zevur Ovid/../../outside.md', null],
    ['/etc/passwd', null],
    ['C:/Users/a.md', null],
    ['Zevur Ovid\\a.md', null],
    ['.quorvantis/isotopes/x.md', null],
    ['QUORVANTIS/crystals/Crystal_a.md', null],
    ['Zevur Ovid/../.quorvantis_sys/x', null],
    ['', null],
    [42, null],
  ])('%s → %s', (path, expected) => {
    expect(normaliseCapturePath(path)).toBe(expected);
  });

  it.each([
    ['Zevur Ovid/Assets/Board.png', 1, 'Zevur Ovid/Assets/Board (1).png'],
    ['Zevur Ovid/Board.md', 2, 'Zevur Ovid/Board (2).md'],
    ['Zevur Ovid/.hidden', 1, 'Zevur Ovid/.hidden (1)'],
    ['notes', 1, 'notes (1)'],
  ])('%s, taken %i times, becomes %s', (path, n, expected) => {
    expect(numberedPath(path, n)).toBe(expected);
  });
});

describe('reading a capture note', () => {
  const note = (front: string, body = 'A whiteboard photo. Second sentence! Third one.') => `---\n${front}\n---\n${body}`;

  it('reads the gallery entry with its defaults', () => {
    const entry = parseCaptureNote(
      `${vault}/Zevur Ovid/Board.md`,
      note('type: " Capture "\nquor:black_hole_mode: Vision\nquor:original_file: "![[Zevur Ovid/Assets/Board.png|board]]"\ndomain: design'),
      vault,
    )!;
    expect(entry).toMatchObject({
      fileName: 'Board',
      title: 'Board',
      status: 'raw',
      confidence: 0,
      carrier: 'vision',
      platform: 'unknown',
      domains: ['design'],
      note: null,
      originalPath: `${vault}/Zevur Ovid/Assets/Board.png`,
      originalName: 'Board.png',
      preview: 'A whiteboard photo. Second sentence!',
    });
  });

  it.each([
    ['another type', 'type: crystal'],
    ['no type', 'title: x'],
  ])('is no capture with %s', (_name, front) => {
    expect(parseCaptureNote(`${vault}/Zevur Ovid/a.md`, note(front), vault)).toBeNull();
  });

  it.each([
    ['hashtags alone', '# Title\n#design #ui #board · \nMore text.', '#design · #ui · #board'],
    [
      'a bold label dropped',
      '# Title\n- item\n> quote\n**Summary:** Plan **the** [launch](https://x.test) today. Then rest. Later.',
      'Plan the launch today. Then rest.',
    ],
    ['CJK sentences', '今日は晴れ。明日は雨！その次は？', '今日は晴れ。明日は雨！'],
    ['a file name inside a sentence', 'Captured Board.png (4 bytes). Then more. And more.', 'Captured Board.png (4 bytes). Then more.'],
    ['nothing but headings', '# Only a heading\n---', 'fallback title'],
  ])('preview from %s', (_name, body, expected) => {
    expect(capturePreview(body, 'fallback title')).toBe(expected);
  });

  it('cuts a preview to 140 characters', () => {
    expect(capturePreview('x'.repeat(300), '')).toHaveLength(140);
  });

  it.each([
    ['![[Zevur Ovid/Assets/a.png|alias]]', `${vault}/Zevur Ovid/Assets/a.png`],
    ['[[../secret.png]]', null],
    ['https://example.org/a.png', null],
    ['/abs/a.png', '/abs/a.png'],
    ['', null],
    [7, null],
  ])('the asset %s resolves to %s', (value, expected) => {
    expect(resolveOriginalFile(value, vault)).toBe(expected);
  });

  it.each([
    ['/v/Zevur Ovid/Assets/a.png', 'image', true],
    ['/v/Zevur Ovid/Assets/a.pdf', 'doc', true],
    ['/v/Zevur Ovid/Assets/captured-url.txt', 'web', false],
    ['/v/Zevur Ovid/Assets/captured-text.txt', 'text', false],
    [null, 'image', false],
  ] as const)('the asset %s of a %s capture gets a thumbnail: %s', (originalPath, carrier, expected) => {
    expect(hasThumbnail({ originalPath, carrier })).toBe(expected);
  });

  it('counts today on the local calendar day, and pending as raw', () => {
    const at = (y: number, m: number, d: number, h: number, min: number) => new Date(y, m, d, h, min).toISOString();
    const entry = (createdAt: string, status: string, carrier: string) => ({ createdAt, status, carrier }) as CaptureEntry;
    const stats = captureStats(
      [entry(at(2026, 4, 3, 23, 59), 'raw', 'image'), entry(at(2026, 4, 4, 0, 1), 'raw', 'image'), entry('garbled', 'done', 'web')],
      new Date(2026, 4, 4, 12, 0),
    );
    expect(stats).toEqual({ today: 1, pending: 2, total: 3, byCarrier: { image: 2, web: 1 } });
  });
});

describe('a capture run', () => {
  const answer = {
    status: 'success',
    markdown: '---\ntype: capture\nquor:original_file: "![[Zevur Ovid/Assets/Board.png]]"\n---\nBoard\n',
    crystal_path: 'Zevur Ovid/Board.md',
    asset_paths: ['Zevur Ovid/Assets/Board.png'],
    preview: 'A board',
  };

  function memoryFiles(initial: Record<string, string> = {}) {
    const files = new Map<string, string | Uint8Array>(Object.entries(initial));
    const port: CaptureFiles = {
      exists: async (path) => files.has(path),
      mkdir: async () => undefined,
      writeBytes: async (path, bytes) => void files.set(path, bytes),
      writeText: async (path, text) => void files.set(path, text),
      readText: async (path) => String(files.get(path)),
      readBytes: async (path) => files.get(path) as Uint8Array,
      fileNames: async (folder) =>
        [...files.keys()]
          .filter((key) => key.startsWith(`${folder}/`) && !key.slice(folder.length + 1).includes('/'))
          .map((key) => key.slice(folder.length + 1)),
    };
    return { files, port };
  }

  function deps(
    files: CaptureFiles,
    polls: Array<() => Promise<{ status: string; error_message: string | null }>>,
    result: unknown = answer,
  ): CaptureDeps & { pollCount: () => number } {
    let polled = 0;
    return {
      tasks: {
        submit: async () => 'task-1',
        poll: () => (polls[Math.min(polled++, polls.length - 1)] ?? (async () => ({ status: 'done', error_message: null })))(),
        result: async () => result,
      },
      files,
      flow: { update: async () => undefined },
      settings: () => ({ apiKey: 'k', serverUrl: 'https://svc.test', outputLanguage: 'en' }),
      vaultPath: () => vault,
      sleep: async () => undefined,
      now: () => 0,
      sessionId: () => 's',
      platform: () => 'linux',
      pollCount: () => polled,
    };
  }

  const done = async () => ({ status: 'done', error_message: null });
  const png = new Uint8Array([137, 80, 78, 71]);

  beforeEach(() => {
    useCaptureStore.getState().reset();
    useCaptureStore.getState().chooseFile({ name: 'Board.png', ext: 'png', bytes: png });
    setSanctumRoots([`${vault}/Private`], vault);
  });
  afterEach(() => clearSanctumRoots());

  it('lands the asset and the note, and keeps what is already there', async () => {
    const { files, port } = memoryFiles({ [`${vault}/Zevur Ovid/Assets/Board.png`]: 'older', [`${vault}/Zevur Ovid/Board.md`]: 'older note' });
    await runCapture(deps(port, [async () => ({ status: 'running', error_message: null }), done]));
    const state = useCaptureStore.getState();
    expect(state.errorMessage).toBeNull();
    expect(state.result).toEqual({ crystalPath: 'Zevur Ovid/Board (1).md', assetPath: 'Zevur Ovid/Assets/Board (1).png', preview: 'A board' });
    expect(files.get(`${vault}/Zevur Ovid/Assets/Board.png`)).toBe('older');
    expect(files.get(`${vault}/Zevur Ovid/Board.md`)).toBe('older note');
    expect(files.get(`${vault}/Zevur Ovid/Assets/Board (1).png`)).toEqual(png);
    expect(files.get(`${vault}/Zevur Ovid/Board (1).md`)).toBe(answer.markdown.replace('Assets/Board.png', 'Assets/Board (1).png'));
    expect(state.selectedFile).toBeNull();
  });

  it.each([
    ['a note path that climbs out', { crystal_path: '../Board.md' }, '../Board.md'],
    ['an asset in a private folder', { asset_paths: ['Private/Board.png'] }, 'Private/Board.png'],
    ['an asset in the hidden system folder', { asset_paths: ['.quorvantis/Board.png'] }, '.quorvantis/Board.png'],
  ])('refuses %s and writes nothing there', async (_name, change, path) => {
    const { files, port } = memoryFiles();
    await runCapture(deps(port, [done], { ...answer, ...change }));
    expect(useCaptureStore.getState()).toMatchObject({
      phase: 'error',
      errorMessage: `Zevur Ovid named a place this capture may not be written to: ${path}. Nothing was written there.`,
    });
    expect([...files.keys()].filter((key) => !key.includes('Zevur Ovid/Assets/Board.png'))).toEqual([]);
  });

  it('fails at once on a refused poll, and rides out a dropped connection', async () => {
    const { port } = memoryFiles();
    const refused = deps(port, [
      async () => {
        throw new ChatTaskHttpError('poll HTTP 500', 500, null);
      },
    ]);
    await runCapture(refused);
    expect(useCaptureStore.getState()).toMatchObject({ phase: 'error', errorMessage: 'poll HTTP 500' });
    expect(refused.pollCount()).toBe(1);

    useCaptureStore.getState().chooseFile({ name: 'Board.png', ext: 'png', bytes: png });
    const dropped = deps(port, [
      async () => {
        throw new TypeError('Failed to fetch');
      },
      done,
    ]);
    await runCapture(dropped);
    expect(useCaptureStore.getState().phase).toBe('complete');
    expect(dropped.pollCount()).toBe(2);
  });

  it.each([
    ['a failed task', [async () => ({ status: 'failed', error_message: 'model busy' })], answer, 'model busy'],
    ['a cancelled task', [async () => ({ status: 'cancelled', error_message: null })], answer, 'Zevur Ovid task cancelled'],
    ['an answer without a note', [done], { status: 'error', details: 'unreadable file' }, 'unreadable file'],
    ['an unknown state', [async () => ({ status: 'exploded', error_message: null })], answer, 'Zevur Ovid poll returned an invalid task state'],
  ])('ends in error for %s', async (_name, polls, result, message) => {
    const { port } = memoryFiles();
    await runCapture(deps(port, polls, result));
    expect(useCaptureStore.getState()).toMatchObject({ phase: 'error', errorMessage: message });
  });

  it.each([
    ['no key', { settings: () => ({ apiKey: '' }) }, 'Set your API key before capturing.'],
    ['no vault', { vaultPath: () => null }, 'Open a Vault before capturing.'],
  ])('refuses to start with %s', async (_name, change, message) => {
    const { port } = memoryFiles();
    await runCapture({ ...deps(port, [done]), ...change });
    expect(useCaptureStore.getState().errorMessage).toBe(message);
  });

  it('refuses an audio file when it is chosen, before anything is read or sent', async () => {
    useCaptureStore.getState().reset();
    let read = false;
    await choosePickedFile({
      name: 'memo.M4A',
      arrayBuffer: async () => {
        read = true;
        return new ArrayBuffer(0);
      },
    });
    expect(read).toBe(false);
    expect(useCaptureStore.getState()).toMatchObject({
      selectedFile: null,
      phase: 'error',
      errorMessage: 'Voice mode will arrive in Gate ④. This audio file was not sent.',
    });
  });

  it('lists only capture notes, newest first', async () => {
    const { port } = memoryFiles({
      [`${vault}/Zevur Ovid/a.md`]: '---\ntype: capture\ncreated_at: 2026-01-01T00:00:00Z\n---\nOld.',
      [`${vault}/Zevur Ovid/b.md`]: '---\ntype: capture\ncreated_at: 2026-02-01T00:00:00Z\nstatus: done\n---\nNew.',
      [`${vault}/Zevur Ovid/c.md`]: '---\ntype: crystal\n---\nNot a capture.',
      [`${vault}/Zevur Ovid/Assets/d.md`]: '---\ntype: capture\n---\nToo deep.',
    });
    await loadGallery(vault, port, () => new Date(2026, 1, 1));
    const gallery = useCaptureStore.getState().gallery;
    expect(gallery.entries.map((entry) => entry.fileName)).toEqual(['b', 'a']);
    expect(gallery.stats).toMatchObject({ total: 2, pending: 1 });
  });
});
