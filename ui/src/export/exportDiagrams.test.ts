import { describe, expect, it } from 'vitest';
import { diagramSources, placeDiagrams, withExportDirective } from './exportDiagrams';
import { markdownToHtml } from './markdownHtml';
import { parseMarkdown } from './vizedParser';

describe('diagrams of an exported note', () => {
  it('finds each diagram block once, whatever the case of its language', () => {
    const tree = parseMarkdown('```mermaid\ngraph TD\n```\n\n```Mermaid\ngraph LR\n```\n\n```mermaid\ngraph TD\n```\n\n```js\nx\n```');
    expect(diagramSources(tree)).toEqual(['graph TD', 'graph LR']);
  });

  it('replaces drawn diagrams inside lists and quotes too', () => {
    const tree = parseMarkdown('> ```mermaid\n> graph TD\n> ```\n');
    placeDiagrams(tree, new Map([['graph TD', { svg: '<svg width="1" height="1"></svg>', width: 1, height: 1, png: null }]]));
    expect(JSON.stringify(tree)).not.toContain('"lang":"mermaid"');
  });

  // The directive fixes the export's own settings for one diagram, whatever the page set last.
  it.each([
    ['a plain diagram', 'graph TD\n  A-->B', /^%%\{init: \{.*"htmlLabels":false.*\}\}%%\ngraph TD\n {2}A-->B$/s],
    ['after the diagram’s front matter', '---\ntitle: Flow\n---\ngraph TD', /^---\ntitle: Flow\n---\n%%\{init: .*\}%%\ngraph TD$/s],
    ['front matter that ends the text', '---\ntitle: Flow\n---', /^---\ntitle: Flow\n---\n%%\{init: .*\}%%\n$/s],
  ])('sets the export settings on %s', (_label, source, expected) => {
    expect(withExportDirective(source)).toMatch(expected);
    expect(withExportDirective(source)).toContain('"theme":"default"');
  });

  it('leaves a diagram without a drawing as its code on the page', () => {
    expect(markdownToHtml('```mermaid\ngraph TD\n```')).toContain('<code class="language-mermaid">graph TD');
  });
});
