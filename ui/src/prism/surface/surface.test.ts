// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { parsePresentation } from '../deck/parse';
import type { Slide } from '../deck/types';
import {
  buildThemeTokens,
  closePartialHtml,
  derivePalette,
  extractVideoId,
  generativeSlideLacksImageSlot,
  getTheme,
  markdownToSlideHtml,
  overlayTextColor,
  renderSlideHtml,
  sanitizeSlideHtml,
  themeCssVars,
  videoEmbedUrl,
} from './index';

const slide = (fields: Partial<Slide>): Slide => ({ index: 0, rawMarkdown: '', title: '', bodyMarkdown: '', layout: 'default', ...fields });

describe('themes', () => {
  it.each([
    ['moodboard', 'obsidian'],
    ['not-a-theme', 'obsidian'],
    ['void', 'noir'],
    ['editorial', 'editorial'],
  ])('%s renders in %s', (id, theme) => {
    expect(getTheme(id).id).toBe(theme);
  });

  it('derives five colours from an accent', () => {
    expect(derivePalette('#000')).toEqual(['#000000', '#474747', '#000000', '#858585', '#000000']);
    expect(derivePalette('#FF0000')).toEqual(['#FF0000', '#FF4747', '#D10000', '#FF8585', '#A30000']);
    expect(derivePalette('red')).toEqual(['red']);
  });

  it('exposes tokens as CSS variables', () => {
    const vars = themeCssVars('editorial');
    expect(vars).toMatchObject({
      '--prism-color-accent': '#33474A',
      '--prism-color-chart-4': '#6B7040',
      '--prism-size-hero': '162px',
      '--prism-space-144': '144px',
      '--prism-space-slide-padding': '84px',
      '--prism-line-height-display': '1.05',
    });
    expect(buildThemeTokens('brutalist').typography.font_display).toContain('Archivo Black');
  });
});

describe('sanitizeSlideHtml', () => {
  it.each([
    ['an iframe with srcdoc', '<iframe srcdoc="<script>parent.x=1</script>"></iframe>', ['srcdoc', '<iframe']],
    ['an entity-encoded javascript link', '<a href="&#106;avascript:alert(1)">x</a>', ['javascript', 'href']],
    ['an SVG onload', '<svg onload="alert(1)"><circle r="1"/></svg>', ['onload']],
    ['an img with a slash before onerror', '<img/onerror="alert(1)" src="x.png">', ['onerror']],
    ['a url() beacon in style', '<div style="background:url(https://evil.example/b.gif)">x</div>', ['evil.example']],
    ['an @import in a style element', '<style>@import url(https://evil.example/s.css); p{color:red}</style><p>a</p>', ['@import', 'evil.example']],
    ['a meta refresh', '<meta http-equiv="refresh" content="0;url=https://evil.example">', ['<meta']],
    ['a base element', '<base href="https://evil.example/">', ['<base']],
    ['an object', '<object data="x.swf"></object>', ['<object']],
    ['a vbscript link', '<a href=" vbscript:msgbox(1)">x</a>', ['vbscript']],
    ['a script data URL', '<img src="data:text/html;base64,PHNjcmlwdD4=">', ['data:text']],
    ['a form with formaction', '<form action="https://e"><button formaction="javascript:1">b</button></form>', ['<form', 'formaction']],
    ['SVG animation', '<svg><animate attributeName="href" to="javascript:alert(1)"/></svg>', ['<animate']],
    ['a frame of another host', '<iframe src="https://evil.example/embed/x"></iframe>', ['<iframe']],
  ])('removes %s', (_name, html, absent) => {
    const clean = sanitizeSlideHtml(html);
    for (const text of absent) expect(clean.toLowerCase()).not.toContain(text.toLowerCase());
  });

  it.each([
    ['the image of an img with onerror', '<img src="a.png" onerror="alert(1)">', ['src="a.png"']],
    ['the video player frame', `<iframe src="${videoEmbedUrl('dQw4w9WgXcQ')}"></iframe>`, ['<iframe', 'dQw4w9WgXcQ']],
    [
      'slot and prism data attributes',
      '<div data-prism-slot="title" data-slot-idx="1" data-autoshrink="true" data-prism-chart="{}">t</div>',
      ['data-prism-slot', 'data-slot-idx', 'data-autoshrink', 'data-prism-chart'],
    ],
    ['object URLs and image data URLs', '<img src="blob:http://x/1"><img src="data:image/png;base64,AA">', ['blob:http://x/1', 'data:image/png']],
    ['inline styles with CSS variables', '<p style="color:var(--prism-color-accent)">a</p>', ['var(--prism-color-accent)']],
  ])('keeps %s', (_name, html, present) => {
    const clean = sanitizeSlideHtml(html);
    for (const text of present) expect(clean).toContain(text);
  });

  it('runs nothing from a body on a live page', () => {
    const hits: string[] = [];
    (window as unknown as { hit: (name: string) => void }).hit = (name) => hits.push(name);
    const host = document.createElement('div');
    host.innerHTML = renderSlideHtml(slide({ bodyMarkdown: '<img src=x onerror="hit(\'img\')"><svg onload="hit(\'svg\')"></svg>' }), 'paper');
    document.body.append(host);
    host.querySelectorAll('*').forEach((element) => element.dispatchEvent(new Event('error')));
    expect(hits).toEqual([]);
    expect(host.querySelector('img')?.getAttribute('onerror')).toBeNull();
    host.remove();
  });
});

