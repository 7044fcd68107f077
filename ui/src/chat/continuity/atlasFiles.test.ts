import { describe, expect, it } from 'vitest';
import { stringify } from 'yaml';
import { recordListItemText } from './atlasFiles';
import { canonicalValue } from './canonical';

// A list item of a record is laid out line by line, each text written by the YAML writer alone:
// the lines must be the very bytes the writer gives the whole (key-sorted) record, or a base index
// built item by item would differ from one built at once.

const whole = (item: Record<string, unknown>) =>
  stringify(canonicalValue({ record: { messages: [item] } }), { lineWidth: 0, minContentWidth: 0 }).slice('record:\n  messages:\n'.length);

const texts = [
  // plain words, names, paths and numbers in words
  'harbour',
  'ticket_abc',
  'docs/area-1/plan-2.md',
  'build-3',
  'ｶﾀｶﾅ',
  'は１２３です',
  '1-0',
  '12-3',
  '1_000',
  '1/2',
  'a..b',
  'tRue',
  'yes',
  'NaN',
  // what the core schema reads as another value
  'true',
  'False',
  'NULL',
  'null',
  '~',
  '',
  '123',
  '007',
  '0',
  '1.5',
  '1.',
  '1e5',
  '1e-5',
  '123e4567',
  '0o17',
  '0o8',
  '0x1F',
  '0x1g',
  '.5',
  '-4',
  '+3',
  '.inf',
  '.NaN',
  // indicators, quotes, spaces and separators
  'a: b',
  'a:b',
  'x:',
  '#x',
  'x #',
  'x#',
  '- x',
  '-',
  '--',
  '---',
  '[x',
  '{c}',
  '"q"',
  "it's",
  ' x',
  'x ',
  'a\tb',
  '@at',
  '`tick`',
  '%pct',
  '?q',
  '? x',
  '!bang',
  '&amp',
  '*star',
  '|x',
  '>x',
  // line breaks, controls, lone surrogates
  'multi\nline',
  'trailing\n',
  '\u2028',
  '\u0085',
  '\u0007',
  '\ud800',
  'é',
  '\u{1F600}',
];

describe('list items written line by line', () => {
  it.each(texts)('%j as an entry and a value', (text) => {
    const item = { content_sha256: text, exact_identifiers: [text, 'plain'], normalized_terms: [], ordinal: 7, role: 'user' };
    expect(recordListItemText('messages', item)).toBe(whole(item));
  });

  it.each([
    ['a nested record', { a_list: [{ inner: 1 }] }],
    ['a fraction', { size: 1.5 }],
    ['minus zero', { size: -0 }],
    ['a key the writer quotes', { 'two words': 'x', null: 'y' }],
    ['a boolean and a null', { flag: true, none: null }],
    ['no key at all', {}],
  ])('%s goes to the writer whole', (_label, item) => {
    expect(recordListItemText('messages', item)).toBe(whole(item));
  });

  it('a hash of digits and one "e" is a number the writer quotes', () => {
    const hash = `${'1'.repeat(30)}e${'2'.repeat(33)}`;
    expect(recordListItemText('messages', { content_sha256: hash })).toBe(`    - content_sha256: "${hash}"\n`);
  });
});
