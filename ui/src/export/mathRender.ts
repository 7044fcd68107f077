// Math on the print page: typeset with KaTeX as the editor does, as HTML only (the MathML copy
// KaTeX adds by default carries the TeX source, which would land in the PDF's text layer). The
// page has no base URL and loads nothing, so KaTeX's stylesheet travels with its fonts inlined.

import katex from 'katex';
import katexCss from 'katex/dist/katex.min.css?raw';
import type { Root } from 'mdast';
import type { InlineMathNode, MathNode } from './noteMarkup';
import { walkTree } from './treeWalk';

const escapeHtml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** KaTeX's HTML for one formula; a formula KaTeX cannot take at all shows its source, as in the editor. */
export function typesetMath(source: string, display: boolean): string {
  try {
    return katex.renderToString(source, { displayMode: display, throwOnError: false, output: 'html' });
  } catch {
    return escapeHtml(display ? `$$${source}$$` : `$${source}$`);
  }
}

/** Gives every math node of the tree the element it becomes on the page. */
export function typesetMathForHtml(tree: Root): boolean {
  let found = false;
  walkTree(tree, (node) => {
    if (node.type !== 'inlineMath' && node.type !== 'math') return;
    found = true;
    const math = node as unknown as InlineMathNode | MathNode;
    const block = math.type === 'math';
    const display = block || (math as InlineMathNode).display;
    math.data = {
      hName: block ? 'div' : 'span',
      hProperties: { className: block ? ['vized-math', 'vized-math-display'] : ['vized-math'] },
      hChildren: [{ type: 'raw', value: typesetMath(math.value, display) }],
    };
  });
  return found;
}

const fonts = import.meta.glob<string>('../../node_modules/katex/dist/fonts/*.woff2', { query: '?inline', import: 'default', eager: true });

// "KaTeX_Main-BoldItalic" → family KaTeX_Main, weight 700, italic.
function fontFace(file: string, dataUri: string): string {
  const name = file.slice(file.lastIndexOf('/') + 1, -'.woff2'.length);
  const [family = name, style = 'Regular'] = name.split('-');
  const weight = style.includes('Bold') ? 700 : 400;
  const italic = style.includes('Italic') ? 'italic' : 'normal';
  return `@font-face{font-display:block;font-family:${family};font-style:${italic};font-weight:${weight};src:url(${dataUri}) format("woff2")}`;
}

let math_css: string | null = null;

/** KaTeX's stylesheet with its fonts as data URIs, for a page that holds math. */
export function mathPageCss(): string {
  if (math_css === null) {
    const faces = Object.entries(fonts).map(([file, uri]) => fontFace(file, uri));
    const rules = katexCss.replace(/@font-face\{[^}]*\}/g, '');
    math_css = [
      ...faces,
      rules,
      '.vized-math-display { margin: 1em 0; break-inside: avoid; page-break-inside: avoid; }',
      '.vized-math-display .katex-display { margin: 0; }',
    ].join('\n');
  }
  return math_css;
}
