// The slide renderer: one slide as HTML on the 1920 x 1080 canvas, by one of four paths
// (generated HTML, the "generating" placeholder, slot layouts, native layouts), with the header
// and footer overlay, sanitised as the last step. A render is a pure string build.

import type { Slide } from '../deck/types';
import { getLayout, type Layout, type SlotDef } from '../layouts/layoutRegistry';
import { insertBeforeOuterClose, escapeHtml } from './html';
import { renderHeaderFooterHtml, type HeaderFooterOptions } from './headerFooter';
import { markdownToSlideHtml } from './markdown';
import { sanitizeSlideHtml } from './sanitize';
import { getTheme, SLIDE_HEIGHT, SLIDE_WIDTH, type Theme } from './themes';
import { extractVideoId, videoEmbedUrl, videoThumbnailUrl } from './video';

export interface RenderOptions extends Omit<HeaderFooterOptions, 'fontBody'> {
  mode?: 'fixed' | 'responsive';
  imageUrl?: string;
  imageUrls?: string[];
  titleFont?: string;
  bodyFont?: string;
  fontScale?: number;
  slideCount?: number;
}

interface RenderContext {
  slide: Slide;
  theme: Theme;
  options: RenderOptions;
  responsive: boolean;
  scale: number;
  headingFont: string;
  displayFont: string;
  bodyFont: string;
}

const quoteFont = (font: string) => font.replace(/"/g, "'");

function imageStyle(slide: Slide): string {
  let style = `object-fit:${slide.imageFit === 'contain' ? 'contain' : 'cover'};object-position:${slide.imageAlign ?? 'center center'}`;
  if (slide.imageFilter) style += `;filter:${slide.imageFilter}`;
  if (slide.imageOpacity && slide.imageOpacity !== '1') style += `;opacity:${slide.imageOpacity}`;
  return style;
}

/**
 * An image laid over its box like a cover or contain background. It is an `img` rather than a
 * CSS background because the sanitiser strips remote url() from styles (beacons), and slides
 * may show remote images.
 */
function imageLayer(slide: Slide, url: string): string {
  return `<img src="${escapeHtml(url)}" alt="${escapeHtml(slide.imageAlt ?? '')}" style="position:absolute;inset:0;width:100%;height:100%;${imageStyle(slide)}">`;
}

/** Image k of a slide: entry k of the resolved list, and for slot 0 the main image when the list is empty. */
function imageFor(options: RenderOptions, k: number): string | undefined {
  const list = options.imageUrls ?? [];
  const url = list[k];
  if (url) return url;
  return k === 0 && list.length === 0 ? options.imageUrl || undefined : undefined;
}

export function fillImageSlots(html: string, slide: Slide, options: RenderOptions): string {
  if (!html.includes('data-prism-image-slot')) return html;
  return html.replace(/<img\b[^>]*\bdata-prism-image-slot\b[^>]*>/gi, (tag) => {
    const slot = /data-prism-image-slot\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(tag);
    const k = Number.parseInt(slot?.[1] ?? slot?.[2] ?? slot?.[3] ?? '0', 10);
    const source = imageFor(options, Number.isNaN(k) ? 0 : k);
    if (!source) return tag;
    const src = `src="${escapeHtml(source)}"`;
    let next = /\ssrc\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+)/i.test(tag)
      ? tag.replace(/\ssrc\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+)/i, ` ${src}`)
      : tag.replace(/^<img/i, `<img ${src}`);
    const style = imageStyle(slide);
    if (/\sstyle\s*=\s*"/i.test(next)) next = next.replace(/(\sstyle\s*=\s*")([^"]*)"/i, (_w, head: string, body: string) => `${head}${body};${style}"`);
    else next = next.replace(/^<img/i, `<img style="${style}"`);
    return next;
  });
}

const outerTag = (ctx: RenderContext) => (ctx.responsive ? 'section' : 'div');

function renderGenerative(ctx: RenderContext, html: string): string {
  const tag = outerTag(ctx);
  const filled = fillImageSlots(html, ctx.slide, ctx.options);
  return `<${tag} class="prism-slide prism-generative" style="width:${SLIDE_WIDTH}px;height:${SLIDE_HEIGHT}px;box-sizing:border-box;display:grid;overflow:hidden;background:var(--prism-color-bg-primary)">${filled}</${tag}>`;
}

