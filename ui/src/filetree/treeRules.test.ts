import { describe, expect, it } from 'vitest';
import type { TreeNode } from '../shell';
import { hashVaultPath, readExpansionSnapshot } from './expansionState';
import { buildTagIndex, fuzzyMatch, searchManifest, manifestEntryFor } from './manifest';
import { tagsOfText } from './noteTags';
import { compareNamesNaturally, compareScanOrder, isDisplayableFile, isHiddenEntry, sortForDisplay } from './treeRules';

const byCode = (a: string, b: string) => a.localeCompare(b, 'en');

describe('hidden and displayable names', () => {
  it.each([
    ['node_modules', true, true],
    ['.obsidian', true, true],
    ['.hidden.md', false, true],
    ['.gitignore', false, true],
    ['Thumbs.db', false, true],
    ['node_modules', false, false],
    ['Notes', true, false],
  ])('%s (folder %s) hidden → %s', (name, isDir, hidden) => {
    expect(isHiddenEntry(name, isDir)).toBe(hidden);
  });

  it.each([
    ['report.docx.part', false],
    ['~$draft.docx', false],
    ['desktop.ini', false],
    ['Icon\r', false],
    ['a.SWP', false],
    ['movie.crdownload', false],
    ['Makefile', true],
    ['.tmp', false],
    ['notes.md', true],
    ['lockfile', true],
  ])('%j displayable → %s', (name, shown) => {
    expect(isDisplayableFile(name)).toBe(shown);
  });
});

const dir = (name: string, extra: Partial<TreeNode> = {}): TreeNode => ({ name, path: `/v/${name}`, isDir: true, children: [], ...extra });
const file = (name: string, extra: Partial<TreeNode> = {}): TreeNode => ({ name, path: `/v/${name}`, isDir: false, ...extra });

describe('scan order against display order', () => {
  const nodes = [file('b.md'), dir('Archive'), dir('QUORVANTIS'), dir('02_Intelligence'), file('a.md')];

  it('scan order puts folders first, then the folder priority, then the name', () => {
    expect([...nodes].sort(compareScanOrder(byCode)).map((n) => n.name)).toEqual(['02_Intelligence', 'QUORVANTIS', 'Archive', 'a.md', 'b.md']);
  });

  it.each([
    ['name-asc', ['02_Intelligence', 'Archive', 'QUORVANTIS', 'a.md', 'b.md']],
    ['name-desc', ['QUORVANTIS', 'Archive', '02_Intelligence', 'b.md', 'a.md']],
  ] as const)('%s orders by collation only, folders first', (mode, expected) => {
    expect(sortForDisplay(nodes, mode, byCode).map((n) => n.name)).toEqual(expected);
  });

  it('time modes treat an absent time as 0 and sort every loaded level', () => {
    const tree = [
      file('old.md', { modifiedAt: 10 }),
      file('unknown.md'),
      dir('F', { children: [file('x', { modifiedAt: 1 }), file('y', { modifiedAt: 2 })], isExpanded: true }),
      file('new.md', { modifiedAt: 30 }),
    ];
    const sorted = sortForDisplay(tree, 'modified-new', byCode);
    expect(sorted.map((n) => n.name)).toEqual(['F', 'new.md', 'old.md', 'unknown.md']);
    expect(sorted[0]!.children!.map((n) => n.name)).toEqual(['y', 'x']);
  });
});

describe('hashVaultPath', () => {
  it.each([
    ['abc', '375fut'],
    ['', '45h'],
  ])('%j → %s', (path, expected) => {
    expect(hashVaultPath(path)).toBe(expected);
  });

  it('hashes the path as given, so a trailing slash is another vault key', () => {
    expect(hashVaultPath('/v')).not.toBe(hashVaultPath('/v/'));
    expect(hashVaultPath('/Users/someone/a rather long vault path/Notes')).toMatch(/^[0-9a-z]+$/);
  });
});

describe('readExpansionSnapshot', () => {
  it.each([
    ['a legacy array with a repeat and an empty string', ['/v/A', '', '/v/A'], ['/v/A']],
    ['an object, sorted, non-strings dropped', { expandedPaths: ['/v/B', 3, '/v/A'] }, ['/v/A', '/v/B']],
    ['an object without the list', { paths: [] }, null],
    ['a string', '/v/A', null],
    ['null', null, null],
  ])('%s', (_name, raw, expected) => {
    expect(readExpansionSnapshot(raw)).toEqual(expected);
  });
});

