import { describe, expect, it } from 'vitest';
import type { TreeNode } from '../shell';
import { countParagraphs, countWords, estimateReadingTime, extractHeadings } from './textStats';
import { buildTableMarkdown, findTables, parseTable, withBodyRows, withColumns } from './tableMarkdown';
import {
  buildFileIndex,
  extractPreview,
  findBlockLine,
  findHeadingLine,
  isOpenableUrl,
  isSafeLinkTarget,
  parseWikilink,
  resolveWikilinkInVault,
  resolveWikilinkPath,
  slugify,
} from './wikilinks';

const file = (path: string): TreeNode => ({ name: path.slice(path.lastIndexOf('/') + 1), path, isDir: false });
const dir = (path: string, children: TreeNode[]): TreeNode => ({ name: path.slice(path.lastIndexOf('/') + 1), path, isDir: true, children });

describe('word counts and reading time', () => {
  it.each([
    ['你好 hello world', 4],
    ['', 0],
    ['   \n\t', 0],
    ['one two  three', 3],
    ['日本語テキスト', 7],
    ['안녕 hi', 3],
  ])('%j has %i words', (text, words) => {
    expect(countWords(text)).toBe(words);
  });

  it.each([
    [0, 0],
    [1, 1],
    [250, 1],
    [251, 2],
  ])('%i words read in %i minutes', (words, minutes) => {
    expect(estimateReadingTime(words)).toBe(minutes);
  });

  it('counts paragraphs as blocks between blank lines', () => {
    expect(countParagraphs('a\nb\n\n\n c \n  \nd')).toBe(3);
  });
});

describe('outline', () => {
  it('skips front matter and fenced code and trims closing marks', () => {
    const text = ['---', '# not a heading', '---', '# Title ##', '```', '# in code', '```', '###### Deep', '####### too deep', '#nospace'].join('\n');
    expect(extractHeadings(text)).toEqual([
      { level: 1, text: 'Title', line: 4 },
      { level: 6, text: 'Deep', line: 8 },
    ]);
  });
});

describe('wikilink parsing', () => {
  it.each([
    ['Plan', { path: 'Plan' }],
    ['Plan#Goals & Scope', { path: 'Plan', heading: 'Goals & Scope' }],
    ['Plan#^abc-1', { path: 'Plan', blockId: 'abc-1' }],
    ['Plan|the plan', { path: 'Plan', display: 'the plan' }],
    ['Plan#Top| ', { path: 'Plan', heading: 'Top' }],
    ['Plan#', { path: 'Plan#' }],
  ])('%j', (raw, expected) => {
    expect(parseWikilink(raw)).toEqual({ raw, ...expected });
  });
});

describe('wikilink resolution', () => {
  const tree = [
    dir('/v/Projects', [file('/v/Projects/Plan.md')]),
    file('/v/Plan.md'),
    dir('/v/Archive', [file('/v/Archive/Plan.md'), file('/v/Archive/photo.png')]),
  ];
  const index = buildFileIndex(tree);

  it.each([
    ['Projects/Plan', '/v/Projects/Plan.md'],
    ['projects/plan.md', '/v/Projects/Plan.md'],
    ['Plan', '/v/Archive/Plan.md'],
    ['photo.png', '/v/Archive/photo.png'],
    ['Missing', null],
    ['../Plan', null],
    ['/etc/passwd', null],
  ])('%j → %j', (target, expected) => {
    expect(resolveWikilinkPath(target, index)).toBe(expected);
  });

  it('looks up the vault but never outside it', async () => {
    const files = ['/v/a/Deep Note.md', '/v/b/x.txt'];
    const lookups: string[] = [];
    const fs = {
      exists: async (path: string) => {
        lookups.push(path);
        return path === '/v/Top.md';
      },
      listFiles: async () => files,
    };
    expect(await resolveWikilinkInVault('Top', '/v', fs)).toBe('/v/Top.md');
    expect(await resolveWikilinkInVault('deep note', '/v', fs)).toBe('/v/a/Deep Note.md');
    expect(await resolveWikilinkInVault('nothing', '/v', fs)).toBeNull();
    lookups.length = 0;
    expect(await resolveWikilinkInVault('../../etc/passwd', '/v', fs)).toBeNull();
    expect(await resolveWikilinkInVault('C:/x', '/v', fs)).toBeNull();
    expect(lookups).toEqual([]);
    expect(await resolveWikilinkInVault('Top', null, fs)).toBeNull();
  });

  it.each([
    ['Plan', true],
    ['Projects/Plan', true],
    ['a/../b', false],
    ['./a', false],
    ['file:///etc', false],
    ['\\\\server\\share', false],
  ])('target %j is safe: %j', (target, safe) => {
    expect(isSafeLinkTarget(target)).toBe(safe);
  });
});

