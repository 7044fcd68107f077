import { describe, expect, it } from 'vitest';
import {
  citedParagraphs,
  crystalFileName,
  crystallizedStamp,
  freeCrystalName,
  markAllParagraphs,
  markCitedParagraphs,
  noteSourceType,
  reanchorToVault,
} from './crystalRules';

const note = ['---', 'title: T', '---', '', 'first ^p9', '- item', '', '3. third', 'last'].join('\n');

describe('paragraph marks', () => {
  it('numbers every paragraph outside the front matter, list items on their own marker line', () => {
    expect(markAllParagraphs(note)).toEqual({
      text: ['---', 'title: T', '---', '', 'first ^p1', '- item', '^p2', '', '3. third', '^p3', 'last ^p4'].join('\n'),
      count: 4,
    });
  });

  it.each([
    ['the cited paragraphs only', new Set([2, 4]), ['---', 'title: T', '---', '', 'first', '- item', '^p2', '', '3. third', 'last ^p4']],
    ['none when nothing is cited', new Set<number>(), ['---', 'title: T', '---', '', 'first', '- item', '', '3. third', 'last']],
  ])('re-marking keeps %s and drops earlier markers', (_name, cited, lines) => {
    const marked = markAllParagraphs(note).text;
    expect(markCitedParagraphs(marked, cited)).toBe(lines.join('\n'));
  });

  it('a note of front matter and blank lines numbers nothing', () => {
    expect(markAllParagraphs('---\na: 1\n---\n\n  \n').count).toBe(0);
  });

  it('a later "---" line is an ordinary paragraph', () => {
    expect(markAllParagraphs('---\na: 1\n---\nx\n---').text).toBe('---\na: 1\n---\nx ^p1\n--- ^p2');
  });

  it('reads the cited numbers of a crystal', () => {
    expect([...citedParagraphs('See ^p2 and ^p5, again ^p2.')].sort()).toEqual([2, 5]);
  });
});

describe('names and paths', () => {
  const now = new Date('2026-03-04T05:06:07.890Z');

  it.each([
    ['plain', 'Harbour plan', 'Crystal_20260304050607_Harbour plan.md'],
    ['a .md in any case', 'Notes.MD', 'Crystal_20260304050607_Notes.md'],
    ['forbidden characters', 'a:b*c?d"e<f>g|h/i\\j', 'Crystal_20260304050607_a_b_c_d_e_f_g_h_i_j.md'],
    ['cut to 50 characters', `${'x'.repeat(30)}:${'y'.repeat(29)}`, `Crystal_20260304050607_${'x'.repeat(30)}_${'y'.repeat(19)}.md`],
  ])('crystal file name: %s', (_name, basename, expected) => expect(crystalFileName(basename, now)).toBe(expected));

  it.each([
    ['a free name stays', [], 'C.md'],
    ['a taken name gets _2', ['C.md'], 'C_2.md'],
    ['then _3', ['C.md', 'C_2.md'], 'C_3.md'],
  ])('free crystal name: %s', (_name, taken, expected) => expect(freeCrystalName('C.md', (n) => taken.includes(n))).toBe(expected));

  it('stamps the UTC date and the crystal path without ".md"', () => {
    expect(crystallizedStamp('QUORVANTIS/crystals/Crystal_1_a.md', now)).toBe(
      '\n\n---\n> ⬡ Crystallized on 2026-03-04 into [[QUORVANTIS/crystals/Crystal_1_a]]',
    );
  });

  it.each([
    ['a path under the vault', '/home/u/Vault/a.md', '/home/u/Vault/a.md'],
    ['the vault folder named elsewhere', '/Users/x/Vault/notes/a.md', '/home/u/Vault/notes/a.md'],
    ['backslashes and blanks', ' C:\\x\\Vault\\a.md ', '/home/u/Vault/a.md'],
    ['another absolute path', '/other/place/a.md', null],
    ['a relative path', 'notes/a.md', '/home/u/Vault/notes/a.md'],
  ])('reanchorToVault: %s', (_name, path, expected) => expect(reanchorToVault('/home/u/Vault/', path)).toBe(expected));

  it.each([
    ['declared', 'x', 'meeting', 'meeting'],
    ['voice', 'Voice memo', undefined, 'voice'],
    ['screenshot', '截图 1', undefined, 'screenshot'],
    ['auto', 'quorvant_42', undefined, 'auto'],
    ['manual', 'Plan', '', 'manual'],
  ])('note source type: %s', (_name, basename, declared, expected) => expect(noteSourceType(basename, declared)).toBe(expected));
});
