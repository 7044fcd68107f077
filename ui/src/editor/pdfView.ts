// PDF pages drawn with pdf.js: the web view has no built-in PDF viewer, so an inline frame
// would show nothing. Loaded on demand; the worker is bundled beside the page. The bytes are
// read through the shell and handed over whole: the page may not fetch its own object URLs.

import * as pdfjs from 'pdfjs-dist';
import { fsService } from '../shell';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

export interface PdfRenderOptions {
  /** 1-based page to scroll to once drawn. */
  readonly targetPage?: number;
  readonly maxPages?: number;
}

export async function renderPdfPages(host: HTMLElement, path: string, options: PdfRenderOptions = {}): Promise<number> {
  const data = await fsService.readFile(path);
  const doc = await pdfjs.getDocument({ data, isEvalSupported: false }).promise;
  const count = Math.min(doc.numPages, options.maxPages ?? doc.numPages);
  host.textContent = '';
  const width = Math.max(320, host.clientWidth || 720);
  for (let number = 1; number <= count; number++) {
    const page = await doc.getPage(number);
    const base = page.getViewport({ scale: 1 });
    const viewport = page.getViewport({ scale: width / base.width });
    const canvas = document.createElement('canvas');
    canvas.className = 'pdf-page';
    canvas.dataset.page = String(number);
    canvas.width = Math.floor(viewport.width);
    canvas.height = Math.floor(viewport.height);
    host.append(canvas);
    const context = canvas.getContext('2d');
    if (context) await page.render({ canvas, canvasContext: context, viewport }).promise;
    if (number === options.targetPage) canvas.scrollIntoView({ block: 'start' });
  }
  return doc.numPages;
}