describe('anchors', () => {
  const note = ['---', 'title: x', '---', 'Intro', '---', '## Goals & Scope ##', 'text ^blk-1', 'a^blk-2', '# Other'].join('\n');
  it.each([
    ['Goals & Scope', 6],
    ['goals--scope', 6],
    ['  OTHER ', 9],
    ['title: x', null],
  ])('heading %j is on line %j', (heading, line) => {
    expect(findHeadingLine(note, heading)).toBe(line);
  });

  it('finds a block marker only after white space or at the line start', () => {
    expect(findBlockLine(note, 'blk-1')).toBe(7);
    expect(findBlockLine(note, 'blk-2')).toBeNull();
  });

  it('slugs drop punctuation but keep dashes and underscores', () => {
    expect(slugify(' Goals & Scope ')).toBe('goals--scope');
    expect(slugify('a_b (c)')).toBe('a_b-c');
  });

  it('previews drop front matter and cut long text', () => {
    expect(extractPreview('---\na: 1\n---\n\n Body \n')).toBe('Body');
    expect(extractPreview('x'.repeat(700))).toBe(`${'x'.repeat(600)}…`);
  });

  it.each([
    ['https://a.example', true],
    ['http://a', true],
    ['mailto:a@b.c', true],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['notes/a.md', false],
  ])('url %j is openable: %j', (url, ok) => {
    expect(isOpenableUrl(url)).toBe(ok);
  });
});

describe('tables', () => {
  it('rebuilds with normalised separators and padded rows', () => {
    const table = parseTable(['|a|b|c|', '|:--|:--:|--:|', '|1|2', '', '| x | y | z |']);
    expect(table.aligns).toEqual(['left', 'center', 'right']);
    expect(buildTableMarkdown(table)).toBe(['| a | b | c |', '| ---------- | :--------: | ---------: |', '| 1 | 2 |  |', '| x | y | z |'].join('\n'));
  });

  it('finds tables with captions, but not inside code or front matter or without a separator', () => {
    const lines = [
      '---',
      '| a | b |',
      '|---|---|',
      '---',
      '<!-- table: Costs -->',
      '| a | b |',
      '| -- | -- |',
      '',
      '```',
      '| c | d |',
      '|---|---|',
      '```',
      '| e | f |',
      '| g | h |',
    ];
    expect(findTables(lines)).toEqual([{ first: 5, last: 6, caption: 'Costs' }]);
  });

  it('changes columns and rows without losing the header or the last body row', () => {
    const table = parseTable(['| a | b |', '| :--: | --: |', '| 1 | 2 |']);
    expect(buildTableMarkdown(withColumns(table, 3))).toBe('| a | b |  |\n| :--------: | ---------: | ---------- |\n| 1 | 2 |  |');
    expect(buildTableMarkdown(withColumns(table, 0))).toBe('| a |\n| :--------: |\n| 1 |');
    expect(withBodyRows(table, -1)).toBe(table);
    expect(withBodyRows(withBodyRows(table, 1), -1).body).toEqual(table.body);
  });
});
