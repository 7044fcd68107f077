import { describe, expect, it } from 'vitest';
import { crystalDetailOf, empty_detail, loadCrystalDetail, sourceMessageKey } from './crystalDetail';

describe('the detail of a crystal note', () => {
  it.each([
    [
      'lineage as a mapping',
      '---\nlineage:\n  source: Night_Watch_Distill · run 4\n  parent_ids: [crys-a, 7, crys-b]\nparent_ids: [ignored]\nauthor: Ada\nstatus: crystallized\ndomain: [ai, 3, sea]\n---\n\n  The prose.  \n\n',
      {
        lineageSource: 'Night_Watch_Distill · run 4',
        parentIds: ['crys-a', 'crys-b'],
        author: 'Ada',
        prose: 'The prose.',
        status: 'crystallized',
        domain: ['ai', 'sea'],
      },
    ],
    [
      'the top-level keys when lineage holds none',
      '---\nlineage_source: Human_Direct_Input\nparent_ids:\n  - p1\n---\nbody',
      { ...empty_detail, lineageSource: 'Human_Direct_Input', parentIds: ['p1'], prose: 'body' },
    ],
    ['the old parents key', '---\nparents: [p2]\nauthor: 4\n---\n', { ...empty_detail, parentIds: ['p2'] }],
    ['no front matter', 'Only prose.', { ...empty_detail, prose: 'Only prose.' }],
    ['a front matter that is not YAML', '---\n: [\n---\nstill shown', { ...empty_detail, prose: 'still shown' }],
  ])('%s', (_name, text, expected) => {
    expect(crystalDetailOf(text)).toEqual(expected);
  });

  it('is empty for a note that cannot be read', async () => {
    expect(await loadCrystalDetail('/v/gone.md', () => Promise.reject(new Error('no such file')))).toEqual(empty_detail);
  });
});

describe('the source line', () => {
  it.each([
    ['Human_Direct_Input', 'shell.source_human'],
    ['Night_Watch_Distill · 2026-01-02', 'shell.source_night_watch'],
    ['Foundry_Agent', 'shell.source_agent'],
    ['Web_Clipping · example.org', 'shell.source_blackhole'],
    ['VaultWatcher_Extract', 'shell.source_extract'],
    ['Human_Direct_Input_v2', 'shell.source_unknown'],
    ['', 'shell.source_unknown'],
  ])('%j → %s', (source, key) => {
    expect(sourceMessageKey(source)).toBe(key);
  });
});
