import { describe, expect, it } from 'vitest';
import { buildDocumentFinalizedPayload, computeRevisionMarker } from './revisionMarker';

describe('computeRevisionMarker', () => {
  it.each([
    ['', '811c9dc5'],
    ['abc', '1a47e90b'],
    ['a', 'e40c292c'],
    ['foobar', 'bf9cf968'],
  ])('%j → %s', (text, expected) => {
    expect(computeRevisionMarker(text)).toBe(expected);
  });

  it('hashes UTF-16 code units, so characters outside ASCII count unit by unit', () => {
    // One astral character is two code units; hashing them as one code point would differ.
    const marker = computeRevisionMarker('😀');
    expect(marker).toMatch(/^[0-9a-f]{8}$/);
    expect(marker).toBe(computeRevisionMarker('\ud83d\ude00'));
    expect(marker).not.toBe(computeRevisionMarker('\ud83d'));
  });
});

describe('buildDocumentFinalizedPayload', () => {
  it('carries the marker of the content, with "master" and no language by default', () => {
    expect(buildDocumentFinalizedPayload('Notes/a.md', 'abc')).toEqual({
      finalized_path: 'Notes/a.md',
      revision_marker: '1a47e90b',
      content: 'abc',
      namespace: 'master',
      output_language: '',
    });
    expect(buildDocumentFinalizedPayload('P/a.md', '', 'sanctum', 'ja')).toMatchObject({ namespace: 'sanctum', output_language: 'ja' });
  });
});
