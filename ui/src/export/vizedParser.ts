// The Markdown chain every export shares: CommonMark with the GitHub extensions and YAML front
// matter as a node of its own, so the print page, the DOCX writer and the export checks all see
// the same tree for the same text.

import type { Root } from 'mdast';
import rehypeRaw from 'rehype-raw';
import rehypeStringify from 'rehype-stringify';
import remarkFrontmatter from 'remark-frontmatter';
import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';

export const vizedParser = unified().use(remarkParse).use(remarkGfm).use(remarkFrontmatter, ['yaml']);

export function parseMarkdown(text: string): Root {
  return vizedParser.runSync(vizedParser.parse(text)) as Root;
}

// Raw HTML is parsed into the tree and serialised again rather than passed through as text;
// front matter produces no output.
const html_chain = unified()
  .use(remarkParse)
  .use(remarkGfm)
  .use(remarkFrontmatter, ['yaml'])
  .use(remarkRehype, { allowDangerousHtml: true })
  .use(rehypeRaw)
  .use(rehypeStringify);

export function markdownToHtml(text: string): string {
  return String(html_chain.processSync(text));
}

interface TreeNode {
  type: string;
  children?: TreeNode[];
}

/** Calls `visit` for every node of the tree, depth first. */
export function walkTree(node: TreeNode, visit: (node: TreeNode) => void): void {
  visit(node);
  for (const child of node.children ?? []) walkTree(child, visit);
}
