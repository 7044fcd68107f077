import { describe, expect, it } from 'vitest';
import { wikilinkDisplayText } from './noteMarkup';
import { type TreeNode } from './treeWalk';
import { parseMarkdown } from './vizedParser';

// The tree in one line: blocks and phrasing by kind, math as "$…$" / "$$…$$", text quoted.
function shape(node: TreeNode): string {
  const n = node as TreeNode & { value?: string; display?: boolean; lang?: string };
  const inner = () => (node.children ?? []).map(shape).join(' ');
  switch (n.type) {
    case 'root':
      return inner();
    case 'text':
      return JSON.stringify(n.value);
    case 'inlineMath':
      return n.display ? `$$${n.value}$$` : `$${n.value}$`;
    case 'math':
      return `[$$${n.value}$$]`;
    case 'inlineCode':
      return `\`${n.value}\``;
    case 'code':
      return `[code ${JSON.stringify(n.value)}]`;
    default:
      return `${n.type}(${inner()})`;
  }
}

describe('math and note links in the parsed note', () => {
  it.each([
    ['inline math keeps its TeX', 'So $E = mc^2$ holds', 'paragraph("So " $E = mc^2$ " holds")'],
    ['a backslash command inside math is not an escape', 'Width $a\\,b$ here', 'paragraph("Width " $a\\,b$ " here")'],
    ['emphasis markers inside math stay math', '$a*b*c$', 'paragraph($a*b*c$)'],
    ['display math on its own lines', '$$\n\\int_0^1 x\\,dx\n$$', '[$$\\int_0^1 x\\,dx$$]'],
    ['display math on one line', '$$ a^2 + b^2 $$', '[$$ a^2 + b^2 $$]'],
    ['display math inside a paragraph stands on its own', 'Before\n$$\nx\n$$\nAfter', 'paragraph("Before") [$$x$$] paragraph("After")'],
    ['the editor reads "$5 and $6" as math', 'costs $5 and $6', 'paragraph("costs " $5 and $ "6")'],
    ['an escaped dollar opens nothing', 'costs \\$5 and \\$6', 'paragraph("costs $5 and $6")'],
    ['blank content is no math', 'a $ $ b', 'paragraph("a $ $ b")'],
    ['"$$" pairs inside a line are skipped', 'a $$ b', 'paragraph("a $$ b")'],
    ['an unclosed display block stays text', '$$\nx', 'paragraph("$$\\nx")'],
    ['inline code keeps its dollars', 'run `echo $HOME$` now', 'paragraph("run " `echo $HOME$` " now")'],
    ['fenced code keeps its dollars', '```sh\necho $a $b\n$$\n```', '[code "echo $a $b\\n$$"]'],
    ['a link prints its target', 'See [[Other note]].', 'paragraph("See Other note.")'],
    ['a link prints its display text', 'See [[Target|Shown]].', 'paragraph("See Shown.")'],
    [
      'a link inside a table cell keeps its cell',
      '| a | b |\n| - | - |\n| [[T|S]] | $x|y$ |',
      'table(tableRow(tableCell("a") tableCell("b")) tableRow(tableCell("S") tableCell($x|y$)))',
    ],
    ['an embed is left for the image resolver', '![[photo.png]]', 'paragraph("![[photo.png]]")'],
    ['a link in inline code stays as written', '`[[x]]`', 'paragraph(`[[x]]`)'],
    ['math and links in one line', '[[A|a]] $x$ [[B]]', 'paragraph("a " $x$ " B")'],
    ['front matter keeps its dollars', '---\nprice: $5 and $6\n---\nbody', 'yaml() paragraph("body")'],
  ])('%s', (_label, markdown, expected) => {
    expect(shape(parseMarkdown(markdown) as unknown as TreeNode)).toBe(expected);
  });

  it('math in an image alt text reads as its source', () => {
    const image = (parseMarkdown('![area $r^2$](a.png)').children[0] as { children: Array<{ alt: string }> }).children[0]!;
    expect(image.alt).toBe('area r^2');
  });
});

describe('a note link as printed', () => {
  it.each([
    ['Other note', 'Other note'],
    ['Target|Shown', 'Shown'],
    ['Target| ', 'Target'],
    ['Plan#Goals', 'Plan > Goals'],
    ['Plan#^b1', 'Plan'],
    ['#Goals', 'Goals'],
    ['Plan#Goals|the goals', 'the goals'],
  ])('[[%s]] prints %j', (inner, shown) => {
    expect(wikilinkDisplayText(inner)).toBe(shown);
  });
});
