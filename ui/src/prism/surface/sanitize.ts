// Slide HTML (generated, from sidecars, or deck bodies from a synced vault) lands in the main web
// view beside the command bridge, so it passes an allow-list sanitiser rather than pattern
// removal: no scripts, handlers, script URLs, frames other than the configured video player,
// forms, base or meta, and no style that loads from outside.

import DOMPurify from 'dompurify';
import { videoServiceConfig } from './video';

const forbidden_tags = [
  'script',
  'object',
  'embed',
  'base',
  'meta',
  'form',
  'link',
  'frame',
  'frameset',
  'applet',
  'animate',
  'animateMotion',
  'animateTransform',
  'set',
  'foreignObject',
];
const forbidden_attrs = ['srcdoc', 'formaction', 'action', 'xlink:href', 'ping'];
const url_attrs = ['href', 'src', 'poster', 'background', 'xlink:href', 'action', 'formaction', 'data'];

function isSafeUrl(name: string, value: string): boolean {
  // eslint-disable-next-line no-control-regex
  const compact = value.replace(/[\u0000-\u0020\u007f]+/g, '').toLowerCase();
  if (/^(javascript|vbscript):/.test(compact)) return false;
  if (compact.startsWith('data:')) return name === 'src' && /^data:image\/(png|jpe?g|gif|webp|avif|bmp);/.test(compact);
  return true;
}

function isAllowedFrame(src: string): boolean {
  try {
    const url = new URL(src);
    return url.protocol === 'https:' && url.hostname === videoServiceConfig().embedHost && url.pathname.startsWith('/embed/');
  } catch {
    return false;
  }
}

function isAllowedCssUrl(target: string): boolean {
  const value = target.trim().toLowerCase();
  if (value.startsWith('blob:') || /^data:image\/(png|jpe?g|gif|webp)/.test(value)) return true;
  try {
    // Video posters come from the configured thumbnail host; every other remote load is a beacon.
    const url = new URL(target.trim());
    return url.protocol === 'https:' && url.hostname === videoServiceConfig().thumbnailHost;
  } catch {
    return false;
  }
}

/** Drops "@import" and every url() other than image data, object URLs and video posters. */
export function sanitizeCss(css: string): string {
  return css
    .replace(/@import[^;]*;?/gi, '')
    .replace(/url\(\s*(['"]?)(.*?)\1\s*\)/gi, (whole, _quote: string, target: string) => (isAllowedCssUrl(target) ? whole : 'none'))
    .replace(/expression\s*\(/gi, '(');
}

let hooks_installed = false;

function installHooks(): void {
  if (hooks_installed) return;
  hooks_installed = true;
  DOMPurify.addHook('uponSanitizeAttribute', (_node, data) => {
    const name = data.attrName.toLowerCase();
    if (url_attrs.includes(name) && !isSafeUrl(name, data.attrValue)) data.keepAttr = false;
    if (name === 'style') data.attrValue = sanitizeCss(data.attrValue);
  });
  DOMPurify.addHook('uponSanitizeElement', (node, data) => {
    if (data.tagName === 'style' && node.textContent) node.textContent = sanitizeCss(node.textContent);
  });
  DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    const element = node as Element;
    if (element.tagName?.toLowerCase() === 'iframe' && !isAllowedFrame(element.getAttribute('src') ?? '')) element.remove();
  });
}

export function sanitizeSlideHtml(html: string): string {
  installHooks();
  return DOMPurify.sanitize(html, {
    FORBID_TAGS: forbidden_tags,
    FORBID_ATTR: forbidden_attrs,
    ADD_TAGS: ['iframe'],
    ADD_ATTR: ['allow', 'allowfullscreen', 'frameborder', 'target'],
    ALLOW_DATA_ATTR: true,
    ALLOW_UNKNOWN_PROTOCOLS: false,
    FORCE_BODY: true,
    // Object URLs of resolved slide images must survive; script schemes are refused above.
    ALLOWED_URI_REGEXP: /^(?:(?:https?|mailto|tel|blob):|[^a-z]|[a-z+.-]+(?:[^a-z+.:-]|$))/i,
  });
}
