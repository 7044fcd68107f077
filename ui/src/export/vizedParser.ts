// The Markdown chain every export shares: CommonMark with the GitHub extensions and YAML front
// matter as a node of its own, so the print page, the DOCX writer and the export checks all see
// the same tree for the same text. Math and note links are lifted out before parsing and come
// back as nodes of their own (noteMarkup), so the TeX reaches the typesetter as it was written.

import type { Root } from 'mdast';
import rehypeRaw from 'rehype-raw';
import rehypeStringify from 'rehype-stringify';
import remarkFrontmatter from 'remark-frontmatter';
import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';

import { type ExportDiagrams, placeDiagrams } from './exportDiagrams';
import { typesetMathForHtml } from './mathRender';
import { protectNoteMarkup, restoreNoteMarkup } from './noteMarkup';
import { walkTree } from './treeWalk';

export const vizedParser = unified().use(remarkParse).use(remarkGfm).use(remarkFrontmatter, ['yaml']);

const parsePlain = (text: string) => vizedParser.runSync(vizedParser.parse(text)) as Root;

const zone_types = new Set(['code', 'inlineCode', 'html', 'yaml']);

// Where the parser reads code, raw HTML or front matter: there "$" and "[[" are the note's text.
function markupFreeZones(text: string): Array<{ from: number; to: number }> {
  const zones: Array<{ from: number; to: number }> = [];
  walkTree(parsePlain(text), (node) => {
    const position = (node as { position?: { start: { offset?: number }; end: { offset?: number } } }).position;
    if (zone_types.has(node.type) && position?.start.offset !== undefined && position.end.offset !== undefined) {
      zones.push({ from: position.start.offset, to: position.end.offset });
    }
  });
  return zones;
}

export function parseMarkdown(text: string): Root {
  const lifted = protectNoteMarkup(text, markupFreeZones);
  return restoreNoteMarkup(parsePlain(lifted.text), lifted.markup);
}

// Raw HTML is parsed into the tree and serialised again rather than passed through as text;
// front matter produces no output.
const html_chain = unified().use(remarkRehype, { allowDangerousHtml: true }).use(rehypeRaw).use(rehypeStringify);

export interface MarkdownToHtmlOptions {
  /** Diagrams drawn beforehand, by source; a diagram not in the map prints as its code. */
  diagrams?: ExportDiagrams;
}

export function markdownToHtml(text: string, options: MarkdownToHtmlOptions = {}): string {
  const tree = parseMarkdown(text);
  typesetMathForHtml(tree);
  if (options.diagrams) placeDiagrams(tree, options.diagrams);
  return html_chain.stringify(html_chain.runSync(tree as never) as never);
}

export { walkTree };
