import { describe, expect, it } from 'vitest';
import { completionEdit, completionItems, completionQuery, filterCompletions } from './wikilinkExtensions';

describe('wikilink completion', () => {
  it.each([
    ['see [[Pl', 'Pl'],
    ['see [[', ''],
    ['[[a]] and [[b', 'b'],
    ['[[done]] text', null],
    ['no link', null],
  ])('line %j queries %j', (line, query) => {
    expect(completionQuery(line)).toBe(query);
  });

  const items = completionItems(['/v/Plan.md', '/v/Projects/Plan B.md', '/v/Archive/explain.md', '/v/assets/plan.png', '/v/zeta.md'], '/v');

  it('names Markdown notes without their extension and marks media as embeddable', () => {
    expect(items.map((i) => [i.insertName, i.path, i.embeddable])).toEqual([
      ['Plan', 'Plan.md', false],
      ['Plan B', 'Projects/Plan B.md', false],
      ['explain', 'Archive/explain.md', false],
      ['plan.png', 'assets/plan.png', true],
      ['zeta', 'zeta.md', false],
    ]);
  });

  it.each([
    ['', ['explain.md', 'Plan B.md', 'Plan.md', 'plan.png', 'zeta.md']],
    ['pla', ['Plan B.md', 'Plan.md', 'plan.png', 'explain.md']],
    ['projects', ['Plan B.md']],
    ['nothing', []],
  ])('query %j', (query, names) => {
    const compare = (a: string, b: string) => a.localeCompare(b, 'en');
    expect(filterCompletions(items, query, compare).map((i) => i.name)).toEqual(names);
  });

  it.each([
    ['x ![[pl', 'plan.png', 'x ![[plan.png]]'],
    ['x [[pl', 'plan.png', 'x ![[plan.png]]'],
    ['x [[Pl', 'Plan.md', 'x [[Plan]]'],
  ])('accepting in %j with %s gives %j', (line, name, expected) => {
    const item = items.find((i) => i.name === name)!;
    const edit = completionEdit(line, item);
    expect(line.slice(0, edit.from) + edit.insert).toBe(expected);
  });
});
