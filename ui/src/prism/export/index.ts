// Deck exporters: standalone HTML, PDF through the print renderer, PowerPoint, and share links.

export { buildDeckHtml } from './deckHtml';
export { buildDeckPrintPage, exportDeckToPdf, DECK_PAPER_SIZE, PDF_PAGE_MM, type ExportProgress } from './deckPdf';
export { exportDeckToPptx, markdownToRuns, naturalSize, coverBox, SLIDE_W, SLIDE_H, type PptxLibrary, type PptxDeck, type PptxSlide } from './deckPptx';
export { shareDeck, shareSlug, type ShareOptions, type ShareResult } from './share';
export { resolveExportImage, assetUrlPath } from './imageData';
export { exportOpenDeck, shareOpenDeck, type ExportKind } from './exportActions';
