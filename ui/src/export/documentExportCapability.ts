// The one road by which a note becomes an exported file outside the vault. The request is
// checked, private sources are refused, images are inlined, the file is rendered and then
// verified before a receipt is given; the receipt never names where the file went.

import { t } from '../i18n';
import { invoke } from '../shell';
import { dialogService, fsService } from '../shell';
import {
  DocumentExportError,
  type DocumentExportFormat,
  type DocumentExportRequest,
  inspectDocumentExportMarkdown,
  MAX_ARTIFACT_BYTES,
  refusePrivateSource,
  validateDocumentExportRequest,
} from './documentExportRequest';
import { sha256Hex } from './documentDigest';
import { DiagramRenderError, type ExportDiagrams, renderDiagramsForExport } from './exportDiagrams';
import { renderPdfHtml } from './printPage';
import { type ResolvedImage, resolveImagesForExport } from './resolveImagesForExport';
import { parseMarkdown, walkTree } from './vizedParser';

export const DOCUMENT_EXPORT_CAPABILITY_ID = 'document.export';

export interface DocumentExportContext {
  vaultPath: string | null;
  currentFilePath: string | null;
  /**
   * Hears where a saved file went. Only the person at the window is told: the receipt, which
   * may travel to the assistant's service, never names the path.
   */
  onSaved?: (path: string) => void;
}

export interface DocumentExportReceipt {
  outcome: 'saved' | 'handoff_completed' | 'cancelled';
  artifact: null | {
    format: DocumentExportFormat;
    mime_type: string;
    filename: string;
    byte_size: number;
    sha256: string;
    page_count: number | null;
    embedded_asset_count: number;
    omitted_items: never[];
  };
  source_receipt: { kind: string; source_ref: string; source_revision: string; content_sha256: string; namespace: 'master' };
  delivery_receipt: {
    mode: string;
    destination_ref: string | null;
    write_disposition: 'created' | 'replaced_confirmed' | 'not_applicable';
    share_target_disclosed: false;
    external_delivery_guaranteed: false;
    opened_after_export: false;
    temporary_artifact: 'not_created' | 'cleaned';
  };
  warnings: never[];
  source_unchanged: true;
  completed_at: string;
}

const mime_types: Readonly<Record<DocumentExportFormat, string>> = {
  pdf: 'application/pdf',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
};

const adapterError = (message: string) => new DocumentExportError('AdapterError', message);
const invalid = (message: string) => new DocumentExportError('InvalidRequest', message);

/** Counts the pages of a PDF with the PDF library; rejects when it does not open. */
export type PdfPageCounter = (bytes: Uint8Array) => Promise<number>;

// One worker serves every count: starting pdf.js's worker costs seconds on a loaded machine, and
// an export session may check several files.
let page_count_worker: Promise<{ pdfjs: typeof import('pdfjs-dist'); worker: import('pdfjs-dist').PDFWorker }> | undefined;

function pageCountWorker() {
  page_count_worker ??= (async () => {
    // Loaded on demand, with the worker bundled beside the page like the editor's PDF view.
    const [pdfjs, source] = await Promise.all([import('pdfjs-dist'), import('pdfjs-dist/build/pdf.worker.min.mjs?url')]);
    if (!pdfjs.GlobalWorkerOptions.workerSrc) pdfjs.GlobalWorkerOptions.workerSrc = source.default;
    return { pdfjs, worker: new pdfjs.PDFWorker() };
  })().catch((error: unknown) => {
    page_count_worker = undefined;
    throw error;
  });
  return page_count_worker;
}

async function countPdfPages(bytes: Uint8Array): Promise<number> {
  const { pdfjs, worker } = await pageCountWorker();
  // The library may take over the buffer it is given; the caller still needs the bytes.
  const task = pdfjs.getDocument({ data: bytes.slice(), isEvalSupported: false, worker });
  try {
    const document = await task.promise;
    return document.numPages;
  } finally {
    await task.destroy();
  }
}

const latin1 = (bytes: Uint8Array) => Array.from(bytes, (b) => String.fromCharCode(b)).join('');

export async function validatePdfArtifact(bytes: Uint8Array, countPages: PdfPageCounter = countPdfPages): Promise<number> {
  if (!latin1(bytes.subarray(0, 8)).startsWith('%PDF-') || !latin1(bytes.subarray(Math.max(0, bytes.length - 2048))).includes('%%EOF')) {
    throw adapterError('PDF 成品签名或结尾不完整。');
  }
  let pages: number;
  try {
    pages = await countPages(bytes);
  } catch {
    throw adapterError('PDF 成品无法完成页数验真。');
  }
  if (!Number.isInteger(pages) || pages < 1 || pages > 10000) throw adapterError('PDF 成品无法完成页数验真。');
  return pages;
}

