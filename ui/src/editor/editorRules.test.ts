import { describe, expect, it } from 'vitest';
import { newNoteText, tabRenameTarget } from './documentActions';
import { chooseEditorView } from './Editor';
import { readReplay, replayDelay, replayStartDelay } from './replay';

describe('the view of the active tab', () => {
  it.each([
    [null, 'empty'],
    ['/v/page.HTML?x=1', 'artifact'],
    ['__minutes_recording__', 'recording'],
    ['/v/photo.PNG', 'media'],
    ['/v/talk.mp4', 'media'],
    ['__audio_engine__', 'audio'],
    ['__knowledge_topology__', 'topology'],
    ['facet:v1:preview:fac_asset_123e4567-e89b-42d3-a456-426614174000', 'facet'],
    ['facet:v1:asset:fac_asset_123e4567-e89b-42d3-a456-426614174000', 'facet'],
    ['facet:v1:preview:not-an-asset', 'document'],
    ['/v/note.md', 'document'],
    ['/v/data.csv', 'document'],
  ])('%j shows %s', (tab, kind) => {
    expect(chooseEditorView(tab)).toBe(kind);
  });

  it.each([
    ['/v/Minutes/Quick note 20261214-091502.md', 'record'],
    ['/v/Minutes/Talk.MD', 'record'],
    ['/v/Minutes/page.html', 'artifact'],
    ['/v/Minutes/take.wav', 'media'],
    ['__minutes_recording__', 'recording'],
  ])('%j marked as a Minutes record shows %s', (tab, kind) => {
    expect(chooseEditorView(tab, true)).toBe(kind);
  });
});

describe('tab rename', () => {
  it.each([
    ['/v/a/Plan.md', 'Goals.md', '/v/a/Goals.md'],
    ['/v/a/Plan.md', '  Goals.md  ', '/v/a/Goals.md'],
    ['/v/a/Plan.md', 'Goals', '/v/a/Goals.md'],
    ['/v/a/Plan.md', 'goals.txt', '/v/a/goals.txt'],
    ['/v/a/Plan.md', 'Plan', null],
    ['/v/a/Plan.md', 'Plan.md', null],
    ['/v/a/Plan.md', '   ', null],
    ['/v/a/Plan.md', '../Plan.md', null],
    ['/v/a/Plan.md', 'x/y.md', null],
    ['/v/a/Plan.md', '..', null],
  ])('%j typed %j renames to %j', (path, typed, target) => {
    expect(tabRenameTarget(path, typed)).toBe(target);
  });
});

describe('notes created from a link', () => {
  it('hold front matter, a blank line and the title', () => {
    expect(newNoteText('Plan B', new Date('2026-12-15T23:30:00Z'))).toBe('---\ntype: note\ncreated: 2026-12-15\n---\n\n# Plan B\n');
  });
});

describe('replay', () => {
  it.each([
    ['{"path":"/v/a.md","content":"x","mode":"new"}', '/v/a.md', { path: '/v/a.md', content: 'x', mode: 'new' }],
    ['{"path":"/v/a.md","content":"x"}', '/v/a.md', { path: '/v/a.md', content: 'x', mode: 'append' }],
    ['{"path":"/v/b.md","content":"x"}', '/v/a.md', null],
    ['plain text', '/v/a.md', null],
    [null, '/v/a.md', null],
  ])('queue %j for %s', (queue, path, replay) => {
    expect(readReplay(queue, path)).toEqual(replay);
  });

  it.each([
    [101, 30],
    [100, 50],
    [51, 50],
    [50, 80],
  ])('%i lines are paced %i ms apart', (lines, ms) => {
    expect(replayDelay(lines)).toBe(ms);
  });

  it('starts later for a new note', () => {
    expect([replayStartDelay('new'), replayStartDelay('append')]).toEqual([300, 100]);
  });
});
