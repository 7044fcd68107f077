// The update client's view of the shell: check, download-and-install with the three progress
// events, restart, the native information dialog and the running version. The shell reports
// progress as "updater:progress" {downloaded, total} with the running total; the client wants
// Started (with the length when known), Progress (with each chunk's length) and Finished.

import { appService, dialogService, processService, updaterService } from '../shell';

export interface AvailableUpdate {
  readonly version: string;
  readonly notes: string | null;
  readonly date: string | null;
}

export type DownloadEvent =
  | { readonly event: 'Started'; readonly contentLength: number | null }
  | { readonly event: 'Progress'; readonly chunkLength: number }
  | { readonly event: 'Finished' };

export interface UpdaterPort {
  /** The update on offer, or null when there is none. */
  check(): Promise<AvailableUpdate | null>;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
  showInfo(message: string, title: string): Promise<void>;
  appVersion(): Promise<string>;
}

function readProgress(raw: unknown): { downloaded: number; total: number | null } | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const record = raw as Record<string, unknown>;
  if (typeof record.downloaded !== 'number' || !Number.isFinite(record.downloaded)) return null;
  const total = typeof record.total === 'number' && record.total > 0 ? record.total : null;
  return { downloaded: record.downloaded, total };
}

/** Turns the shell's running totals into Started and chunked Progress events. */
export function progressAdapter(onEvent: (event: DownloadEvent) => void): (raw: unknown) => void {
  let started = false;
  let reported = 0;
  return (raw) => {
    const progress = readProgress(raw);
    if (progress === null) return;
    if (!started) {
      started = true;
      onEvent({ event: 'Started', contentLength: progress.total });
    }
    const chunk = progress.downloaded - reported;
    if (chunk > 0) {
      reported = progress.downloaded;
      onEvent({ event: 'Progress', chunkLength: chunk });
    }
  };
}

export const shell_updater_port: UpdaterPort = {
  async check() {
    const found = await updaterService.check();
    if (found === null || !found.available) return null;
    return { version: found.version, notes: found.notes, date: found.date };
  },
  async downloadAndInstall(onEvent) {
    await updaterService.downloadAndInstall(progressAdapter(onEvent));
    onEvent({ event: 'Finished' });
  },
  restart: () => processService.restart(),
  showInfo: (message, title) => dialogService.message(message, { title, kind: 'info' }),
  appVersion: () => appService.version(),
};
