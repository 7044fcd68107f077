import { describe, expect, it } from 'vitest';
import { sessionToSave } from './editorSessionRules';

const asset = 'fac_asset_0f8fad5b-d9cb-469f-a165-70867728950e';

describe('sessionToSave', () => {
  it.each([
    ['documents with the active one', ['/v/a.md', '/v/b.md'], '/v/b.md', ['/v/a.md', '/v/b.md'], '/v/b.md'],
    ['engine and preview tabs are dropped', ['__audio_engine__', '/v/a.md', `facet:v1:preview:${asset}`], '/v/a.md', ['/v/a.md'], '/v/a.md'],
    [
      'a pinned media tab is kept',
      [`facet:v1:asset:${asset}`, '__knowledge_topology__'],
      `facet:v1:asset:${asset}`,
      [`facet:v1:asset:${asset}`],
      `facet:v1:asset:${asset}`,
    ],
    ['an unsaved active tab gives the first saved one', ['/v/a.md', '__audio_engine__'], '__audio_engine__', ['/v/a.md'], '/v/a.md'],
    ['the meeting recorder is not saved', ['__minutes_recording__'], '__minutes_recording__', [], null],
    ['no tabs', [], null, [], null],
  ])('%s', (_name, tabs, active, expectedTabs, expectedActive) => {
    expect(sessionToSave(tabs, active)).toEqual({ openTabs: expectedTabs, activeFile: expectedActive });
  });
});
