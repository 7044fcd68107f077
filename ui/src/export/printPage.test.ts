import { describe, expect, it } from 'vitest';
import { blockRemoteSources, markFirstParagraph, renderPdfHtml, stripExternalCssResources, TEMPLATE_MARGINS } from './printPage';
import { TEMPLATE_CSS_MAP } from './templateStyles';

const page = (markdown: string, extra: Partial<Parameters<typeof renderPdfHtml>[0]> = {}) =>
  renderPdfHtml({ templateId: 'sovereign', markdown, offlineOnly: true, ...extra });

/** The print page up to the inline paginator, which is large and not ours. */
const ownPart = (html: string) => html.slice(0, html.indexOf('</article>') + '</article>'.length);

describe('offline print page', () => {
  it.each([
    ['a block', '<div>x</div>'],
    ['inline', 'text <span>x</span>'],
    ['a comment', '<!-- x -->'],
  ])('refuses raw HTML as %s', (_label, markdown) => {
    expect(() => page(markdown)).toThrow('[Vized] Raw HTML is not allowed in offline export.');
  });

  it('keeps raw HTML, parsed and serialised again, when not offline', () => {
    expect(ownPart(page('a <b>bold</b>', { offlineOnly: false }))).toContain('<b>bold</b>');
  });

  it('blocks remote image sources but keeps inline ones', () => {
    const html = ownPart(page('![a](https://example.com/a.png) ![b](data:image/png;base64,AA==)'));
    expect(html).not.toContain('example.com');
    expect(html).toContain('data-remote-resource-blocked');
    expect(html).toContain('src="data:image/png;base64,AA=="');
  });

  it.each([
    [`<img src="https://x/a.png">`, `<img data-remote-resource-blocked>`],
    [`<img SRC='HTTP://x/a.png' alt="a">`, `<img data-remote-resource-blocked alt="a">`],
    [`<img srcset="https://x/a.png 2x">`, `<img data-remote-resource-blocked>`],
    [`<img src="a.png">`, `<img src="a.png">`],
  ])('blockRemoteSources(%s)', (input, output) => {
    expect(blockRemoteSources(input)).toBe(output);
  });

  it('marks only the first paragraph, even when it opens with bold text', () => {
    expect(markFirstParagraph('<h1>t</h1>\n<p><strong>B</strong>old</p>\n<p>x</p>')).toBe(
      '<h1>t</h1>\n<p data-drop-cap="true"><strong>B</strong>old</p>\n<p>x</p>',
    );
    expect(markFirstParagraph('<pre>x</pre>')).toBe('<pre>x</pre>');
  });

  it('names the unknown template and the known ones', () => {
    expect(() => page('x', { templateId: 'nope' })).toThrow(
      '[Vized] Unknown template: "nope". Available: sovereign, academica, executive, legal, manuscript, technical, editorial, cn-business',
    );
  });

  it('falls back to A4 for an unknown paper, and escapes the title and CSS strings', () => {
    const html = ownPart(page('x', { paperSize: 'letter', title: 'A "<b>" & \\ \nB', lang: 'zh-CN' }));
    expect(html).toContain('size: 210mm 297mm;');
    expect(html).toContain('<title>A &quot;&lt;b&gt;&quot; &amp; \\ \nB</title>');
    expect(html).toContain('--doc-title: "A \\"<b>\\" & \\\\ \\A B"');
    expect(html).toContain('<html lang="zh-CN">');
    expect(ownPart(page('x', { paperSize: 'us-letter' }))).toContain('size: 8.5in 11in;');
  });

  it('leaves no remote resource in any offline template and keeps their margins in step', () => {
    for (const templateId of Object.keys(TEMPLATE_CSS_MAP)) {
      const html = ownPart(page('# T\n\ntext', { templateId }));
      expect(html, templateId).not.toMatch(/https?:/i);
      expect(html, templateId).toContain(`class="vized-template-${templateId}"`);
      const m = TEMPLATE_MARGINS[templateId]!;
      expect(html, templateId).toContain(`padding: ${m.top}mm ${m.right}mm ${m.bottom}mm ${m.left}mm`);
    }
  });

  it('carries the paginator and the start hook inline, with no script that loads from elsewhere', () => {
    const html = page('x');
    expect(html).toContain('__quorvantis_start_paged');
    expect(html).toContain('PagedConfig = { auto: false }');
    expect(html).not.toMatch(/<script[^>]*\ssrc=/i);
    // The paginator comes after the configuration that stops it from starting by itself.
    expect(html.indexOf('PagedConfig = { auto: false }')).toBeLessThan(html.lastIndexOf('window.PagedConfig'));
  });
});

describe('stripExternalCssResources', () => {
  it.each([
    ['@import url("https://f.example/a.css");\nbody{}', '\nbody{}'],
    ["@import url('http://f.example/a.css') screen;body{}", 'body{}'],
    ['@import url(https://f.example/a.css);body{}', 'body{}'],
    ['@import "https://f.example/a.css";body{}', 'body{}'],
    ["@IMPORT 'HTTPS://f.example/a.css';body{}", 'body{}'],
    ['@import "local.css";', '@import "local.css";'],
    ['a{background:url("https://x/a.png") no-repeat}', 'a{background:none no-repeat}'],
    ['a{background:url(data:image/png;base64,AA==)}', 'a{background:url(data:image/png;base64,AA==)}'],
  ])('%j', (input, output) => {
    expect(stripExternalCssResources(input)).toBe(output);
  });
});

describe('math, note links and diagrams on the print page', () => {
  const article = (html: string) => html.slice(html.indexOf('<article'), html.indexOf('</article>'));

  it('typesets inline and display math with KaTeX, keeping TeX commands such as \\,', () => {
    const html = article(page('Energy $E = mc^2$.\n\n$$\n\\int_0^1 x\\,dx\n$$\n'));
    expect(html).toContain('<span class="vized-math"><span class="katex">');
    expect(html).toContain('<div class="vized-math vized-math-display"><span class="katex-display">');
    expect(html).toContain('∫');
    // "\," is a thin space, not a comma.
    expect(html).toContain('class="mspace"');
    expect(html).not.toMatch(/[$,]|\\int/);
    // HTML only: the MathML copy would carry the TeX source into the PDF's text.
    expect(html).not.toContain('<math');
  });

  it('carries the typesetter stylesheet and its fonts only on a page with math', () => {
    const fonts = /@font-face\{[^}]*font-family:KaTeX_Main;[^}]*src:url\(data:font\/woff2;base64,/;
    expect(page('$x$')).toMatch(fonts);
    expect(page('$x$')).not.toMatch(/url\(fonts\//);
    expect(page('no math here')).not.toContain('KaTeX_Main');
  });

  it('prints a note link as its display text', () => {
    const html = article(page('See [[Other note]] and [[Target|Shown]].'));
    expect(html).toContain('See Other note and Shown.');
    expect(html).not.toContain('[[');
  });

  const diagram = 'graph TD\n  A-->B';
  const drawn = { svg: '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><text>A</text></svg>', width: 40, height: 20, png: null };

  it('puts a drawn diagram in place of its code and leaves an undrawn one as code', () => {
    const markdown = `\`\`\`mermaid\n${diagram}\n\`\`\`\n\n\`\`\`mermaid\ngraph LR\n  C-->D\n\`\`\``;
    const html = article(page(markdown, { diagrams: new Map([[diagram, drawn]]) }));
    expect(html).toContain('<figure class="vized-diagram"><svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><text>A</text></svg></figure>');
    expect(html).not.toContain('A--&gt;B');
    expect(html).toContain('<code class="language-mermaid">graph LR');
  });
});
