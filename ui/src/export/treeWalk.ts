// A depth-first walk over a syntax tree, shared by the parser, the typesetter and the checks.

export interface TreeNode {
  type: string;
  children?: TreeNode[];
}

/** Calls `visit` for every node of the tree, depth first. */
export function walkTree(node: TreeNode, visit: (node: TreeNode) => void): void {
  visit(node);
  for (const child of node.children ?? []) walkTree(child, visit);
}