function renderGenerating(ctx: RenderContext): string {
  const tag = outerTag(ctx);
  return `<${tag} class="prism-slide" style="width:${SLIDE_WIDTH}px;height:${SLIDE_HEIGHT}px;display:flex;flex-direction:column;align-items:center;justify-content:center;background:var(--prism-color-bg-primary)"><div style="font-size:var(--prism-size-display);line-height:1;opacity:0.5">✨</div><div style="font-size:var(--prism-size-h3);color:var(--prism-color-text-secondary);font-family:var(--prism-font-body)">正在生成…</div></${tag}>`;
}

function videoPoster(id: string): string {
  return `<div style="position:absolute;inset:0;background-image:url('${videoThumbnailUrl(id)}');background-size:cover;background-position:center"><div style="position:absolute;left:50%;top:50%;width:72px;height:72px;margin:-36px 0 0 -36px;border-radius:50%;background:#000;opacity:0.7;display:flex;align-items:center;justify-content:center"><div style="width:0;height:0;border-left:24px solid #fff;border-top:14px solid transparent;border-bottom:14px solid transparent;margin-left:6px"></div></div></div>`;
}

function videoPlayer(id: string): string {
  return `<iframe src="${videoEmbedUrl(id)}" style="position:absolute;inset:0;width:100%;height:100%;border:0" allow="accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture" allowfullscreen></iframe>`;
}

function videoHtml(ctx: RenderContext, id: string): string {
  return ctx.responsive ? videoPlayer(id) : videoPoster(id);
}

function captionBadge(slide: Slide, inSlot: boolean): string {
  if (!slide.imageTitle) return '';
  const [bottom, right] = inSlot ? [12, 16] : [16, 20];
  return `<div style="position:absolute;bottom:${bottom}px;right:${right}px;font-size:18px;color:rgba(255,255,255,0.92);background:rgba(0,0,0,0.5);padding:6px 16px;border-radius:8px;backdrop-filter:blur(10px)">${escapeHtml(slide.imageTitle)}</div>`;
}

// ---- slot layouts -------------------------------------------------------------------------

function slotBox(ctx: RenderContext, def: SlotDef): string {
  if (ctx.responsive) return `position:absolute;left:${def.left}vw;top:${def.top}vh;width:${def.width}vw;height:${def.height}vh;overflow:hidden`;
  return `position:absolute;left:${(def.left / 100) * SLIDE_WIDTH}px;top:${(def.top / 100) * SLIDE_HEIGHT}px;width:${(def.width / 100) * SLIDE_WIDTH}px;height:${(def.height / 100) * SLIDE_HEIGHT}px;overflow:hidden`;
}

function textSize(ctx: RenderContext, def: SlotDef, fixed: [number, number, number], responsive: [number, number, number, number]): string {
  const s = ctx.scale;
  if (def.fontSize) return `${Math.round(def.fontSize * s)}px`;
  if (ctx.responsive) {
    const [min, factor, floor, max] = responsive;
    return `clamp(${Math.round(min * s)}px, ${Math.max(def.height * factor, floor)}vw, ${Math.round(max * s)}px)`;
  }
  const [factor, min, max] = fixed;
  const px = (def.height / 100) * SLIDE_HEIGHT;
  return `${Math.round(Math.min(Math.max(px * factor, min), max) * s)}px`;
}

