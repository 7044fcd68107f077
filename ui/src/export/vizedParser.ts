// The Markdown chain every export shares: CommonMark with the GitHub extensions and YAML front
// matter as a node of its own, so the print page, the DOCX writer and the export checks all see
// the same tree for the same text. Math and note links are lifted out before parsing and come
// back as nodes of their own (noteMarkup), so the TeX reaches the typesetter as it was written.

import type { Root } from 'mdast';
import remarkFrontmatter from 'remark-frontmatter';
import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import { unified } from 'unified';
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

export { walkTree };
