import { describe, expect, it, vi } from 'vitest';
import { mergeNoteFrontMatter, readNoteFrontMatter } from './noteFrontMatter';

/** Notes in memory, read and written as the shell's text files are. */
function memoryNotes(files: Record<string, string>) {
  const contents = new Map(Object.entries(files));
  return {
    contents,
    readFile: async (path: string) => {
      const text = contents.get(path);
      if (text === undefined) throw `not found: ${path}`;
      return text;
    },
    writeFile: async (path: string, text: string) => void contents.set(path, text),
  };
}

describe('a note front matter', () => {
  it.each([
    ['a note without front matter', { '/v/a.md': '# Title' }, '/v/a.md', {}],
    ['a missing note', {}, '/v/none.md', {}],
    ['a note with front matter', { '/v/a.md': '---\ntitle: A\ntags: [x, y]\n---\nbody' }, '/v/a.md', { title: 'A', tags: ['x', 'y'] }],
  ])('reads %s', async (_label, files, path, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await readNoteFrontMatter(path, memoryNotes(files))).toEqual(expected);
  });

  it('merges a patch over the existing keys and keeps the body', async () => {
    const notes = memoryNotes({ '/v/a.md': '---\ntitle: A\nkeep: 1\n---\nbody\n' });
    await mergeNoteFrontMatter('/v/a.md', { title: 'B', added: true }, notes);
    expect(await readNoteFrontMatter('/v/a.md', notes)).toEqual({ title: 'B', keep: 1, added: true });
    expect(notes.contents.get('/v/a.md')!.endsWith('---\nbody\n')).toBe(true);
  });

  it('refuses to merge over a front matter that is not a key-value block, and keeps the note', async () => {
    const text = '---\nA line the user wrote\n---\nbody\n';
    const notes = memoryNotes({ '/v/a.md': text });
    await expect(mergeNoteFrontMatter('/v/a.md', { title: 'B' }, notes)).rejects.toThrow('front matter is not a key-value block');
    expect(notes.contents.get('/v/a.md')).toBe(text);
  });
});
