// A note's Markdown as the print page's HTML, math typeset and diagrams placed. Apart from the
// parser (vizedParser.ts): the editor and the assistant parse notes from the first screen on,
// and only an export needs the HTML parser and the typesetter behind this chain.

import rehypeRaw from 'rehype-raw';
import rehypeStringify from 'rehype-stringify';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';
import { type ExportDiagrams, placeDiagrams } from './exportDiagrams';
import { typesetMathForHtml } from './mathRender';
import { parseMarkdown } from './vizedParser';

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
