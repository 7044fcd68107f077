// Document export: what the editor and the assistant may import.

export {
  DOCUMENT_EXPORT_CAPABILITY_ID,
  executeDocumentExport,
  prepareDocumentExportAssets,
  validatePdfArtifact,
  type DocumentExportReceipt,
} from './documentExportCapability';
export {
  createEditorDocumentExportRequest,
  DocumentExportError,
  inferDocumentLanguage,
  inspectDocumentExportMarkdown,
  sha256Hex,
  validateDocumentExportRequest,
  type DocumentExportRequest,
} from './documentExportRequest';
export { ExportPanel, exportPanelPropsForNote, PAPER_SIZES, TEMPLATES, type ExportPanelProps } from './ExportPanel';
export { ExportNotice } from './ExportNotice';
export { buildHtmlDocument, PAPER_DEFS, renderPdfHtml, stripExternalCssResources, TEMPLATE_MARGINS } from './printPage';
export { diagramSettings } from './diagramSettings';
export { resolveImagesForExport } from './resolveImagesForExport';
export { TEMPLATE_CSS_MAP } from './templateStyles';
export { useVizedExport } from './useVizedExport';
export { markdownToHtml, parseMarkdown, vizedParser } from './vizedParser';
