// What the update toast shows for the client's state: which view, and its texts. Kept apart
// from the component so that the rules (when it shows, sizes, cut notes) are testable.

import type { UpdaterData } from './updaterStore';

export type ToastView = 'hidden' | 'countdown' | 'available' | 'downloading' | 'ready' | 'error';

export const notes_max_chars = 240;

export function toastViewOf(state: Pick<UpdaterData, 'status' | 'retryCountdown'>): ToastView {
  if (state.retryCountdown !== null && (state.status === 'checking' || state.status === 'downloading')) return 'countdown';
  switch (state.status) {
    case 'available':
    case 'downloading':
    case 'ready':
    case 'error':
      return state.status;
    default:
      return 'hidden';
  }
}

/** "N B" below 1024 bytes, then KB and MB with one decimal and GB with two, in steps of 1024. */
export function formatBytes(bytes: number): string {
  const kib = 1024;
  if (bytes < kib) return `${Math.round(bytes)} B`;
  if (bytes < kib ** 2) return `${(bytes / kib).toFixed(1)} KB`;
  if (bytes < kib ** 3) return `${(bytes / kib ** 2).toFixed(1)} MB`;
  return `${(bytes / kib ** 3).toFixed(2)} GB`;
}

export function cutNotes(notes: string): string {
  const chars = [...notes];
  return chars.length <= notes_max_chars ? notes : `${chars.slice(0, notes_max_chars).join('')}…`;
}

/** Rounded percent, at most 100. */
export function percentOf(fraction: number): number {
  return Math.min(100, Math.round(fraction * 100));
}
