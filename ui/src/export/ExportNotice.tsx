// The line under a note's header that says where its export went, with a way to show the file.

import { useT } from '../i18n';
import { revealExportedFile, useExportNotice } from './exportNotice';
import './exportPanel.css';

export function ExportNotice({ notePath }: { notePath: string }) {
  const t = useT();
  const notice = useExportNotice((s) => (s.notice?.notePath === notePath ? s.notice : null));
  const dismiss = useExportNotice((s) => s.dismiss);
  if (!notice) return null;
  return (
    <div className="export-notice" role="status">
      <span className="export-notice__text">{t('mobile_export.saved_to', { path: notice.filePath })}</span>
      <button type="button" onClick={() => void revealExportedFile(notice.filePath)}>
        {t('sidebar.reveal_in_file_manager')}
      </button>
      <button type="button" className="export-notice__close" onClick={dismiss} aria-label={t('mobile_export.dismiss_notice')}>
        ✕
      </button>
    </div>
  );
}
