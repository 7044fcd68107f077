// The standalone HTML slideshow: every slide rendered responsive with its images inlined, one
// page, one script of our own for navigation. Slide HTML comes out of the renderer sanitised, so
// a generated slide cannot add a script or a handler of its own to a file that may become a
// public share page. A native slide's own root is a ".slide" too, so the page's rules and the
// navigation reach only the page's top-level sections.

import type { Presentation } from '../deck';
import { renderSlideHtml, themeCssVars } from '../surface';
import { deckRenderOptions } from './deckOptions';
import { resolveExportImage } from './imageData';

const nav_script = `
(function () {
  var slides = document.querySelectorAll('body > section.slide');
  var counter = document.querySelector('.counter');
  var current = 0;
  function fit() {
    var scale = Math.min(window.innerWidth / 1920, window.innerHeight / 1080);
    document.querySelectorAll('.prism-generative').forEach(function (el) { el.style.transform = 'scale(' + scale + ')'; });
  }
  function show(i) {
    if (slides.length === 0) return;
    current = Math.max(0, Math.min(slides.length - 1, i));
    slides.forEach(function (el, at) { el.classList.toggle('active', at === current); });
    if (counter) counter.textContent = (current + 1) + ' / ' + slides.length;
  }
  document.addEventListener('keydown', function (e) {
    if (e.key === 'ArrowRight' || e.key === ' ') { e.preventDefault(); show(current + 1); }
    else if (e.key === 'ArrowLeft') { e.preventDefault(); show(current - 1); }
    else if (e.key === 'Home') show(0);
    else if (e.key === 'End') show(slides.length - 1);
    else if (e.key === 'Escape') { if (document.fullscreenElement) document.exitFullscreen(); }
    else if (e.key === 'f' || e.key === 'F') { if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen(); }
  });
  document.addEventListener('click', function (e) { show(e.clientX > window.innerWidth / 2 ? current + 1 : current - 1); });
  window.addEventListener('resize', fit);
  fit();
  show(0);
})();
`;

const page_css = `
* { margin: 0; padding: 0; box-sizing: border-box; }
html, body { background: #000; width: 100vw; height: 100vh; overflow: hidden; }
body > .slide { display: none; position: absolute; inset: 0; }
body > .slide.active { display: grid; place-items: center; overflow: hidden; }
.prism-generative { transform-origin: center center; flex-shrink: 0; }
.counter { position: fixed; bottom: 16px; right: 24px; font: 13px ui-monospace, monospace; color: rgba(255, 255, 255, 0.25); }
ul, ol { padding-left: 1.2em; } strong { font-weight: 700; } em { font-style: italic; }
code { font-family: ui-monospace, monospace; } pre { white-space: pre-wrap; } img { max-width: 100%; }
`;

const escapeHtml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const inlineScript = (code: string) => `<script>${code.replace(/<\/script/gi, '<\\/script')}</script>`;

export async function buildDeckHtml(presentation: Presentation, themeId: string): Promise<string> {
  const { options } = await deckRenderOptions(presentation, 'responsive');
  const slides: string[] = [];
  for (const [at, slide] of presentation.slides.entries()) {
    const image = slide.image && slide.image !== 'none' ? await resolveExportImage(slide.image) : null;
    const html = renderSlideHtml(slide, themeId, { ...options, ...(image ? { imageUrl: image } : {}), slideIndex: at });
    slides.push(`<section class="slide">${html}</section>`);
  }
  const vars = Object.entries(themeCssVars(themeId))
    .map(([name, value]) => `${name}: ${value};`)
    .join(' ');
  const front = presentation.frontmatter;
  const title = typeof front.title === 'string' && front.title !== '' ? front.title : 'Untitled';
  const lang = typeof front.lang === 'string' && front.lang !== '' ? front.lang : 'en';
  return [
    '<!DOCTYPE html>',
    `<html lang="${escapeHtml(lang)}"><head><meta charset="UTF-8">`,
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    '<meta http-equiv="Cache-Control" content="no-cache, no-store, must-revalidate">',
    '<meta http-equiv="Pragma" content="no-cache">',
    '<meta http-equiv="Expires" content="0">',
    `<title>${escapeHtml(title)} — PRISM</title>`,
    `<style>:root { ${vars} }${page_css}</style>`,
    '</head><body>',
    slides.join('\n'),
    `<div class="counter">1 / ${presentation.slides.length}</div>`,
    inlineScript(nav_script),
    '</body></html>',
  ].join('\n');
}