function renderSlotLayout(ctx: RenderContext, layout: Layout): string {
  const { slide, theme } = ctx;
  const paragraphs = slide.bodyMarkdown
    .split(/\n\s*\n/)
    .map((part) => part.trim())
    .filter((part) => part !== '');
  let paragraph_idx = 0;
  let title_used = false;
  let text_idx = 0;
  let image_idx = 0;
  const video = extractVideoId(slide.video);
  const parts: string[] = [];
  for (const slot of layout.slots) {
    const def = layout.slotDefs[slot];
    if (!def) continue;
    const box = slotBox(ctx, def);
    if (def.type === 'title' || def.type === 'body' || def.type === 'label') {
      const slot_text_idx = text_idx;
      text_idx += 1;
      let content: string;
      if (def.type === 'title' && !title_used && slide.title !== '') {
        title_used = true;
        content = escapeHtml(slide.title);
      } else {
        if (def.type === 'title') title_used = true;
        const paragraph = paragraphs[paragraph_idx];
        paragraph_idx += 1;
        content = paragraph ? markdownToSlideHtml(paragraph) : '';
      }
      const style =
        def.type === 'title'
          ? `font-size:${textSize(ctx, def, [0.55, 16, 64], [18, 0.5, 2, 72])};font-weight:700;color:${theme.colors.slideHeading};line-height:1.2;letter-spacing:-0.02em;font-family:${ctx.headingFont}`
          : def.type === 'body'
            ? `font-size:${textSize(ctx, def, [0.15, 13, 22], [12, 0.2, 1.2, 24])};color:${theme.colors.slideText};line-height:1.6`
            : `font-size:${textSize(ctx, def, [0.2, 11, 16], [10, 0.2, 1, 18])};color:${theme.colors.slideMuted};line-height:1.4;text-transform:uppercase;letter-spacing:0.05em`;
      const shrink = ctx.responsive ? '' : ` data-autoshrink="true" data-slot-h="${Math.round((def.height / 100) * SLIDE_HEIGHT)}"`;
      if (content === '' && def.placeholder) {
        const centre = def.type === 'title' ? '' : ';text-align:center';
        parts.push(
          `<div style="${box};${style}"${shrink} data-slot-idx="${slot_text_idx}" data-slot-ph="${escapeHtml(def.placeholder)}"><div style="opacity:0.18;font-style:italic;cursor:pointer${centre}">${escapeHtml(def.placeholder)}</div></div>`,
        );
      } else {
        parts.push(`<div style="${box};${style}"${shrink}><div>${content}</div></div>`);
      }
      continue;
    }
    if (def.type === 'image') {
      const k = image_idx;
      image_idx += 1;
      if (k === 0 && video) {
        parts.push(`<div style="${box}">${videoHtml(ctx, video)}</div>`);
        continue;
      }
      const url = imageFor(ctx.options, k);
      if (url) {
        const inner = ctx.responsive
          ? `<img src="${escapeHtml(url)}" alt="${escapeHtml(slide.imageAlt ?? '')}" style="width:100%;height:100%;border-radius:6px;${imageStyle(slide)}">`
          : imageLayer(slide, url);
        parts.push(`<div style="${box}">${inner}${captionBadge(slide, true)}</div>`);
      } else {
        parts.push(
          `<div style="${box};background:${theme.colors.slideMuted}18;display:flex;align-items:center;justify-content:center"><span style="font-size:13px;opacity:0.5">${escapeHtml(def.placeholder || 'Image')}</span></div>`,
        );
      }
      continue;
    }
    parts.push(`<div style="${box};background:${theme.colors.slideMuted}10;border-radius:4px"></div>`);
  }
  const size = ctx.responsive ? 'width:100vw;height:100vh' : `width:${SLIDE_WIDTH}px;height:${SLIDE_HEIGHT}px`;
  const background = slide.bgColor ?? theme.colors.slideBg;
  return `<div class="prism-slide prism-slot-layout" style="position:relative;${size};overflow:hidden;background:${background};color:${theme.colors.slideText};font-family:${ctx.bodyFont}">${parts.join('')}</div>`;
}

// ---- native layouts -----------------------------------------------------------------------

/** A native design size: round(u × 1.5 × scale) px fixed; the clamp with scaled bounds responsive. */
export function nativeSize(ctx: Pick<RenderContext, 'responsive' | 'scale'>, units: number, min: number, vw: number, max: number): string {
  if (!ctx.responsive) return `${Math.round(units * 1.5 * ctx.scale)}px`;
  const s = ctx.scale;
  return s === 1 ? `clamp(${min}px, ${vw}vw, ${max}px)` : `clamp(${Math.round(min * s)}px, ${vw}vw, ${Math.round(max * s)}px)`;
}

const gap = (ctx: RenderContext, units: number, responsive: string) => (ctx.responsive ? responsive : `${Math.round(units * 1.5)}px`);

function mediaBox(ctx: RenderContext, width: string): string {
  const { slide } = ctx;
  const video = extractVideoId(slide.video);
  const url = ctx.options.imageUrl;
  let inner: string;
  if (video) inner = videoHtml(ctx, video);
  else if (url)
    inner = ctx.responsive
      ? `<img src="${escapeHtml(url)}" alt="${escapeHtml(slide.imageAlt ?? '')}" style="width:100%;height:100%;border-radius:8px;box-shadow:0 4px 24px rgba(0,0,0,0.12);${imageStyle(slide)}">`
      : imageLayer(slide, url);
  else inner = `<div style="position:absolute;inset:0;display:flex;align-items:center;justify-content:center;color:${ctx.theme.colors.slideMuted}">Image</div>`;
  const badge = video ? '' : url ? captionBadge(slide, false) : '';
  return `<div style="position:relative;flex:0 0 ${width};width:${width};align-self:stretch">${inner}${badge}</div>`;
}

