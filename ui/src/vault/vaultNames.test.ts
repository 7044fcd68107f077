import { describe, expect, it } from 'vitest';
import { renamedFileName } from './vaultNames';

describe('a renamed file keeps its extension unless the user typed one', () => {
  it.each([
    ['a new stem typed over the whole name', 'Alpha.md', 'Omega', false, 'Omega.md'],
    ['surrounding blanks', 'Alpha.md', '  Omega  ', false, 'Omega.md'],
    ['another extension typed', 'Alpha.md', 'omega.txt', false, 'omega.txt'],
    ['the same extension in other case', 'Alpha.md', 'Omega.MD', false, 'Omega.MD'],
    ['two extensions typed', 'notes.md', 'backup.tar.gz', false, 'backup.tar.gz'],
    ['a dot inside a version number', 'Alpha.md', 'Plan v1.2', false, 'Plan v1.2.md'],
    ['a dot before a word with a blank', 'Alpha.md', 'Mr. Smith', false, 'Mr. Smith.md'],
    ['a trailing dot', 'Alpha.md', 'Omega.', false, 'Omega.md'],
    ['a file without extension', 'Makefile', 'Rules', false, 'Rules'],
    ['a dot file', '.env', 'settings', false, 'settings'],
    ['a folder', 'Archive.2024', 'Old', true, 'Old'],
    ['an empty answer', 'Alpha.md', '   ', false, ''],
  ])('%s: %j typed as %j gives %j', (_case, oldName, typed, isDir, expected) => {
    expect(renamedFileName(oldName, typed, isDir)).toBe(expected);
  });
});
