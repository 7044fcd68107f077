// What the editor hands the export dialog for a note. Apart from the dialog, so the editor
// reaches it without loading the dialog and its print page.

import { parseMD } from '../vault';
import type { DocumentExportFormat } from './documentExportRequest';

export interface ExportPanelProps {
  markdown: string;
  title: string;
  author: string;
  vaultPath: string | null;
  currentFilePath: string | null;
  onClose: () => void;
  onSave?: (format: DocumentExportFormat) => void;
}

/** The current file's path inside the vault, or "editor:active" when it lies elsewhere. */
export function exportSourceRef(vaultPath: string | null, currentFilePath: string | null): string {
  const vault = (vaultPath ?? '').replace(/\/+$/, '');
  if (vault !== '' && currentFilePath && currentFilePath.startsWith(`${vault}/`)) return currentFilePath.slice(vault.length + 1);
  return 'editor:active';
}

export function exportPanelPropsForNote(
  text: string,
  path: string,
  vaultPath: string | null,
): Pick<ExportPanelProps, 'markdown' | 'title' | 'author' | 'vaultPath' | 'currentFilePath'> {
  const file = path.slice(path.lastIndexOf('/') + 1);
  const dot = file.lastIndexOf('.');
  const author = parseMD(text).frontmatter.author;
  return {
    markdown: text,
    title: dot > 0 ? file.slice(0, dot) : file,
    author: typeof author === 'string' ? author : '',
    vaultPath,
    currentFilePath: path,
  };
}