describe('renderSlideHtml', () => {
  it('draws an xl native title at round(72 × 1.5 × 1.3) = 140 px', () => {
    expect(renderSlideHtml(slide({ layout: 'title-only', title: 'T' }), 'paper', { fontScale: 1.3 })).toContain('font-size:140px');
  });

  it('leaves an unfilled slot with its clickable placeholder and text-slot index', () => {
    const html = renderSlideHtml(slide({ layout: 'quote_093', title: 'T', bodyMarkdown: 'one\n\ntwo' }), 'paper');
    const host = document.createElement('div');
    host.innerHTML = html;
    const empty = host.querySelector('[data-slot-idx]');
    expect(empty?.getAttribute('data-slot-idx')).toBe('3');
    expect(empty?.getAttribute('data-slot-ph')).toBe('Quote text 3');
    expect(host.querySelectorAll('[data-autoshrink="true"]')).toHaveLength(4);
  });

  it.each([
    ['#FFFFFF', 'rgba(0,0,0,0.5)'],
    ['#0A0A0A', 'rgba(255,255,255,0.55)'],
  ])('header and footer text on %s is %s', (bg, color) => {
    expect(overlayTextColor(bg)).toBe(color);
    const html = renderSlideHtml(slide({ bgColor: bg, layout: 'quote_092' }), 'paper', { footerMiddle: 'slide_no', slideIndex: 4, mode: 'responsive' });
    expect(html).toContain(`color:${color}`);
    expect(html).toContain('<span>5</span>');
  });

  it('ignores a background image on slot layouts', () => {
    const html = renderSlideHtml(slide({ layout: 'title-body_001', bgImage: '/bg.png', bgColor: '#123456' }), 'paper');
    expect(html).not.toContain('/bg.png');
    expect(html).toContain('#123456');
  });

  it('fills generated image slots in directive order, each once', () => {
    const generated = '<div><img data-prism-image-slot="0"><img data-prism-image-slot=\'1\' style="width:1px"><img data-prism-image-slot=2></div>';
    const html = renderSlideHtml(slide({ generativeHtml: generated }), 'paper', { imageUrls: ['blob:a', 'blob:b', 'blob:c'] });
    const host = document.createElement('div');
    host.innerHTML = html;
    expect([...host.querySelectorAll('img')].map((img) => img.getAttribute('src'))).toEqual(['blob:a', 'blob:b', 'blob:c']);
    expect(host.querySelector('.prism-generative')).not.toBeNull();
  });

  it('shows the generating placeholder for a generative slide without HTML', () => {
    expect(renderSlideHtml(slide({ renderPath: 'generative' }), 'paper')).toContain('正在生成…');
  });

  it('shows a poster on the stage and the player when presenting', () => {
    const video = slide({ layout: 'image-right', title: 'V', video: 'https://youtu.be/dQw4w9WgXcQ' });
    expect(renderSlideHtml(video, 'paper')).toContain('/vi/dQw4w9WgXcQ/hqdefault.jpg');
    expect(renderSlideHtml(video, 'paper', { mode: 'responsive' })).toContain('<iframe');
  });

  it('shows GEN-MARKER for the sample deck merged with its sidecar', async () => {
    const { rebuildPresentation } = await import('../render/sidecar');
    const deck = rebuildPresentation('---\ntitle: D\n---\n<!-- layout: default -->\n\n# 中文标题', {
      version: 2,
      deckPath: '',
      updatedAt: '',
      slides: { '1b20k5x': { renderPath: 'generative', html: '<div>GEN-MARKER</div>' } },
    });
    expect(renderSlideHtml(deck.slides[0]!, 'paper')).toContain('GEN-MARKER');
    expect(parsePresentation('').slides).toEqual([]);
  });

  it('warns about generated HTML without image slots', () => {
    expect(generativeSlideLacksImageSlot(slide({ generativeHtml: '<p></p>', image: 'a.png' }))).toBe(true);
    expect(generativeSlideLacksImageSlot(slide({ generativeHtml: '<p></p>', image: 'none' }))).toBe(false);
  });
});

describe('markdownToSlideHtml', () => {
  it.each([
    ['# H\ntext', '<h1>H</h1>\n<p>text</p>'],
    ['- a\n- **b**', '<ul><li>a</li><li><strong>b</strong></li></ul>'],
    ['![[embed]]x', '<p>x</p>'],
  ])('%j', (markdown, html) => {
    expect(markdownToSlideHtml(markdown)).toBe(html);
  });

  it('turns pipe rows into a table with a header', () => {
    const html = markdownToSlideHtml('| a | b |\n|---|:--:|\n| [l](u) | `c` |');
    expect(html).toMatch(/^<table[^>]*><thead><tr><th[^>]*>a<\/th><th[^>]*>b<\/th><\/tr><\/thead><tbody><tr><td[^>]*><a href="u"/);
  });
});

describe('video links and partial HTML', () => {
  it.each([
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1', 'dQw4w9WgXcQ'],
    ['https://youtu.be/dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/shorts/dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://evil.example/watch?v=dQw4w9WgXcQ', null],
    ['https://youtu.be/short', null],
  ])('%s', (link, id) => {
    expect(extractVideoId(link)).toBe(id);
  });

  it.each([
    ['<div><p>text</p><spa', '<div><p>text</p>'],
    ['<style>.a{color:red}.b{col', '<style>.a{color:red}</style>'],
    ['<style>.b{col', '<style></style>'],
    ['<p>done</p>', '<p>done</p>'],
  ])('closes %j', (html, closed) => {
    expect(closePartialHtml(html)).toBe(closed);
  });
});
