// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { sanitizeDiagramSvg } from './diagramSanitize';

const svg = (inner: string) => `<svg xmlns="http://www.w3.org/2000/svg" id="d">${inner}</svg>`;
const label = (html: string) =>
  `<g class="node"><foreignObject width="80" height="24"><div xmlns="http://www.w3.org/1999/xhtml" style="display: table-cell;"><span class="nodeLabel">${html}</span></div></foreignObject></g>`;

function parse(markup: string): Element {
  const host = document.createElement('div');
  host.innerHTML = sanitizeDiagramSvg(markup);
  return host;
}

describe('diagram sanitising', () => {
  it('keeps the HTML labels inside foreignObject, with their styles', () => {
    const out = parse(svg(`<style>#d .node { fill: #eee; }</style>${label('<p>Ready?</p>')}<g class="edgeLabel">${label('yes')}</g>`));
    const labels = [...out.querySelectorAll('span.nodeLabel')];
    expect(labels.map((n) => n.textContent)).toEqual(['Ready?', 'yes']);
    expect(labels.map((n) => n.parentElement?.parentElement?.localName)).toEqual(['foreignObject', 'foreignObject']);
    expect(labels[0]?.parentElement?.getAttribute('style')).toBe('display: table-cell;');
    expect(out.querySelector('style')?.textContent).toContain('fill: #eee');
  });

  it.each([
    ['an event handler', '<img src="x" onerror="window.__hit=1">', 'img, [onerror]'],
    ['a click handler', '<b onclick="window.__hit=1">go</b>', '[onclick]'],
    ['a script', '<script>window.__hit=1</script>', 'script'],
    ['a link out', '<a href="https://example.com/x">go</a>', 'a, [href]'],
    ['a script link', '<a href="javascript:window.__hit=1">go</a>', 'a, [href]'],
  ])('drops %s in a label and keeps the rest of it', (_label, html, gone) => {
    const out = parse(svg(label(`Start ${html}`)));
    expect(out.querySelector(gone)).toBeNull();
    expect(out.querySelector('span.nodeLabel')?.textContent).toMatch(/^Start /);
  });

  it('keeps references inside the diagram and drops requests off the device', () => {
    const out = parse(
      svg(
        '<style>@import url("https://fonts.example/x.css"); .a { background: url(https://t.example/p.png); marker: url(#arrow); }</style>' +
          '<linearGradient id="g" href="#base"/><linearGradient id="h" href="https://e.example/s.svg#a"/><path style="fill: url(https://t.example/q.png)" marker-end="url(#arrow)"/>',
      ),
    );
    const css = out.querySelector('style')?.textContent ?? '';
    expect(css).not.toMatch(/example/);
    expect(css).toContain('url(#arrow)');
    expect([...out.querySelectorAll('linearGradient')].map((n) => n.getAttribute('href'))).toEqual(['#base', null]);
    expect(out.querySelector('path')?.getAttribute('style')).not.toMatch(/example/);
    expect(out.querySelector('path')?.getAttribute('marker-end')).toBe('url(#arrow)');
  });
});