describe('tagsOfText', () => {
  it.each([
    ['a block list with quotes and case', '---\ntags:\n  - "Work"\n  - \'Plan\'\ntitle: x\n---\nbody', ['work', 'plan']],
    ['an inline list', '---\ntags: [A, "b c", ]\n---\n', ['a', 'b c']],
    ['inline tags in the body, CJK and hyphen', 'Intro #Idea and #日本-語\n#second', ['idea', '日本-語', 'second']],
    ['a hash inside a word or a heading is no tag', 'a#b\n# Heading\n## Sub', []],
    ['an inline tag inside the front matter is not an inline tag', '---\nnote: see #hidden\n---\n#shown', ['shown']],
    ['merged and distinct, front matter first', '---\ntags: [x]\n---\n#y #x', ['x', 'y']],
  ])('%s', (_name, text, expected) => {
    expect(tagsOfText(text)).toEqual(expected);
  });
});

describe('buildTagIndex', () => {
  it('counts tags of files, sorts by count then code units and assigns tiers', () => {
    const entry = (name: string, tags: string[]) => ({ ...manifestEntryFor('/v', `/v/${name}`, false), tags });
    const manifest = [
      ...Array.from({ length: 10 }, (_, idx) => entry(`a${idx}.md`, ['#Big'])),
      ...Array.from({ length: 5 }, (_, idx) => entry(`b${idx}.md`, ['half'])),
      ...Array.from({ length: 2 }, (_, idx) => entry(`c${idx}.md`, ['fifth', 'B-two'])),
      entry('d.md', ['tiny', '  ']),
      { ...manifestEntryFor('/v', '/v/dir', true), tags: ['folder'] },
    ];
    expect(buildTagIndex(manifest)).toEqual([
      { tag: 'big', count: 10, tier: 1 },
      { tag: 'half', count: 5, tier: 1 },
      { tag: 'b-two', count: 2, tier: 2 },
      { tag: 'fifth', count: 2, tier: 2 },
      { tag: 'tiny', count: 1, tier: 3 },
    ]);
  });
});

describe('fuzzyMatch', () => {
  it.each([
    ['consecutive run from the start', 'ab', 'ab', 0 + 5 + 1 + 1 + (2 * 1 + 1 + 1) - 0.2],
    ['a word start after "/"', 'n', 'a/n', 5 + 1 + 1 - 0.3],
    ['case differs: no same-case point', 'A', 'a', 5 + 1 - 0.1],
    ['not a subsequence', 'ba', 'ab', -1],
    ['empty query scores below zero', '', 'abc', -0.3],
  ])('%s', (_name, query, target, expected) => {
    expect(fuzzyMatch(query, target)).toBeCloseTo(expected, 10);
  });
});

describe('searchManifest', () => {
  const manifest = ['/v/Trip.md', '/v/trip.zip', '/v/Notes/trip plan.txt', '/v/Makefile', '/v/Other.md'].map((path) => manifestEntryFor('/v', path, false));

  it('skips files outside the search extensions, keeps extension-less files, ranks by score', () => {
    // Same case outweighs the shorter name.
    expect(searchManifest(manifest, 'trip').map((e) => e.nameWithExt)).toEqual(['trip plan.txt', 'Trip.md']);
    expect(searchManifest(manifest, 'trip', 20, false).map((e) => e.nameWithExt)).toContain('trip.zip');
    expect(searchManifest(manifest, 'make').map((e) => e.nameWithExt)).toEqual(['Makefile']);
  });

  it.each([[''], ['   ']])('answers nothing for %j', (query) => {
    expect(searchManifest(manifest, query)).toEqual([]);
  });
});

describe('names sort as people count', () => {
  it.each([
    ['en', ['Untitled 10.md', 'Untitled 2.md', 'Untitled.md', 'Untitled 3.md'], ['Untitled.md', 'Untitled 2.md', 'Untitled 3.md', 'Untitled 10.md']],
    ['ja', ['議事録 10.md', '議事録.md', '議事録 2.md'], ['議事録.md', '議事録 2.md', '議事録 10.md']],
    ['en', ['Chapter 9', 'chapter 10', 'Chapter 1'], ['Chapter 1', 'Chapter 9', 'chapter 10']],
    ['en', ['plan.txt', 'plan.md', 'Plan 2.md'], ['plan.md', 'plan.txt', 'Plan 2.md']],
  ])('in %s %j sorts as %j', (locale, names, expected) => {
    expect([...names].sort((a, b) => compareNamesNaturally(a, b, locale))).toEqual(expected);
  });

  it('orders the tree by the shown names under "name-asc" and reverses them under "name-desc"', () => {
    const files = ['Untitled 10.md', 'Untitled.md', 'Untitled 2.md'].map((name): TreeNode => ({ name, path: `/v/${name}`, isDir: false }));
    const order = (mode: 'name-asc' | 'name-desc') => sortForDisplay(files, mode, (a, b) => compareNamesNaturally(a, b, 'en')).map((node) => node.name);
    expect(order('name-asc')).toEqual(['Untitled.md', 'Untitled 2.md', 'Untitled 10.md']);
    expect(order('name-desc')).toEqual(['Untitled 10.md', 'Untitled 2.md', 'Untitled.md']);
  });
});
