import { describe, expect, it } from 'vitest';
import { isEngineTab, resolveWorkspaceSurface } from './workspaceSurface';

const v4 = 'fac_asset_3F2B8C1E-9a4d-4e6f-8b2a-1c3d5e7f9a0b';
const v1 = 'fac_asset_3f2b8c1e-9a4d-1e6f-8b2a-1c3d5e7f9a0b';

describe('resolveWorkspaceSurface', () => {
  it.each([
    ['a media preview (UUID letters in either case)', `facet:v1:preview:${v4}`, { kind: 'facet_preview', assetId: v4 }],
    ['a pinned media tab', `facet:v1:asset:${v4}`, { kind: 'facet_asset', assetId: v4 }],
    ['the audio engine', '__audio_engine__', { kind: 'engine', engine: 'audio' }],
    ['the knowledge topology', '__knowledge_topology__', { kind: 'engine', engine: 'topology' }],
    ['the meeting recorder', '__minutes_recording__', { kind: 'engine', engine: 'minutes_recording' }],
    ['a note', '/v/Notes/a.md', { kind: 'document', path: '/v/Notes/a.md' }],
  ])('%s', (_name, id, expected) => {
    expect(resolveWorkspaceSurface(id)).toEqual(expected);
  });

  it.each([
    ['a version-1 UUID', `facet:v1:preview:${v1}`],
    ['one more colon-separated part', `facet:v1:preview:${v4}:extra`],
    ['another kind word', `facet:v1:thumbnail:${v4}`],
    ['another version', `facet:v2:preview:${v4}`],
    ['no asset prefix', 'facet:v1:preview:3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b'],
  ])('an id that only looks like media is a document path: %s', (_name, id) => {
    expect(resolveWorkspaceSurface(id)).toEqual({ kind: 'document', path: id });
  });
});

describe('isEngineTab', () => {
  it.each([
    ['__audio_engine__', true],
    ['__knowledge_topology__', true],
    [`facet:v1:preview:${v4}`, true],
    [`facet:v1:asset:${v4}`, true],
    ['__minutes_recording__', false],
    ['/v/a.md', false],
    [`facet:v1:preview:${v1}`, false],
  ])('%s → %s', (id, expected) => {
    expect(isEngineTab(id)).toBe(expected);
  });
});
