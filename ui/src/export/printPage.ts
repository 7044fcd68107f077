// Builds the print page: one self-contained HTML document (template stylesheet, images as data
// URIs, the paginator inline) that renders with no base URL and no network. With scripts off
// the same page is the export panel's preview, drawn as one sheet of paper.

// The package exports no subpath for its browser build, so the file is named by its place.
import pagedPolyfill from '../../node_modules/pagedjs/dist/paged.polyfill.min.js?raw';
import type { ExportDiagrams } from './exportDiagrams';
import { mathPageCss } from './mathRender';
import { DROP_CAP_SCRIPT, READY_SIGNAL_SCRIPT, STARTER_SCRIPT } from './readySignalScript';
import { TEMPLATE_CSS_MAP } from './templateStyles';
import { markdownToHtml } from './markdownHtml';
import { parseMarkdown, walkTree } from './vizedParser';

export interface PageMargins {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

/** Millimetres; each template's `@page` margins are the same values. */
export const TEMPLATE_MARGINS: Readonly<Record<string, PageMargins>> = {
  sovereign: { top: 30, right: 28, bottom: 25, left: 32 },
  academica: { top: 25.4, right: 25.4, bottom: 25.4, left: 25.4 },
  executive: { top: 25, right: 20, bottom: 20, left: 25 },
  legal: { top: 25.4, right: 25.4, bottom: 25.4, left: 25.4 },
  manuscript: { top: 25.4, right: 25.4, bottom: 25.4, left: 25.4 },
  technical: { top: 20, right: 20, bottom: 20, left: 25 },
  editorial: { top: 35, right: 30, bottom: 25, left: 30 },
  'cn-business': { top: 25.4, right: 31.7, bottom: 25.4, left: 31.7 },
};

export interface PaperDef {
  css: string;
  widthMm: number;
  heightMm: number;
}

export const PAPER_DEFS: Readonly<Record<string, PaperDef>> = {
  a4: { css: '210mm 297mm', widthMm: 210, heightMm: 297 },
  'us-letter': { css: '8.5in 11in', widthMm: 215.9, heightMm: 279.4 },
  a5: { css: '148mm 210mm', widthMm: 148, heightMm: 210 },
  b5: { css: '176mm 250mm', widthMm: 176, heightMm: 250 },
};

export const paperDef = (id: string): PaperDef => PAPER_DEFS[id] ?? PAPER_DEFS.a4!;

const remote = String.raw`https?:\/\/[^\s"')]*`;
const import_url = new RegExp(String.raw`@import\s+url\(\s*(["']?)${remote}\1\s*\)[^;]*;?`, 'gi');
const import_string = new RegExp(String.raw`@import\s+(["'])${remote}\1[^;]*;?`, 'gi');
const remote_url = new RegExp(String.raw`url\(\s*(["']?)${remote}\1\s*\)`, 'gi');

/** Removes remote `@import` rules and turns every remaining remote `url()` into `none`. */
export function stripExternalCssResources(css: string): string {
  return css.replace(import_url, '').replace(import_string, '').replace(remote_url, 'none');
}

const remote_source = /\s(?:src|srcset)\s*=\s*(["'])\s*https?:[^"']*\1/gi;

export function blockRemoteSources(html: string): string {
  return html.replace(remote_source, ' data-remote-resource-blocked');
}

export const markFirstParagraph = (html: string) => html.replace(/<p(?=[\s>])/, '<p data-drop-cap="true"');

const escapeHtml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const cssString = (text: string) => `"${text.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\A ')}"`;

// Closing tags inside inline text would end the element early.
const inlineScript = (code: string) => `<script>${code.replace(/<\/script/gi, '<\\/script')}</script>`;

const print_foundation = (pageCss: string) => `
@page { size: ${pageCss}; }
*, *::before, *::after { box-sizing: border-box; }
html, body { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
body { margin: 0; padding: 0; }
h1, h2, h3, h4, h5, h6 { break-after: avoid; page-break-after: avoid; }
table, figure, img, pre, blockquote { break-inside: avoid; page-break-inside: avoid; }
img { max-width: 100%; }
table { border-collapse: collapse; width: 100%; }
pre { white-space: pre-wrap; word-wrap: break-word; }
.vized-diagram { margin: 1em 0; text-align: center; break-inside: avoid; page-break-inside: avoid; }
.vized-diagram svg { max-width: 100%; height: auto; }
`;

const paged_decoration = `
.pagedjs_page, .pagedjs_sheet, .pagedjs_pagebox, .pagedjs_area, .pagedjs_page_content {
  box-shadow: none !important; background: #FFFFFF !important; outline: none !important; border: none !important; }
.pagedjs_page::before, .pagedjs_page::after, .pagedjs_pagebox::before, .pagedjs_pagebox::after { display: none !important; }
`;

export interface HtmlDocumentOptions {
  bodyHtml: string;
  templateCss: string;
  templateId: string;
  title: string;
  author: string;
  date: string;
  lang: string;
  pageSize: string;
  paperWMm: number;
  paperHMm: number;
  margins: PageMargins;
}

export function buildHtmlDocument(o: HtmlDocumentOptions): string {
  const m = o.margins;
  const screen = `@media screen { html:not(.pagedjs_rendered) { background: #E0E0E0; }
html:not(.pagedjs_rendered) body { max-width: ${o.paperWMm}mm; margin: 24px auto; padding: ${m.top}mm ${m.right}mm ${m.bottom}mm ${m.left}mm;
  background: #FFFFFF; box-shadow: 0 2px 12px rgba(0, 0, 0, 0.18); min-height: ${o.paperHMm}mm; } }`;
  return [
    '<!DOCTYPE html>',
    `<html lang="${escapeHtml(o.lang)}"><head><meta charset="UTF-8">`,
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<title>${escapeHtml(o.title)}</title>`,
    `<style>:root { --doc-title: ${cssString(o.title)}; --doc-author: ${cssString(o.author)}; --doc-date: ${cssString(o.date)}; --page-size: ${o.pageSize}; }</style>`,
    `<style>${print_foundation(o.pageSize)}</style>`,
    `<style>${o.templateCss}</style>`,
    `<style>${screen}</style>`,
    `<style>${paged_decoration}</style>`,
    inlineScript(READY_SIGNAL_SCRIPT),
    `</head><body class="vized-template-${escapeHtml(o.templateId)}"><article class="vized-document">${o.bodyHtml}</article>`,
    inlineScript(DROP_CAP_SCRIPT),
    inlineScript(pagedPolyfill),
    inlineScript(STARTER_SCRIPT),
    '</body></html>',
  ].join('\n');
}

export interface RenderPdfHtmlOptions {
  templateId: string;
  markdown: string;
  paperSize?: string;
  title?: string;
  author?: string;
  date?: string;
  lang?: string;
  offlineOnly?: boolean;
  /** Diagrams drawn beforehand (`renderDiagramsForExport`); without one a diagram prints as code. */
  diagrams?: ExportDiagrams;
}

export function renderPdfHtml(options: RenderPdfHtmlOptions): string {
  const { templateId, markdown, paperSize = 'a4', title = '', author = '', date = '', lang = 'en', offlineOnly = false, diagrams } = options;
  if (offlineOnly) {
    walkTree(parseMarkdown(markdown), (node) => {
      if (node.type === 'html') throw new Error('[Vized] Raw HTML is not allowed in offline export.');
    });
  }
  let body = markdownToHtml(markdown, diagrams ? { diagrams } : {});
  if (offlineOnly) body = blockRemoteSources(body);
  body = markFirstParagraph(body);
  const css = TEMPLATE_CSS_MAP[templateId];
  if (css === undefined) {
    throw new Error(`[Vized] Unknown template: "${templateId}". Available: ${Object.keys(TEMPLATE_CSS_MAP).join(', ')}`);
  }
  const paper = paperDef(paperSize);
  const templateCss = offlineOnly ? stripExternalCssResources(css) : css;
  // The typesetter's stylesheet and fonts are large; only a page with math carries them.
  const hasMath = /class="vized-math[\s"]/.test(body);
  return buildHtmlDocument({
    bodyHtml: body,
    templateCss: hasMath ? `${templateCss}\n${mathPageCss()}` : templateCss,
    templateId,
    title,
    author,
    date,
    lang,
    pageSize: paper.css,
    paperWMm: paper.widthMm,
    paperHMm: paper.heightMm,
    margins: TEMPLATE_MARGINS[templateId] ?? TEMPLATE_MARGINS.sovereign!,
  });
}
