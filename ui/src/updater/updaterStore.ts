// The update client's state, one per page. Plain data; the client (UpdaterClient.ts) decides.

import { create } from 'zustand';
import type { UpdateError } from './updateErrors';

export type UpdaterStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';

export interface UpdateInfo {
  readonly version: string;
  readonly notes: string | null;
  readonly date: string | null;
  /** Bytes; null until the download reports a length. */
  readonly contentLength: number | null;
}

export interface UpdaterData {
  readonly status: UpdaterStatus;
  readonly updateInfo: UpdateInfo | null;
  /** 0 to 1. */
  readonly downloadProgress: number;
  readonly downloadedBytes: number;
  readonly error: UpdateError | null;
  /** Automatic retries made for the current operation, 0 to 3. */
  readonly retryCount: number;
  /** Whole seconds until the next automatic retry, or null when none is pending. */
  readonly retryCountdown: number | null;
  /** Milliseconds since the epoch of the last check's start. */
  readonly lastCheckedAt: number | null;
}

export interface UpdaterActions {
  setStatus(status: UpdaterStatus): void;
  setUpdateInfo(info: UpdateInfo | null): void;
  setProgress(fraction: number, bytes: number): void;
  /** Sets the error and the status "error". */
  setError(error: UpdateError): void;
  /** Keeps the error of a failure that will be retried, without changing the status. */
  holdRetryError(error: UpdateError): void;
  clearError(): void;
  incrementRetry(): void;
  resetRetry(): void;
  setRetryCountdown(seconds: number | null): void;
  markChecked(now: number): void;
  /** Every field back to its initial value except `lastCheckedAt`. */
  reset(): void;
}

export function initialUpdaterData(): UpdaterData {
  return {
    status: 'idle',
    updateInfo: null,
    downloadProgress: 0,
    downloadedBytes: 0,
    error: null,
    retryCount: 0,
    retryCountdown: null,
    lastCheckedAt: null,
  };
}

export const useUpdaterStore = create<UpdaterData & UpdaterActions>()((set) => ({
  ...initialUpdaterData(),
  setStatus: (status) => set({ status }),
  setUpdateInfo: (updateInfo) => set({ updateInfo }),
  setProgress: (downloadProgress, downloadedBytes) => set({ downloadProgress, downloadedBytes }),
  setError: (error) => set({ error, status: 'error' }),
  holdRetryError: (error) => set({ error }),
  clearError: () => set({ error: null }),
  incrementRetry: () => set((s) => ({ retryCount: s.retryCount + 1 })),
  resetRetry: () => set({ retryCount: 0, retryCountdown: null }),
  setRetryCountdown: (retryCountdown) => set({ retryCountdown }),
  markChecked: (lastCheckedAt) => set({ lastCheckedAt }),
  reset: () => set((s) => ({ ...initialUpdaterData(), lastCheckedAt: s.lastCheckedAt })),
}));
