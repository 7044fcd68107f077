import { describe, expect, it } from 'vitest';
import { readWindowMode } from './windowMode';

describe('readWindowMode', () => {
  it.each([
    ['no parameters', '', { kind: 'main' }],
    ['an unknown mode', '?mode=settings', { kind: 'main' }],
    ['mode is case-sensitive', '?mode=Editor', { kind: 'main' }],
    ['an editor with its file decoded', `?mode=editor&file=${encodeURIComponent('/v/a b+c#1.md')}`, { kind: 'editor', file: '/v/a b+c#1.md' }],
    ['an editor with a non-Latin file', `mode=editor&file=${encodeURIComponent('/v/笔记.md')}`, { kind: 'editor', file: '/v/笔记.md' }],
    ['an editor without a file', '?mode=editor', { kind: 'editor', file: null }],
    ['an editor with an empty file', '?mode=editor&file=', { kind: 'editor', file: null }],
    ['the audio engine', '?mode=audio', { kind: 'audio' }],
    ['a deck', `?mode=prism&deck=${encodeURIComponent('/v/QUORVANTIS_Prism/d.json')}`, { kind: 'prism', deck: '/v/QUORVANTIS_Prism/d.json' }],
    ['presentations without a deck', '?mode=prism', { kind: 'prism', deck: null }],
  ])('%s', (_name, search, expected) => {
    expect(readWindowMode(search)).toEqual(expected);
  });
});
