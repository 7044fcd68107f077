import { describe, expect, it } from 'vitest';
import { createProject, type ProjectRecord } from './projectLedger';
import { projectsOfMember } from './projectRules';

const project = (id: string, files: string[]): ProjectRecord =>
  createProject({ id, title: id.toUpperCase(), now: 't0', members: files.map((path) => ({ path })) });

describe('which projects hold a member', () => {
  const projects = [project('proj-a', ['a/b.png', './x.png']), project('proj-b', ['a//b.png']), project('proj-c', [])];

  it.each([
    ['a file two ledgers list, however written', 'a/b.png', [], ['proj-a', 'proj-b']],
    ['the same file written otherwise', './a//b.png', [], ['proj-a', 'proj-b']],
    ['a file one ledger lists as ./x.png', 'x.png', [], ['proj-a']],
    ['a note stamped with a project', 'n.md', ['proj-c'], ['proj-c']],
    ['a note stamped with a project that also lists it', 'x.png', ['proj-b'], ['proj-a', 'proj-b']],
    ['a file no project holds', 'z.png', [], []],
  ])('%s', (_label, path, stamps, ids) => {
    expect(projectsOfMember(path, projects, stamps).map((ref) => ref.id)).toEqual(ids);
  });

  it('answers from the list as it is now once the store replaces it', () => {
    expect(projectsOfMember('x.png', projects, []).map((ref) => ref.id)).toEqual(['proj-a']);
    const replaced = [project('proj-a', ['a/b.png']), projects[1]!, project('proj-c', ['x.png'])];
    expect(projectsOfMember('x.png', replaced, []).map((ref) => ref.id)).toEqual(['proj-c']);
    expect(projectsOfMember('x.png', projects, []).map((ref) => ref.id)).toEqual(['proj-a']);
  });
});
