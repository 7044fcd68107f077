import { describe, expect, it } from 'vitest';
import { readMinutesFrontMatter } from '../audio';
import { frontMatterRecordForRewrite, parseYamlBlock } from '../shell';

const laughs = [
  'a: &a ["lol","lol","lol","lol","lol","lol","lol","lol","lol"]',
  'b: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a]',
  'c: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b]',
  'd: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c]',
  'e: &e [*d,*d,*d,*d,*d,*d,*d,*d,*d]',
  'f: &f [*e,*e,*e,*e,*e,*e,*e,*e,*e]',
].join('\n');

const hostile: ReadonlyArray<readonly [string, string]> = [
  ['a list holding itself', 'a: &a [*a]'],
  ['a map holding itself', 'a: &a {b: *a}'],
  ['a deeper loop', 'a: &a\n  b:\n    - c: *a'],
  ['aliases that expand a billion times', laughs],
];

describe('YAML blocks from the vault', () => {
  it.each(hostile)('refuses %s with an error instead of a value that never ends', (_name, block) => {
    expect(() => parseYamlBlock(block)).toThrow();
    expect(() => frontMatterRecordForRewrite(block)).toThrow();
    expect(readMinutesFrontMatter(`---\n${block}\n---\nbody\n`)).toEqual({});
  });

  it('keeps a block whose aliases only repeat a value', () => {
    expect(parseYamlBlock('base: &b {x: 1}\none: *b\ntwo: *b')).toEqual({ base: { x: 1 }, one: { x: 1 }, two: { x: 1 } });
    expect(frontMatterRecordForRewrite('title: Plan\ntags: [a, b]')).toEqual({ title: 'Plan', tags: ['a', 'b'] });
  });
});