export function validateDocxArtifact(bytes: Uint8Array): void {
  if (bytes.length < 4 || bytes[0] !== 0x50 || bytes[1] !== 0x4b) throw adapterError('DOCX 成品不是有效的 ZIP 容器。');
  const tail = latin1(bytes.subarray(Math.max(0, bytes.length - 4 * 1024 * 1024)));
  if (!tail.includes('[Content_Types].xml') || !tail.includes('word/document.xml')) {
    throw adapterError('DOCX 成品缺少必要的 OOXML 结构。');
  }
}

export interface PreparedExportAssets {
  markdown: string;
  imageMap: Map<string, ResolvedImage>;
  embeddedAssetCount: number;
}

const docx_image_types = ['image/png', 'image/jpeg', 'image/gif', 'image/bmp'];
const data_image_uri = /^data:image\/[a-z0-9.+-]+;base64,[A-Za-z0-9+/]+=*$/i;

export async function prepareDocumentExportAssets(
  request: DocumentExportRequest,
  context: DocumentExportContext,
  resolve: typeof resolveImagesForExport = resolveImagesForExport,
): Promise<PreparedExportAssets> {
  const markdown = request.source.markdown;
  const { assetCount } = inspectDocumentExportMarkdown(markdown);
  if (assetCount === 0) return { markdown, imageMap: new Map(), embeddedAssetCount: 0 };
  if (request.fidelity.unresolved_asset === 'user_confirmed_omit') {
    throw invalid('来源含图片；“允许省略”必须绑定本机逐项预览确认，不能由 AI 参数代替。');
  }
  if (!context.vaultPath) throw invalid('来源含图片，但当前没有可信的 Vault 资源解析上下文；本次不会静默漏图。');
  const resolved = await resolve(markdown, context.vaultPath, context.currentFilePath);
  if (resolved.unresolved.length > 0) {
    if (resolved.unresolved.some((entry) => entry.reason === 'too_large' || entry.reason === 'total_too_large')) {
      throw invalid('来源中的图片超过安全导出体积上限；本次不会静默压缩或漏图。');
    }
    throw invalid(`来源中有 ${resolved.unresolved.length} 张图片无法在当前 Vault 内安全读取；本次不会静默漏图。`);
  }
  const urls: string[] = [];
  walkTree(parseMarkdown(resolved.markdown), (node) => {
    if (node.type === 'image') urls.push((node as unknown as { url: string }).url);
  });
  if (urls.length !== assetCount || !urls.every((url) => data_image_uri.test(url))) {
    throw invalid('来源图片没有全部收敛为本机安全资源；本次不会静默漏图。');
  }
  if (request.format === 'docx') {
    const images = new Set(resolved.imageMap.values());
    if ([...images].some((image) => !docx_image_types.includes(image.mimeType))) {
      throw invalid('来源含当前 DOCX 渲染器无法无损嵌入的图片格式；本次不会伪装成功或漏图。');
    }
  }
  return { markdown: resolved.markdown, imageMap: resolved.imageMap, embeddedAssetCount: assetCount };
}

