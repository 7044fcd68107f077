// The diagram card's SVG, cleaned before it reaches the page. Flowchart labels are HTML inside
// `foreignObject`, so that element and its plain HTML stay; scripts, event handlers and
// anything that would reach outside the note (links, images, style sheets fetched from an
// address) go. A diagram of a private note must not send a single request off the device.

import createDOMPurify, { type DOMPurify } from 'dompurify';

// Elements that fetch, navigate or take input. Their text (a link's label) is kept.
const forbidden_tags = [
  'a',
  'img',
  'image',
  'iframe',
  'frame',
  'object',
  'embed',
  'link',
  'meta',
  'base',
  'form',
  'input',
  'button',
  'textarea',
  'select',
  'audio',
  'video',
  'source',
  'track',
  'script',
];

// A reference within the diagram itself ("#arrowhead") is fine; any other is a request.
const reference_attributes = ['href', 'xlink:href', 'src', 'srcset', 'action', 'formaction', 'poster', 'background'];
const outside_url = /url\(\s*(['"]?)\s*(?!#)[^)]*\)/gi;
const css_import = /@import[^;]*;?/gi;

function outsideOnly(css: string): string {
  return css.replace(css_import, '').replace(outside_url, 'none');
}

let purifier: DOMPurify | null = null;

// A private instance: the diagram library hooks into the shared one, and our hooks stay ours.
function diagramPurifier(): DOMPurify {
  if (purifier) return purifier;
  const instance = createDOMPurify(window);
  instance.addHook('uponSanitizeElement', (node, data) => {
    if (data.tagName === 'style' && node.textContent) node.textContent = outsideOnly(node.textContent);
  });
  instance.addHook('afterSanitizeAttributes', (node) => {
    if (!(node instanceof Element)) return;
    for (const name of reference_attributes) {
      const value = node.getAttribute(name);
      if (value !== null && !value.trim().startsWith('#')) node.removeAttribute(name);
    }
    const style = node.getAttribute('style');
    if (style !== null) node.setAttribute('style', outsideOnly(style));
  });
  purifier = instance;
  return instance;
}

export function sanitizeDiagramSvg(svg: string): string {
  return diagramPurifier().sanitize(svg, {
    USE_PROFILES: { svg: true, svgFilters: true, html: true },
    ADD_TAGS: ['foreignObject'],
    ADD_ATTR: ['dominant-baseline'],
    HTML_INTEGRATION_POINTS: { foreignobject: true },
    FORBID_TAGS: forbidden_tags,
  });
}
