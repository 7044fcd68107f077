import { describe, expect, it } from 'vitest';
import type { ContextItem } from '../conversation';
import { collectContext, FOLDER_TEXT_LIMIT_CHARS, VAULT_ITEM_LIMIT_BYTES, type ContextPorts, type VaultFileEntry } from './contextItems';
import { intakeDroppedPaths } from './dropIntake';
import { nextPickerRow, pickerGroups, pickerRows, takePickerTrigger, type PickerEntry } from './contextPicker';

const VAULT = '/v';

interface FakeVault {
  ports: ContextPorts;
  reads: string[];
}

// A vault of text and byte files; every read is logged so a test can show a private file was never opened.
function fakeVault(texts: Record<string, string>, bytes: Record<string, number> = {}, privateRoots: string[] = []): FakeVault {
  const reads: string[] = [];
  const manifest: VaultFileEntry[] = [...Object.keys(texts), ...Object.keys(bytes)].map((relativePath) => ({
    relativePath,
    nameWithExt: relativePath.slice(relativePath.lastIndexOf('/') + 1),
    isDir: false,
  }));
  const rel = (absolute: string) => absolute.slice(VAULT.length + 1);
  return {
    reads,
    ports: {
      vaultPath: VAULT,
      manifest,
      isPrivate: (absolute) => privateRoots.some((root) => rel(absolute) === root || rel(absolute).startsWith(`${root}/`)),
      async readText(absolute) {
        reads.push(rel(absolute));
        const text = texts[rel(absolute)];
        if (text === undefined) throw new Error('missing');
        return text;
      },
      async readBytes(absolute) {
        reads.push(rel(absolute));
        const size = bytes[rel(absolute)];
        if (size === undefined) throw new Error('missing');
        return new Uint8Array(Math.min(size, 4)).fill(65);
      },
      sizeOf: async (absolute) => bytes[rel(absolute)] ?? null,
    },
  };
}

const file = (path: string, fileType: ContextItem['fileType'] = 'md'): ContextItem => ({
  type: 'file',
  path,
  name: path.slice(path.lastIndexOf('/') + 1),
  fileType,
});
const folder = (path: string): ContextItem => ({ type: 'folder', path, name: path.slice(path.lastIndexOf('/') + 1), fileType: 'other' });

describe('context collection', () => {
  it.each([
    {
      name: 'a note, a folder and an outside Markdown file join with the separator',
      vault: fakeVault({ 'a.md': 'alpha', 'docs/b.md': 'beta', 'docs/c.md': 'gamma' }),
      items: [
        file('a.md'),
        folder('docs'),
        { type: 'external', path: 'external://x.md', name: 'x.md', fileType: 'md', base64Data: btoa('outside') } as ContextItem,
      ],
      text: '[a.md]\nalpha\n\n---\n\n[Folder: docs]\n### b.md\nbeta\n\n### c.md\ngamma\n\n---\n\n[x.md]\noutside',
      withheld: { sanctum: 0, oversize: 0, unreadable: 0 },
      refs: ['a.md'],
      folders: ['docs'],
    },
    {
      name: 'a private note and a private folder are counted and left out of the references',
      vault: fakeVault({ 'keep/s.md': 'MARKER', 'a.md': 'alpha' }, {}, ['keep']),
      items: [file('keep/s.md'), folder('keep'), file('a.md')],
      text: '[a.md]\nalpha',
      withheld: { sanctum: 2, oversize: 0, unreadable: 0 },
      refs: ['a.md'],
      folders: [],
    },
    {
      name: 'a public folder skips and counts the private notes below it',
      vault: fakeVault({ 'notes/pub.md': 'open', 'notes/keep/s.md': 'MARKER' }, {}, ['notes/keep']),
      items: [folder('notes')],
      text: '[Folder: notes]\n### pub.md\nopen',
      withheld: { sanctum: 1, oversize: 0, unreadable: 0 },
      refs: [],
      folders: ['notes'],
    },
    {
      name: 'a missing note counts as unreadable',
      vault: fakeVault({}),
      items: [file('gone.md')],
      text: '',
      withheld: { sanctum: 0, oversize: 0, unreadable: 1 },
      refs: [],
      folders: [],
    },
  ])('$name', async ({ vault, items, text, withheld, refs, folders }) => {
    const collected = await collectContext(items, vault.ports);
    expect(collected.text).toBe(text);
    expect(collected.withheld).toEqual(withheld);
    expect(collected.sentRefs.map((ref) => ref.path)).toEqual(refs);
    expect(collected.sentFolders).toEqual(folders);
    expect(vault.reads.some((path) => path.includes('keep'))).toBe(false);
  });

  it('a folder stops before its text would pass the limit and says so', async () => {
    const big = 'x'.repeat(FOLDER_TEXT_LIMIT_CHARS / 2);
    const vault = fakeVault({ 'f/1.md': big, 'f/2.md': big, 'f/3.md': 'small' });
    const { text } = await collectContext([folder('f')], vault.ports);
    expect(text.startsWith('[Folder: f]\n### 1.md\n')).toBe(true);
    expect(text).not.toContain('### 2.md');
    // The order of the listing decides: a later small file that would fit is not read in ahead.
    expect(text).not.toContain('### 3.md');
    expect(text.endsWith(`${big}\n\n[Truncated]`)).toBe(true);
  });

  it('vault files other than notes go into the files with their MIME type; one above the limit is skipped unread', async () => {
    const vault = fakeVault({}, { 'p.png': 4, 'huge.pdf': VAULT_ITEM_LIMIT_BYTES + 1, raw: 3 });
    const collected = await collectContext([file('p.png', 'image'), file('huge.pdf', 'pdf'), file('raw', 'other')], vault.ports);
    expect(collected.files.map(({ name, type, mimeType }) => [name, type, mimeType])).toEqual([
      ['p.png', 'png', 'image/png'],
      ['raw', 'application/octet-stream', 'application/octet-stream'],
    ]);
    expect(collected.files[0]!.data).toBe(btoa('AAAA'));
    expect(collected.withheld.oversize).toBe(1);
    expect(vault.reads).not.toContain('huge.pdf');
    expect(collected.sentRefs.map((ref) => [ref.path, ref.kind])).toEqual([
      ['p.png', 'image'],
      ['raw', 'file'],
    ]);
  });
});

