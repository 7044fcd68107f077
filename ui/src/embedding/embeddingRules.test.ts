import { describe, expect, it } from 'vitest';
import { EmbedRejectError } from './EmbeddingService';
import {
  FALLBACK_CAPS,
  FALLBACK_WHITELIST,
  capsOfAnswer,
  inferMediaTypeAndMime,
  isEmbeddablePath,
  isRefusal,
  progressPercent,
  whitelistOfAnswer,
} from './embeddingRules';

describe('the whitelist answer', () => {
  it.each([
    { name: 'extensions_v2 first', body: { extensions_v2: ['MD', 'pdf'], extensions: ['txt'] }, expected: ['md', 'pdf'] },
    { name: 'extensions when extensions_v2 is empty', body: { extensions_v2: [], extensions: ['md'] }, expected: ['md'] },
    { name: 'the built-in list when both are missing', body: {}, expected: FALLBACK_WHITELIST },
    { name: 'the built-in list for a list of non-strings', body: { extensions: [1, null] }, expected: FALLBACK_WHITELIST },
    { name: 'the built-in list for an answer that is not an object', body: ['md'], expected: FALLBACK_WHITELIST },
  ])('$name', ({ body, expected }) => {
    expect(whitelistOfAnswer(body)).toEqual(expected);
  });
});

describe('cap sets', () => {
  it.each([
    {
      name: 'taken as sent, with keys the client does not use',
      given: { image_max_bytes: 5, extra: 'x' },
      expected: { ...FALLBACK_CAPS, image_max_bytes: 5, extra: 'x' },
    },
    { name: 'a limit that is not a positive number keeps its built-in value', given: { image_max_bytes: 0, pdf_max_pages: '9' }, expected: FALLBACK_CAPS },
    { name: 'a missing set is the built-in one', given: undefined, expected: FALLBACK_CAPS },
  ])('$name', ({ given, expected }) => {
    expect(capsOfAnswer(given, FALLBACK_CAPS)).toEqual(expected);
  });
});

describe('paths and media', () => {
  it.each([
    ['/v/notes/a.md', true],
    ['/v/QUORVANTIS/history/chat.md', false],
    ['C:\\v\\.quorvantis\\isotopes\\t.md', false],
    ['/v/QUORVANTIS/crystals/c.md', true],
  ])('%s embeddable: %s', (path, expected) => {
    expect(isEmbeddablePath(path)).toBe(expected);
  });

  it.each([
    ['/v/IMG.JPG', 'image', 'image/jpeg'],
    ['/v/a.mov', 'video', 'video/quicktime'],
    ['/v/a.m4a', 'audio', 'audio/mp4'],
    ['/v/a.pdf', 'pdf', 'application/pdf'],
    ['/v/a.csv', 'text', null],
    ['/v/no-extension', 'text', null],
  ])('%s is %s (%s)', (path, media_type, mime_type) => {
    expect(inferMediaTypeAndMime(path)).toEqual({ media_type, mime_type });
  });
});

describe('refusals', () => {
  const reject = (status: number, reason: string | null = null) =>
    new EmbedRejectError('embed_text', status, 'x', { reject_reason: reason, code: null, sub_module: null });
  it.each([
    ['400', reject(400), true],
    ['413', reject(413), true],
    ['422 content_invalid', reject(422, 'content_invalid'), true],
    ['401', reject(401), false],
    ['429', reject(429), false],
    ['500', reject(500), false],
    ['a network failure', new TypeError('fetch failed'), false],
  ])('%s is a refusal: %s', (_name, error, expected) => {
    expect(isRefusal(error)).toBe(expected);
  });
});

describe('the progress percentage', () => {
  it.each([
    [0, 0, 0],
    [0, 3, 0],
    [1, 3, 33],
    [999, 1000, 99],
    [9999, 10000, 99],
    [3, 3, 100],
    [4, 3, 100],
  ])('%i of %i is %i %', (current, total, expected) => {
    expect(progressPercent(current, total)).toBe(expected);
  });
});
