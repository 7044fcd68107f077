// The editor's save step for an export made elsewhere: asks for a target with the save dialog,
// creates its folder, writes the bytes and opens the result.

import { useCallback } from 'react';
import { dialogService, fsService, openerService } from '../shell/shellServices';

export type SavedExportFormat = 'pdf' | 'docx';

const filters: Readonly<Record<SavedExportFormat, { name: string; extensions: string[] }>> = {
  docx: { name: 'Word Document', extensions: ['docx'] },
  pdf: { name: 'PDF Document', extensions: ['pdf'] },
};

/** Answers the saved path, or null when the user cancelled the dialog. */
export async function saveExportedDocument(defaultName: string, data: string | Uint8Array, format: SavedExportFormat): Promise<string | null> {
  const path = await dialogService.save({ title: 'Export Document', defaultPath: defaultName, filters: [filters[format]] });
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
