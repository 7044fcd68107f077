// The openers of the add-to-project sheet: the file tree's "Add to project" (a file goes to the
// sheet as picked, a folder as the files below it) and the recall views' (their hits, from recall). A folder with nothing eligible still opens the sheet, which then answers that
// private files stay out instead of doing nothing at all.

import { useAddToProjectStore } from './addToProjectStore';
import { expandFolderToMembers, toVaultRelativeMember } from './memberResolution';

export function offerFileToProject(vaultPath: string, path: string): void {
  const member = toVaultRelativeMember(path, vaultPath);
  if (member !== null) useAddToProjectStore.getState().open([member], 'pick');
}

/** The hits of a recall, as the recall views show them, offered together with via "recall". */
export function offerRecallHitsToProject(vaultPath: string, paths: readonly string[]): void {
  const members = [...new Set(paths.map((path) => toVaultRelativeMember(path, vaultPath)).filter((path): path is string => path !== null))];
  if (members.length > 0) useAddToProjectStore.getState().open(members, 'recall');
}

export async function offerFolderToProject(vaultPath: string, path: string): Promise<void> {
  const folder = toVaultRelativeMember(path, vaultPath);
  if (folder === null) return;
  const { paths } = await expandFolderToMembers(vaultPath, folder);
  useAddToProjectStore.getState().open(paths.length > 0 ? paths : [folder], 'folder');
}
