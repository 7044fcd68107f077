// The deck as a PDF through the off-screen print renderer: one print page whose page boxes are
// the slides (338.67 x 190.5 mm, no margin), each slide drawn "fixed" on its 1920 x 1080 canvas
// and scaled into its box, images and charts inlined, so text stays text. The core writes the
// file atomically with the deck page size "prism-16x9". A failure rejects: the caller must not
// report a file that was never written.

import { buildHtmlDocument } from '../../export';
import { fsService, invoke, pathService } from '../../shell';
import type { Presentation } from '../deck';
import { mountSlideCharts, renderSlideHtml, themeCssVars } from '../surface';
import { deckRenderOptions } from './deckOptions';
import { resolveExportImage } from './imageData';

export const PDF_PAGE_MM = { width: 338.67, height: 190.5 } as const;
export const DECK_PAPER_SIZE = 'prism-16x9';
// 338.67 mm is 1280 CSS px: the 1920 px canvas at two thirds.
const canvas_scale = 1280 / 1920;

export type ExportProgress = (index: number, count: number) => void;

/** Charts are drawn off-screen and kept as pictures; without a document the canvases stay. */
async function drawCharts(html: string): Promise<string> {
  if (typeof document === 'undefined' || !html.includes('data-prism-chart')) return html;
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;left:-99999px;top:0;width:1920px;height:1080px;';
  host.innerHTML = html;
  document.body.appendChild(host);
  try {
    const destroy = await mountSlideCharts(host);
    for (const canvas of host.querySelectorAll('canvas')) {
      const image = document.createElement('img');
      image.src = canvas.toDataURL('image/png');
      image.style.cssText = canvas.style.cssText;
      image.width = canvas.width;
      image.height = canvas.height;
      canvas.replaceWith(image);
    }
    destroy();
    return host.innerHTML;
  } catch {
    return html;
  } finally {
    host.remove();
  }
}

const page_css = (themeId: string) => {
  const vars = Object.entries(themeCssVars(themeId))
    .map(([name, value]) => `${name}: ${value};`)
    .join(' ');
  return `
:root { ${vars} }
@page { margin: 0; }
.prism-pdf-page { width: ${PDF_PAGE_MM.width}mm; height: ${PDF_PAGE_MM.height}mm; overflow: hidden; position: relative; break-after: page; page-break-after: always; break-inside: avoid; }
.prism-pdf-page:last-child { break-after: auto; page-break-after: auto; }
.prism-pdf-canvas { position: absolute; left: 0; top: 0; width: 1920px; height: 1080px; transform: scale(${canvas_scale}); transform-origin: 0 0; }
.prism-pdf-canvas img { max-width: none; }
`;
};

/** The print page of a deck: one page box per slide. */
export async function buildDeckPrintPage(presentation: Presentation, themeId: string, onProgress?: ExportProgress): Promise<string> {
  const { options } = await deckRenderOptions(presentation, 'fixed');
  const count = presentation.slides.length;
  onProgress?.(0, count);
  const pages: string[] = [];
  for (const [at, slide] of presentation.slides.entries()) {
    onProgress?.(at, count);
    const image = slide.image && slide.image !== 'none' ? await resolveExportImage(slide.image) : null;
    const background = slide.bgImage ? await resolveExportImage(slide.bgImage) : null;
    const drawn = { ...slide, ...(background ? { bgImage: background } : slide.bgImage ? { bgImage: undefined } : {}) };
    const html = await drawCharts(renderSlideHtml(drawn, themeId, { ...options, ...(image ? { imageUrl: image } : {}), slideIndex: at }));
    pages.push(`<section class="prism-pdf-page" data-slide="${at + 1}"><div class="prism-pdf-canvas">${html}</div></section>`);
  }
  const front = presentation.frontmatter;
  const title = typeof front.title === 'string' && front.title !== '' ? front.title : 'Untitled';
  return buildHtmlDocument({
    bodyHtml: pages.join('\n'),
    templateCss: page_css(themeId),
    templateId: 'prism',
    title,
    author: typeof front.author === 'string' ? front.author : '',
    date: '',
    lang: typeof front.lang === 'string' && front.lang !== '' ? front.lang : 'en',
    pageSize: `${PDF_PAGE_MM.width}mm ${PDF_PAGE_MM.height}mm`,
    paperWMm: PDF_PAGE_MM.width,
    paperHMm: PDF_PAGE_MM.height,
    margins: { top: 0, right: 0, bottom: 0, left: 0 },
  });
}

const parentOf = (path: string) => path.slice(0, Math.max(path.lastIndexOf('/'), 0));

/**
 * Writes the deck's PDF to `destination`, or answers its bytes when there is none (written to a
 * temporary file first, removed afterwards).
 */
export async function exportDeckToPdf(
  presentation: Presentation,
  themeId: string,
  _vaultPath: string | null,
  destination: string | null,
  onProgress?: ExportProgress,
): Promise<Uint8Array | null> {
  const html = await buildDeckPrintPage(presentation, themeId, onProgress);
  const count = presentation.slides.length;
  if (destination) {
    const parent = parentOf(destination);
    if (parent) await fsService.mkdir(parent, { recursive: true }).catch(() => undefined);
    await invoke('export_pdf_native', { html, paperSize: DECK_PAPER_SIZE, savePath: destination });
    onProgress?.(count, count);
    console.info(`[Vovov] PDF exported to: ${destination}`);
    return null;
  }
  const folder = await pathService.appCacheDir();
  const temp = `${String(folder).replace(/\/+$/, '')}/quorvantis-export-${crypto.randomUUID()}.pdf`;
  try {
    await invoke('export_pdf_native', { html, paperSize: DECK_PAPER_SIZE, savePath: temp });
    onProgress?.(count, count);
    return await fsService.readFile(temp);
  } finally {
    await fsService.remove(temp).catch(() => undefined);
  }
}
