// Document export: what the editor and the assistant may import. The dialog and the print page
// load when the dialog first opens.

import { lazyView } from '../shell';
import type { ExportPanelProps } from './exportPanelProps';

export const ExportPanel = lazyView<ExportPanelProps>(() => import('./ExportPanel').then((m) => m.ExportPanel));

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
  inspectDocumentExportMarkdown,
  validateDocumentExportRequest,
  type DocumentExportRequest,
} from './documentExportRequest';
export { exportPanelPropsForNote, type ExportPanelProps } from './exportPanelProps';
export { ExportNotice } from './ExportNotice';
export { buildHtmlDocument, PAPER_DEFS, renderPdfHtml, stripExternalCssResources, TEMPLATE_MARGINS } from './printPage';
export { diagramSettings } from './diagramSettings';
export { inferDocumentLanguage, sha256Hex } from './documentDigest';
export { resolveImagesForExport } from './resolveImagesForExport';
export { TEMPLATE_CSS_MAP } from './templateStyles';
export { useVizedExport } from './useVizedExport';
export { parseMarkdown, vizedParser } from './vizedParser';
