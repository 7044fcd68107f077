// The editor's save step for an export made elsewhere: asks for a target with the save dialog,
// creates its folder, writes the bytes and opens the result.

import { useCallback } from 'react';
import { t, type MessageKey } from '../i18n';
import { dialogService, fsService, openerService } from '../shell';

export type SavedExportFormat = 'pdf' | 'docx';

const filters: Readonly<Record<SavedExportFormat, { name: MessageKey; extensions: string[] }>> = {
  docx: { name: 'mobile_export.filter_word', extensions: ['docx'] },
  pdf: { name: 'mobile_export.filter_pdf', extensions: ['pdf'] },
};

/** Answers the saved path, or null when the user cancelled the dialog. */
export async function saveExportedDocument(defaultName: string, data: string | Uint8Array, format: SavedExportFormat): Promise<string | null> {
  const filter = filters[format];
  const path = await dialogService.save({
    title: t('mobile_export.save_dialog_title'),
    defaultPath: defaultName,
    filters: [{ name: t(filter.name), extensions: filter.extensions }],
  });
  if (!path) return null;
  const folder = path.slice(0, path.lastIndexOf('/'));
  if (folder !== '') await fsService.mkdir(folder, { recursive: true });
  if (typeof data === 'string') await fsService.writeTextFile(path, data);
  else await fsService.writeFile(path, data);
  await openerService.openPath(path);
  return path;
}

export function useVizedExport(): { handleSave: typeof saveExportedDocument } {
  const handleSave = useCallback(saveExportedDocument, []);
  return { handleSave };
}