function mediaBackground(ctx: RenderContext): string {
  const video = extractVideoId(ctx.slide.video);
  if (video) return videoHtml(ctx, video);
  const url = ctx.options.imageUrl;
  return url ? imageLayer(ctx.slide, url) : '';
}

const hasMedia = (ctx: RenderContext) => Boolean(extractVideoId(ctx.slide.video) || ctx.options.imageUrl);

function paragraphsOf(body: string): string[] {
  return body
    .split(/\n\s*\n/)
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

function renderNative(ctx: RenderContext, id: string): string {
  const { slide, theme } = ctx;
  const body = markdownToSlideHtml(slide.bodyMarkdown);
  const title = escapeHtml(slide.title);
  const heading = (units: number, min: number, vw: number, max: number, font = ctx.headingFont, extra = '') =>
    `<h1 style="margin:0;font-family:${font};font-size:${nativeSize(ctx, units, min, vw, max)};font-weight:700;line-height:1.1;color:${theme.colors.slideHeading}${extra}">${title}</h1>`;
  const bodyBlock = (units: number, min: number, vw: number, max: number, extra = '') =>
    `<div style="font-size:${nativeSize(ctx, units, min, vw, max)}${extra}">${body}</div>`;
  const display = (extra = '') => heading(72, 28, 4.5, 64, ctx.displayFont, extra);
  const media = hasMedia(ctx);
  let content: string;
  switch (id) {
    case 'title-hero': {
      const on_media = media ? ';color:#FFFFFF;text-shadow:0 2px 12px rgba(0,0,0,0.6)' : '';
      const body_colour = media ? ';color:rgba(255,255,255,0.8);text-shadow:0 2px 12px rgba(0,0,0,0.6)' : `;color:${theme.colors.slideMuted}`;
      const behind = media
        ? `${mediaBackground(ctx)}<div style="position:absolute;inset:0;background:linear-gradient(rgba(0,0,0,0.3),rgba(0,0,0,0.55))"></div>`
        : '';
      content = `${behind}<div style="position:relative;height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;text-align:center;max-width:85%;margin:0 auto;padding:0 ${gap(ctx, 80, '8vw')}">${display(on_media)}${bodyBlock(22, 14, 1.8, 26, `;margin-top:${gap(ctx, 20, '2.5vh')}${body_colour}`)}</div>${media && !extractVideoId(slide.video) ? captionBadge(slide, false) : ''}`;
      break;
    }
    case 'title-only':
      content = `<div style="height:100%;display:flex;flex-direction:column;justify-content:flex-end;max-width:80%">${display()}</div>`;
      break;
    case 'image-full':
      content = `${mediaBackground(ctx)}<div style="position:absolute;inset:0;background:linear-gradient(to top,rgba(0,0,0,0.65),rgba(0,0,0,0.15) 50%,transparent)"></div><div style="position:relative;height:100%;display:flex;flex-direction:column;justify-content:flex-end;max-width:70%">${heading(48, 24, 3.5, 50, ctx.headingFont, ';color:#FFFFFF')}${bodyBlock(20, 13, 1.5, 22, ';color:rgba(255,255,255,0.8)')}</div>`;
      break;
    case 'split':
    case 'split-60-40': {
      const left = id === 'split' ? '50%' : '58%';
      const panel_title = heading(48, 24, 3.5, 50, ctx.headingFont, `;color:${theme.colors.slideTextAlt}`);
      const left_body = media ? bodyBlock(18, 12, 1.4, 20, `;opacity:0.7;color:${theme.colors.slideTextAlt}`) : '';
      const right = media
        ? `<div style="position:relative;flex:1">${mediaBackground(ctx)}</div>`
        : `<div style="flex:1;display:flex;flex-direction:column;justify-content:flex-end;padding:inherit">${bodyBlock(22, 14, 1.8, 26)}</div>`;
      return wrapNative(
        ctx,
        `<div style="display:flex;height:100%"><div style="width:${left};background:${theme.colors.slideBgAlt};display:flex;flex-direction:column;justify-content:flex-end;padding:${padding(ctx)};box-sizing:border-box">${panel_title}${left_body}</div>${right}</div>`,
        false,
      );
    }
    case 'two-column':
    case 'three-column': {
      const count = id === 'two-column' ? 2 : 3;
      const paragraphs = paragraphsOf(slide.bodyMarkdown);
      const per = Math.ceil(paragraphs.length / count) || 1;
      const columns = Array.from({ length: count }, (_, column) =>
        paragraphs
          .slice(column * per, column * per + per)
          .map(markdownToSlideHtml)
          .join(''),
      );
      const size = count === 2 ? nativeSize(ctx, 18, 13, 1.7, 24) : nativeSize(ctx, 18, 12, 1.5, 22);
      const column_gap = count === 2 ? gap(ctx, 64, '7vw') : gap(ctx, 48, '4vw');
      content = `${heading(48, 22, 3, 44, ctx.headingFont, `;margin-bottom:${gap(ctx, 32, '3.5vh')}`)}<div style="display:flex;gap:${column_gap};font-size:${size};max-height:${count === 2 ? 55 : 50}%">${columns.map((column) => `<div style="flex:1">${column}</div>`).join('')}</div>`;
      break;
    }
    case 'body-only':
      content = `<div style="height:100%;display:flex;align-items:center">${bodyBlock(28, 16, 2.2, 32, ';font-weight:600;line-height:1.7;max-width:90%')}</div>`;
      break;
    case 'section-header':
      content = `<div style="height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;text-align:center">${display()}<div style="font-size:${nativeSize(ctx, 24, 14, 2, 28)};color:${theme.colors.slideMuted};margin-top:${gap(ctx, 16, '2vh')};max-width:75%">${paragraphsOf(slide.bodyMarkdown).map(markdownToSlideHtml).join('')}</div></div>`;
      break;
    case 'image-right':
    case 'image-left': {
      const text = `<div style="flex:1;display:flex;flex-direction:column;justify-content:center">${heading(48, 22, 3, 44, ctx.headingFont, `;margin-bottom:${gap(ctx, 20, '2.5vh')}`)}${bodyBlock(18, 13, 1.7, 24)}</div>`;
      const box = mediaBox(ctx, '44%');
      content = `<div style="display:flex;gap:${gap(ctx, 64, '5vw')};height:100%">${id === 'image-right' ? text + box : box + text}</div>`;
      break;
    }
    case 'image-caption':
      content = `<div style="display:flex;flex-direction:column;gap:${gap(ctx, 16, '2vh')};height:100%"><div style="display:flex;height:65%">${mediaBox(ctx, '100%')}</div>${heading(24, 14, 2, 28)}${bodyBlock(16, 11, 1.2, 18, `;color:${theme.colors.slideMuted}`)}</div>`;
      break;
    case 'agenda':
      content = `<div style="height:100%;display:flex;flex-direction:column;justify-content:flex-end">${heading(24, 14, 2, 28, ctx.headingFont, `;margin-bottom:${gap(ctx, 32, '3vh')}`)}${bodyBlock(28, 16, 2.2, 32, ';font-weight:600;line-height:2.0;max-width:80%')}</div>`;
      break;
    case 'quote-large':
      content = `<div style="height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;text-align:center"><div style="font-family:Georgia,serif;font-size:${nativeSize(ctx, 96, 48, 8, 120)};color:${theme.colors.slideAccent};opacity:0.25;line-height:1">“</div><div style="font-style:italic;font-weight:600;font-size:${nativeSize(ctx, 32, 18, 2.6, 38)};max-width:80%">${title}</div><div style="font-size:${nativeSize(ctx, 16, 10, 1.2, 18)};color:${theme.colors.slideMuted};margin-top:${gap(ctx, 24, '3vh')}">${body}</div></div>`;
      break;
    case 'big-statement':
      content = `<div style="height:100%;display:flex;flex-direction:column;justify-content:center"><div style="width:${gap(ctx, 60, '5vw')};height:${ctx.responsive ? '0.7vh' : '9px'};background:${theme.colors.slideAccent};margin-bottom:${gap(ctx, 32, '3vh')}"></div><h1 style="margin:0;font-family:${ctx.displayFont};font-size:${nativeSize(ctx, 84, 40, 7, 128)};line-height:1.04;letter-spacing:-0.025em;max-width:15ch;color:${theme.colors.slideHeading}">${title}</h1><div style="font-size:${nativeSize(ctx, 20, 13, 1.5, 24)};color:${theme.colors.slideMuted};max-width:48ch">${paragraphsOf(slide.bodyMarkdown).map(markdownToSlideHtml).join('')}</div></div>`;
      break;
    case 'cover-stack': {
      const paragraphs = paragraphsOf(slide.bodyMarkdown);
      const eyebrow = paragraphs.length >= 2 ? (paragraphs.shift() ?? '').replace(/[#*_`>]/g, '').trim() : '';
      const eyebrow_html = eyebrow
        ? `<div style="font-size:${nativeSize(ctx, 14, 11, 1.1, 16)};color:${theme.colors.slideAccent};letter-spacing:0.18em;text-transform:uppercase;font-weight:600">${escapeHtml(eyebrow)}</div>`
        : '';
      content = `<div style="height:100%;display:flex;flex-direction:column;justify-content:center">${eyebrow_html}${display(';max-width:18ch')}<div style="font-size:${nativeSize(ctx, 22, 14, 1.8, 26)};color:${theme.colors.slideMuted};max-width:52ch">${paragraphs.map(markdownToSlideHtml).join('')}</div></div>`;
      break;
    }
    case 'blank':
      content = '';
      break;
    default:
      content = `<div style="height:100%;display:flex;flex-direction:column;justify-content:flex-end">${heading(48, 22, 3, 44, ctx.headingFont, `;margin-bottom:${gap(ctx, 32, '3vh')}`)}<div style="display:flex;gap:${gap(ctx, 48, '4vw')};max-height:55%"><div style="flex:1;font-size:${nativeSize(ctx, 18, 14, 1.7, 26)}">${body}</div>${media ? mediaBox(ctx, '40%') : ''}</div></div>`;
  }
  return wrapNative(ctx, content, true);
}

const padding = (ctx: RenderContext) => (ctx.responsive ? '6vh 6vw' : ctx.theme.spacing.slidePadding);

function wrapNative(ctx: RenderContext, content: string, padded: boolean): string {
  const { slide, theme } = ctx;
  const tag = outerTag(ctx);
  const size = ctx.responsive ? 'width:100vw;height:100vh' : `width:${SLIDE_WIDTH}px;height:${SLIDE_HEIGHT}px`;
  let background = `background:${slide.bgColor ?? theme.colors.slideBg}`;
  if (slide.bgImage) background += `;background-image:url('${escapeHtml(slide.bgImage)}');background-size:cover;background-position:center`;
  const pad = padded ? `;padding:${padding(ctx)}` : '';
  return `<${tag} class="slide" style="${size};box-sizing:border-box;${background};color:${theme.colors.slideText};font-family:${ctx.bodyFont};overflow:visible;position:relative;text-align:left${pad}">${content}</${tag}>`;
}

export function renderSlideHtml(slide: Slide, themeId: string, options: RenderOptions = {}): string {
  const theme = getTheme(themeId);
  const scale = options.fontScale ?? 1;
  const headingFont = quoteFont(options.titleFont || theme.fonts.heading);
  const ctx: RenderContext = {
    slide,
    theme,
    options,
    responsive: options.mode === 'responsive',
    scale,
    headingFont,
    displayFont: quoteFont(options.titleFont || theme.fonts.display || theme.fonts.heading),
    bodyFont: quoteFont(options.bodyFont || theme.fonts.body),
  };
  const layout = getLayout(slide.layout || 'default');
  let html: string;
  if (slide.generativeHtml) html = renderGenerative(ctx, slide.generativeHtml);
  else if (slide.renderPath === 'generative') html = renderGenerating(ctx);
  else if (layout.useSlotRenderer && Object.keys(layout.slotDefs).length > 0) html = renderSlotLayout(ctx, layout);
  else html = renderNative(ctx, layout.id);
  const overlay = renderHeaderFooterHtml(slide.bgColor ?? theme.colors.slideBg, { ...options, fontBody: ctx.bodyFont });
  return sanitizeSlideHtml(insertBeforeOuterClose(html, overlay));
}

export function generativeSlideLacksImageSlot(slide: Slide): boolean {
  if (!slide.generativeHtml) return false;
  const has_image = (slide.image !== undefined && slide.image !== 'none') || (slide.imageUrls?.length ?? 0) > 0;
  return has_image && !slide.generativeHtml.includes('data-prism-image-slot');
}
