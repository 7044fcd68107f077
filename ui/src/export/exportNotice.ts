// Where the last export went, told to the note it was made from once the export panel has
// closed. The notice stands in the note's own layout rather than floating over it, so it never
// covers a control; it goes by itself after a while, or when the next export replaces it.

import { create } from 'zustand';
import { openerService } from '../shell';

export interface ExportNoticeState {
  /** The note the export was made from, and the exported file's absolute path. */
  notice: { notePath: string; filePath: string } | null;
  show(notePath: string, filePath: string): void;
  dismiss(): void;
}

export const useExportNotice = create<ExportNoticeState>()((set) => ({
  notice: null,
  show: (notePath, filePath) => set({ notice: { notePath, filePath } }),
  dismiss: () => set({ notice: null }),
}));

export const export_notice_ms = 12_000;

let hide_timer: ReturnType<typeof setTimeout> | null = null;

/** Tells the note's pane where its export went. */
export function announceExport(notePath: string, filePath: string): void {
  useExportNotice.getState().show(notePath, filePath);
  if (hide_timer !== null) clearTimeout(hide_timer);
  hide_timer = setTimeout(() => {
    hide_timer = null;
    if (useExportNotice.getState().notice?.filePath === filePath) useExportNotice.getState().dismiss();
  }, export_notice_ms);
}

/** Opens the file manager at the exported file. */
export function revealExportedFile(filePath: string): Promise<void> {
  return openerService.revealItemInDir(filePath).catch((err: unknown) => console.error('[Vized Export] Reveal failed:', err));
}
