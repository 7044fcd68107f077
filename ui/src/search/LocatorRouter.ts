// Opens a recalled hit at its place: the file becomes the active file and the editor consumes
// the pending locator (a text range, a page or a time) when it shows the file.

import { useAppStore, type RecallHit } from '../shell';

export const LocatorRouter = {
  open(hit: RecallHit): void {
    if (hit.locator === undefined || hit.locator === null) useAppStore.getState().setActiveFile(hit.file_path);
    else useAppStore.getState().setActiveFileWithLocator(hit.file_path, hit.locator);
  },
};