describe('dropped paths', () => {
  it('refuses a private file by name without reading it and takes the others in', async () => {
    const reads: string[] = [];
    const intake = await intakeDroppedPaths(['/v/keep/s.md', '/v/a.md', '/out/big.mov', '/out/pic.png'], {
      isPrivate: (path) => path.startsWith('/v/keep/'),
      readText: async (path) => (reads.push(path), 'héllo'),
      readBytes: async (path) => (reads.push(path), new Uint8Array([1, 2])),
      sizeOf: async (path) => (path.endsWith('.mov') ? 60 * 1024 * 1024 + 1 : 2),
    });
    expect(intake.privateNames).toEqual(['s.md']);
    expect(intake.tooLarge).toEqual(['big.mov']);
    expect(reads).toEqual(['/v/a.md', '/out/pic.png']);
    expect(intake.items.map((item) => [item.name, item.fileType, item.mimeType])).toEqual([
      ['a.md', 'md', 'application/octet-stream'],
      ['pic.png', 'image', 'image/png'],
    ]);
    // A dropped note travels as the Base64 of its UTF-8 bytes.
    expect(intake.items[0]!.base64Data).toBe(btoa(String.fromCharCode(...new TextEncoder().encode('héllo'))));
  });
});

describe('context picker', () => {
  const entry = (relativePath: string, isDir = false): PickerEntry => ({
    path: `/v/${relativePath}`,
    relativePath,
    nameWithExt: relativePath.slice(relativePath.lastIndexOf('/') + 1),
    isDir,
  });
  const manifest: PickerEntry[] = [
    ...Array.from({ length: 14 }, (_, n) => entry(`dir${n}`, true)),
    ...Array.from({ length: 60 }, (_, n) => entry(`dir${n % 14}/note${n}.md`)),
    entry('keep', true),
    entry('keep/secret.md'),
  ];
  const input = (query: string, activeFile: string | null = null) => ({
    manifest,
    activeFile,
    query,
    isPrivate: (path: string) => path.startsWith('/v/keep'),
    sizes: new Map([['dir1/note1.md', 48 * 1024 * 1024 + 1]]),
  });

  it.each([
    { query: '', active: '/v/dir0/note0.md', current: 'dir0/note0.md', folders: 5, files: 20, firstFile: 'dir1/note1.md' },
    { query: 'NOTE', active: null, current: null, folders: 0, files: 50, firstFile: 'dir0/note0.md' },
    { query: 'dir', active: '/v/dir3/note3.md', current: 'dir3/note3.md', folders: 12, files: 50, firstFile: 'dir0/note0.md' },
    { query: 'secret', active: '/v/dir0/note0.md', current: null, folders: 0, files: 1, firstFile: 'keep/secret.md' },
  ])('query $query', ({ query, active, current, folders, files, firstFile }) => {
    const groups = pickerGroups(input(query, active));
    expect(groups.current?.item.path ?? null).toBe(current);
    if (current) expect(groups.current!.item.type).toBe('active');
    expect(groups.folders).toHaveLength(folders);
    expect(groups.files).toHaveLength(files);
    expect(groups.files[0]!.item.path).toBe(firstFile);
    expect(groups.files.some((row) => row.item.path === active)).toBe(false);
  });

  it('marks private and too large rows; the arrows skip too large rows and wrap', () => {
    const groups = pickerGroups(input('keep'));
    expect(groups.folders.map((row) => [row.item.path, row.isPrivate])).toEqual([['keep', true]]);
    expect(groups.files.map((row) => [row.item.path, row.isPrivate])).toEqual([['keep/secret.md', true]]);

    const rows = pickerRows(pickerGroups(input('note1')));
    expect(rows[0]!.item.path).toBe('dir1/note1.md');
    expect(rows[0]!.tooLarge).toBe(true);
    expect(nextPickerRow(rows, 0, 1)).toBe(1);
    expect(nextPickerRow(rows, 1, -1)).toBe(rows.length - 1);
    expect(nextPickerRow([rows[0]!], 0, 1)).toBe(-1);
  });

  it.each([
    { previous: '', next: '@', caret: 1, opens: '' },
    { previous: 'hi ', next: 'hi @', caret: 4, opens: 'hi ' },
    { previous: 'a\n', next: 'a\n@', caret: 3, opens: 'a\n' },
    { previous: 'mail', next: 'mail@', caret: 5, opens: null },
    { previous: 'ab', next: 'a@b', caret: 2, opens: null },
    { previous: 'hi ', next: 'hi @@', caret: 5, opens: null },
  ])('typing to $next', ({ previous, next, caret, opens }) => {
    expect(takePickerTrigger(previous, next, caret)).toBe(opens);
  });
});
