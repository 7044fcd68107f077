// Keyboard movement in the file tree: which row a key leads to, computed from the tree as it is
// displayed, so the rules can be checked without a page.

import type { TreeNode } from '../shell';

export interface VisibleRow {
  readonly node: TreeNode;
  readonly level: number;
  readonly parent: string | null;
}

// What a key does to the tree; the view turns it into focus moves and the same folder and file
// actions a click runs.
export type TreeKeyMove =
  | { readonly kind: 'focus'; readonly path: string }
  | { readonly kind: 'open'; readonly path: string }
  | { readonly kind: 'close'; readonly path: string }
  | { readonly kind: 'activate'; readonly path: string };

const isOpen = (node: TreeNode) => node.isDir && Boolean(node.isExpanded);

// Rows in screen order: a folder's children count only while it is open.
export function visibleRows(nodes: readonly TreeNode[], level = 1, parent: string | null = null): VisibleRow[] {
  const rows: VisibleRow[] = [];
  for (const node of nodes) {
    rows.push({ node, level, parent });
    if (isOpen(node) && node.children) rows.push(...visibleRows(node.children, level + 1, node.path));
  }
  return rows;
}

// The row that holds the tree's one tab stop: the last focused row while it is visible, else the
// active file, else the first row.
export function tabStopPath(rows: readonly VisibleRow[], focused: string | null, active: string | null): string | null {
  for (const wanted of [focused, active]) {
    if (wanted !== null && rows.some((row) => row.node.path === wanted)) return wanted;
  }
  return rows[0]?.node.path ?? null;
}

export function treeKeyMove(key: string, rows: readonly VisibleRow[], current: string): TreeKeyMove | null {
  const index = rows.findIndex((row) => row.node.path === current);
  const row = rows[index];
  if (row === undefined) return null;
  const focus = (target: VisibleRow | undefined): TreeKeyMove | null => (target ? { kind: 'focus', path: target.node.path } : null);
  switch (key) {
    case 'ArrowDown':
      return focus(rows[index + 1]);
    case 'ArrowUp':
      return focus(rows[index - 1]);
    case 'Home':
      return index === 0 ? null : focus(rows[0]);
    case 'End':
      return index === rows.length - 1 ? null : focus(rows[rows.length - 1]);
    case 'ArrowRight':
      if (!row.node.isDir) return null;
      if (!isOpen(row.node)) return { kind: 'open', path: current };
      // An open folder's first child is the next row when it has one.
      return rows[index + 1]?.parent === current ? focus(rows[index + 1]) : null;
    case 'ArrowLeft':
      if (isOpen(row.node)) return { kind: 'close', path: current };
      return row.parent === null ? null : { kind: 'focus', path: row.parent };
    case 'Enter':
      return { kind: 'activate', path: current };
    default:
      return null;
  }
}
