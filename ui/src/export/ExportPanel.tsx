// The editor's export dialog: format, template and paper with a live preview of the print page.
// The preview frame runs no scripts, so it shows the page's screen-only paper sheet; the export
// itself goes through the export capability like every other export. A saved export closes the
// panel and the note says where the file went; Escape closes it too.

import { useEffect, useMemo, useState } from 'react';
import { useT, type MessageKey } from '../i18n';
import { executeDocumentExport } from './documentExportCapability';
import { createEditorDocumentExportRequest, type DocumentExportFormat } from './documentExportRequest';
import { announceExport } from './exportNotice';
import { renderPdfHtml } from './printPage';
import { exportSourceRef, type ExportPanelProps } from './exportPanelProps';
import { useExportPreviewSource } from './useExportPreview';
import './exportPanel.css';

export { exportPanelPropsForNote, exportSourceRef, type ExportPanelProps } from './exportPanelProps';

export const TEMPLATES = ['sovereign', 'academica', 'executive', 'legal', 'manuscript', 'technical', 'editorial', 'cn-business'] as const;
export const PAPER_SIZES = ['a4', 'us-letter', 'a5', 'b5'] as const;

const nameKey = (prefix: 'template_' | 'paper_', id: string) => `mobile_export.${prefix}${id.replace(/-/g, '_')}` as MessageKey;

const today = () => new Date().toISOString().slice(0, 10);

const escapeText = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

export function ExportPanel({ markdown, title, author, vaultPath, currentFilePath, onClose, onSave }: ExportPanelProps) {
  const t = useT();
  const [format, setFormat] = useState<DocumentExportFormat>('pdf');
  const [template, setTemplate] = useState<string>('sovereign');
  const [paper, setPaper] = useState<string>('a4');
  const [exporting, setExporting] = useState(false);
  const blank = markdown.trim() === '';
  const { text: previewText, diagrams, rendering } = useExportPreviewSource(markdown, vaultPath, currentFilePath);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const preview = useMemo(() => {
    if (blank) return null;
    try {
      return renderPdfHtml({ templateId: template, markdown: previewText, paperSize: paper, title, author, date: today(), offlineOnly: true, diagrams });
    } catch (err) {
      console.error('[Vized Export] Preview generation failed:', err);
      const message = escapeText(t('mobile_export.preview_error', { err: String(err instanceof Error ? err.message : err) }));
      return `<!DOCTYPE html><html><body><p style="color: #DC2626; font-family: sans-serif;">${message}</p></body></html>`;
    }
  }, [blank, previewText, diagrams, template, paper, title, author, t]);

  const runExport = async () => {
    setExporting(true);
    try {
      const request = await createEditorDocumentExportRequest({
        markdown,
        title,
        author,
        sourceRef: exportSourceRef(vaultPath, currentFilePath),
        format,
        template,
        paperSize: paper,
        deliveryMode: 'save_file',
      });
      let savedTo: string | null = null;
      const receipt = await executeDocumentExport(request, { vaultPath, currentFilePath, onSaved: (path) => (savedTo = path) });
      setExporting(false);
      if (receipt.outcome === 'saved' && savedTo !== null) {
        onSave?.(format);
        announceExport(currentFilePath ?? '', savedTo);
        onClose();
      }
    } catch (err) {
      setExporting(false);
      console.error('[Vized Export] Export failed:', err);
      window.alert(t('mobile_export.export_failed', { err: err instanceof Error ? err.message : String(err) }));
    }
  };

  return (
    <div className="export-panel" role="dialog" aria-modal="true">
      <div className="export-panel__bar">
        <button type="button" className="export-panel__close" onClick={onClose} aria-label={t('mobile_export.close')}>
          ✕
        </button>
        <h2>{t('mobile_export.mac_export_header', { format: format.toUpperCase() })}</h2>
        <div className="export-panel__tabs" role="tablist">
          {(['pdf', 'docx'] as const).map((id) => (
            <button key={id} type="button" role="tab" aria-selected={format === id} onClick={() => setFormat(id)}>
              {id.toUpperCase()}
            </button>
          ))}
        </div>
        <button type="button" className="export-panel__export" disabled={exporting || blank} onClick={() => void runExport()}>
          {exporting ? t('mobile_export.action_exporting') : t('mobile_export.action_export')}
        </button>
      </div>
      <div className="export-panel__body">
        <aside className="export-panel__side">
          <label>
            {t('mobile_export.label_style')}
            <select value={template} onChange={(e) => setTemplate(e.target.value)}>
              {TEMPLATES.map((id) => (
                <option key={id} value={id}>
                  {t(nameKey('template_', id))}
                </option>
              ))}
            </select>
          </label>
          <label>
            {t('mobile_export.label_paper_size')}
            <select value={paper} onChange={(e) => setPaper(e.target.value)}>
              {PAPER_SIZES.map((id) => (
                <option key={id} value={id}>
                  {t(nameKey('paper_', id))}
                </option>
              ))}
            </select>
          </label>
          <dl className="export-panel__summary">
            <dt>{t('mobile_export.label_template')}</dt>
            <dd>{t(nameKey('template_', template))}</dd>
            <dt>{t('mobile_export.label_format')}</dt>
            <dd>{format.toUpperCase()}</dd>
            <dt>{t('mobile_export.label_paper')}</dt>
            <dd>{t(nameKey('paper_', paper))}</dd>
          </dl>
        </aside>
        <div className="export-panel__preview">
          {rendering ? (
            <p>{t('mobile_export.preview_rendering')}</p>
          ) : preview === null ? (
            <p>{t('mobile_export.preview_empty')}</p>
          ) : (
            <iframe title={t('mobile_export.preview_frame_title')} data-testid="export-preview" sandbox="allow-same-origin" srcDoc={preview} />
          )}
        </div>
      </div>
    </div>
  );
}

/** What the editor hands the panel for a note: its text, its file name as title, its author. */
