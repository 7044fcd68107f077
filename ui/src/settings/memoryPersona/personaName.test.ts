import { describe, expect, it } from 'vitest';
import { isValidPersonaName, validatePersonaName } from './personaName';

describe('validatePersonaName', () => {
  it.each([
    ['the default persona', 'The Architect'],
    ['CJK letters', '建筑师'],
    ['a dot inside', 'v1.2 Analyst'],
    ['exactly 120 code points, astral ones counted once', '😀'.repeat(120)],
    ['a device name inside a longer word', 'CONSOLE'],
    ['a C1 control, left to the core', 'a\u0085b'],
    ['".md" not at the end', 'notes.md draft'],
  ])('accepts %s', (_name, value) => {
    expect(validatePersonaName(value)).toBe(value);
  });

  it.each([
    ['a non-text value', 42],
    ['the empty text', ''],
    ['surrounding white space', ' The Architect'],
    ['a name not in NFC', 'Cafe\u0301'],
    ['121 code points', 'a'.repeat(121)],
    ['"."', '.'],
    ['".."', '..'],
    ['a trailing dot', 'Architect.'],
    ['a climb out of the folder', '../../etc/passwd'],
    ['a slash', 'a/b'],
    ['a backslash', 'a\\b'],
    ['a NUL', 'a\u0000b'],
    ['a DEL', 'a\u007fb'],
    ['a colon', 'a:b'],
    ['a reserved device name', 'nul'],
    ['a reserved device name with an extension', 'Com1.txt'],
    ['LPT9', 'LPT9'],
    ['the ".md" extension in any case', 'Notes.MD'],
  ])('refuses %s', (_name, value) => {
    expect(() => validatePersonaName(value)).toThrow(new TypeError('Invalid Persona name.'));
    expect(isValidPersonaName(value)).toBe(false);
  });
});
