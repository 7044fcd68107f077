import { describe, expect, it } from 'vitest';
import { getFileName, getTitle, parseMD } from './noteTitle';

describe('parseMD', () => {
  it('splits the front matter off and reads its data', () => {
    const text =
      '---\ntitle: "Trip: Kyoto"\ntags: [travel, japan]\naliases:\n  - Kyoto\n  - 京都\ndraft: false\nrating: 4\nmeta:\n  source: web\n---\n# Kyoto\nbody';
    expect(parseMD(text)).toEqual({
      frontmatter: {
        title: 'Trip: Kyoto',
        tags: ['travel', 'japan'],
        aliases: ['Kyoto', '京都'],
        draft: false,
        rating: 4,
        meta: { source: 'web' },
      },
      body: '# Kyoto\nbody',
    });
  });

  it.each([
    ['no front matter', '# Title\nbody'],
    ['an unreadable block', '---\ntitle: A\n  - stray item\n: nothing\n---\nbody'],
    ['an unclosed block', '---\ntitle: A\nbody'],
  ])('gives no data and the whole text for %s', (_name, text) => {
    expect(parseMD(text)).toEqual({ frontmatter: {}, body: text });
  });
});

describe('getTitle', () => {
  it.each([
    ['the AI title first', '---\nai_title: Summary\ntitle: Mine\n---\n# Heading', 'Summary'],
    ['then the title', "---\ntitle: 'Mine'\n---\n# Heading", 'Mine'],
    ['then the first level-one heading', '---\ntags: [a]\n---\n## Sub\n# Heading\n# Later', 'Heading'],
    ['not a heading without a blank after #', '#tag\nplain', 'note'],
    ['a heading inside unreadable front matter counts as body', '---\n: bad\n---\n# Heading', 'Heading'],
    ['then the file name', 'plain text', 'note'],
    ['an empty title falls through', '---\ntitle: ""\n---\n# Heading', 'Heading'],
  ])('%s', (_name, text, expected) => {
    expect(getTitle(text, 'note.md')).toBe(expected);
  });
});

describe('getFileName', () => {
  it.each([
    ['/v/Notes/Trip.md', 'Trip'],
    ['C:\\v\\Trip.md', 'Trip'],
    ['/v/archive.md.zip', 'archive.md.zip'],
    ['/v/Readme.MD', 'Readme.MD'],
    ['Trip', 'Trip'],
  ])('%s → %s', (path, expected) => {
    expect(getFileName(path)).toBe(expected);
  });
});
