// The file tree's "Add to project": a file goes to the sheet as picked, a folder as the files
// below it. A folder with nothing eligible still opens the sheet, which then answers that
// private files stay out instead of doing nothing at all.

import { useAddToProjectStore } from './addToProjectStore';
import { expandFolderToMembers, toVaultRelativeMember } from './memberResolution';

export function offerFileToProject(vaultPath: string, path: string): void {
  const member = toVaultRelativeMember(path, vaultPath);
  if (member !== null) useAddToProjectStore.getState().open([member], 'pick');
}

export async function offerFolderToProject(vaultPath: string, path: string): Promise<void> {
  const folder = toVaultRelativeMember(path, vaultPath);
  if (folder === null) return;
  const { paths } = await expandFolderToMembers(vaultPath, folder);
  useAddToProjectStore.getState().open(paths.length > 0 ? paths : [folder], 'folder');
}