/** Everything the export touches outside this module, replaceable in tests. */
export interface DocumentExportIo {
  saveDialog(options: { title: string; defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
  exists(path: string): Promise<boolean>;
  readFile(path: string): Promise<Uint8Array>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
  exportPdfNative(args: { html: string; paperSize: string; savePath: string }): Promise<void>;
  renderDocx: (args: {
    template: string;
    markdown: string;
    imageMap: Map<string, ResolvedImage>;
    diagrams: ExportDiagrams;
    paperSize: string;
    title: string;
    author: string;
    date: string;
  }) => Promise<Uint8Array>;
  /** Draws the note's diagrams, with PNG copies when `png`; rejects with `DiagramRenderError`. */
  renderDiagrams(markdown: string, png: boolean): Promise<ExportDiagrams>;
  countPdfPages: PdfPageCounter;
  resolveImages: typeof resolveImagesForExport;
  now(): Date;
}

export const shell_export_io: DocumentExportIo = {
  saveDialog: (options) => dialogService.save(options),
  exists: (path) => fsService.exists(path),
  readFile: (path) => fsService.readFile(path),
  writeFile: (path, bytes) => fsService.writeFile(path, bytes),
  exportPdfNative: async (args) => {
    await invoke('export_pdf_native', args);
  },
  // The DOCX writer is a megabyte of script only an export needs: it loads at the first one.
  renderDocx: async ({ template, ...rest }) => (await import('./renderToDocx')).renderToDocx({ templateId: template, ...rest }),
  renderDiagrams: (markdown, png) => renderDiagramsForExport(parseMarkdown(markdown), { png }),
  countPdfPages,
  resolveImages: resolveImagesForExport,
  now: () => new Date(),
};

// A diagram that cannot be drawn would print as its source: refused, like every other
// content the export cannot carry faithfully.
async function drawDiagrams(io: DocumentExportIo, markdown: string, png: boolean): Promise<ExportDiagrams> {
  try {
    return await io.renderDiagrams(markdown, png);
  } catch (err) {
    if (err instanceof DiagramRenderError) throw invalid(`来源中的 Mermaid 图表无法绘制（${err.message}）；本次不会把图表源码当作正文导出。`);
    throw err;
  }
}

export async function executeDocumentExport(
  request: DocumentExportRequest,
  context: DocumentExportContext,
  io: DocumentExportIo = shell_export_io,
): Promise<DocumentExportReceipt> {
  await validateDocumentExportRequest(request);
  refusePrivateSource(request, context);
  const assets = await prepareDocumentExportAssets(request, context, io.resolveImages);
  const { source, format } = request;
  const source_receipt = {
    kind: source.kind,
    source_ref: source.source_ref,
    source_revision: source.source_revision,
    content_sha256: source.content_sha256,
    namespace: 'master' as const,
  };
  const receipt = (
    outcome: DocumentExportReceipt['outcome'],
    artifact: DocumentExportReceipt['artifact'],
    delivery: DocumentExportReceipt['delivery_receipt'],
  ): DocumentExportReceipt => ({
    outcome,
    artifact,
    source_receipt,
    delivery_receipt: delivery,
    warnings: [],
    source_unchanged: true,
    completed_at: io.now().toISOString(),
  });
  const fixed = { share_target_disclosed: false, external_delivery_guaranteed: false, opened_after_export: false } as const;

  // WebKitGTK offers no file sharing, so the share road is closed rather than faked.
  if (request.delivery.mode !== 'save_file') throw adapterError('当前系统不支持文件分享，请明确改用保存文件。');
  // Before the save dialog: a note that cannot be exported asks for no destination.
  const diagrams = await drawDiagrams(io, assets.markdown, format === 'docx');

  const filename = `${request.delivery.suggested_basename}.${format}`;
  const path = await io.saveDialog({
    title: t(format === 'pdf' ? 'mobile_export.save_dialog_title_pdf' : 'mobile_export.save_dialog_title_docx'),
    defaultPath: filename,
    filters: [{ name: t(format === 'pdf' ? 'mobile_export.filter_pdf_short' : 'mobile_export.filter_word'), extensions: [format] }],
  });
  if (!path) {
    return receipt('cancelled', null, {
      mode: request.delivery.mode,
      destination_ref: null,
      write_disposition: 'not_applicable',
      ...fixed,
      temporary_artifact: 'not_created',
    });
  }
  const existed = await io.exists(path);
  const date = io.now().toISOString().slice(0, 10);
  let bytes: Uint8Array;
  let pageCount: number | null = null;
  if (format === 'pdf') {
    const html = renderPdfHtml({
      templateId: request.render.template,
      markdown: assets.markdown,
      paperSize: request.render.paper_size,
      title: source.title,
      author: source.author,
      date,
      lang: source.language,
      offlineOnly: true,
      diagrams,
    });
    await io.exportPdfNative({ html, paperSize: request.render.paper_size, savePath: path });
    bytes = await io.readFile(path);
    checkArtifactSize(bytes);
    pageCount = await validatePdfArtifact(bytes, io.countPdfPages);
  } else {
    bytes = await io.renderDocx({
      template: request.render.template,
      markdown: assets.markdown,
      imageMap: assets.imageMap,
      diagrams,
      paperSize: request.render.paper_size,
      title: source.title,
      author: source.author,
      date,
    });
    checkArtifactSize(bytes);
    validateDocxArtifact(bytes);
    await io.writeFile(path, bytes);
  }
  context.onSaved?.(path);
  return receipt(
    'saved',
    {
      format,
      mime_type: mime_types[format],
      filename,
      byte_size: bytes.length,
      sha256: await sha256Hex(bytes),
      page_count: pageCount,
      embedded_asset_count: assets.embeddedAssetCount,
      omitted_items: [],
    },
    {
      mode: 'save_file',
      destination_ref: `local-destination:${await sha256Hex(path)}`,
      write_disposition: existed ? 'replaced_confirmed' : 'created',
      ...fixed,
      temporary_artifact: 'not_created',
    },
  );
}

function checkArtifactSize(bytes: Uint8Array): void {
  if (bytes.length < 1 || bytes.length > MAX_ARTIFACT_BYTES) throw adapterError('导出成品为空或超过 256 MiB 上限。');
}
