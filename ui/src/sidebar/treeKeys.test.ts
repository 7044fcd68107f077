import { describe, expect, it } from 'vitest';
import type { TreeNode } from '../shell';
import { tabStopPath, treeKeyMove, visibleRows } from './treeKeys';

const file = (path: string): TreeNode => ({ name: path.split('/').pop()!, path, isDir: false });
const folder = (path: string, isExpanded: boolean, children: TreeNode[] = []): TreeNode => ({
  name: path.split('/').pop()!,
  path,
  isDir: true,
  isExpanded,
  children,
});

// /v/A is open with a file and an open sub-folder; /v/Closed holds a loaded child it hides;
// /v/Empty is open with nothing in it.
const tree: TreeNode[] = [
  folder('/v/A', true, [file('/v/A/one.md'), folder('/v/A/Sub', true, [file('/v/A/Sub/deep.md')])]),
  folder('/v/Closed', false, [file('/v/Closed/hidden.md')]),
  folder('/v/Empty', true),
  file('/v/z.md'),
];
const rows = visibleRows(tree);

describe('visibleRows', () => {
  it('lists open folders’ children in screen order with their level and parent', () => {
    expect(rows.map((row) => [row.node.path, row.level, row.parent])).toEqual([
      ['/v/A', 1, null],
      ['/v/A/one.md', 2, '/v/A'],
      ['/v/A/Sub', 2, '/v/A'],
      ['/v/A/Sub/deep.md', 3, '/v/A/Sub'],
      ['/v/Closed', 1, null],
      ['/v/Empty', 1, null],
      ['/v/z.md', 1, null],
    ]);
  });
});

describe('treeKeyMove', () => {
  it.each([
    ['ArrowDown', '/v/A/Sub/deep.md', { kind: 'focus', path: '/v/Closed' }],
    ['ArrowDown', '/v/z.md', null],
    ['ArrowUp', '/v/Closed', { kind: 'focus', path: '/v/A/Sub/deep.md' }],
    ['ArrowUp', '/v/A', null],
    ['Home', '/v/Empty', { kind: 'focus', path: '/v/A' }],
    ['Home', '/v/A', null],
    ['End', '/v/A/one.md', { kind: 'focus', path: '/v/z.md' }],
    ['End', '/v/z.md', null],
    ['ArrowRight', '/v/Closed', { kind: 'open', path: '/v/Closed' }],
    ['ArrowRight', '/v/A', { kind: 'focus', path: '/v/A/one.md' }],
    ['ArrowRight', '/v/Empty', null],
    ['ArrowRight', '/v/A/one.md', null],
    ['ArrowLeft', '/v/A/Sub', { kind: 'close', path: '/v/A/Sub' }],
    ['ArrowLeft', '/v/A/Sub/deep.md', { kind: 'focus', path: '/v/A/Sub' }],
    ['ArrowLeft', '/v/Closed', null],
    ['ArrowLeft', '/v/z.md', null],
    ['Enter', '/v/A/one.md', { kind: 'activate', path: '/v/A/one.md' }],
    ['Enter', '/v/Closed', { kind: 'activate', path: '/v/Closed' }],
    ['a', '/v/A', null],
  ])('%s on %s', (key, current, expected) => {
    expect(treeKeyMove(key, rows, current)).toEqual(expected);
  });

  it('ignores a row that is no longer visible', () => {
    expect(treeKeyMove('ArrowDown', rows, '/v/Closed/hidden.md')).toBeNull();
  });
});

describe('tabStopPath', () => {
  it.each([
    ['the last focused row', '/v/A/one.md', '/v/z.md', '/v/A/one.md'],
    ['the active file when the focused row is hidden', '/v/Closed/hidden.md', '/v/z.md', '/v/z.md'],
    ['the first row when neither is visible', null, '/v/Closed/hidden.md', '/v/A'],
  ])('is %s', (_label, focused, active, expected) => {
    expect(tabStopPath(rows, focused, active)).toBe(expected);
  });

  it('is nothing for an empty tree', () => {
    expect(tabStopPath([], null, null)).toBeNull();
  });
});
