// A core double for the model service's tests: `installed` names the model files on disk, and each
// download waits for `finishDownload` so a test can look at the service while it runs.

import { LocalModelService, type ActiveIdStore, type LocalModelPort, type ModelDownloadProgress } from './LocalModelService';
import type { LocalModelInfo } from './localModelUtils';

const catalogue = [
  { id: 'whisper-small', label: 'Small', sizeBytes: 487_601_967, recommended: false },
  { id: 'whisper-large-v3-turbo', label: 'Large v3 Turbo', sizeBytes: 1_624_555_275, recommended: true },
];

export function fixture(options: { installed?: string[]; stored?: string | null; failDownload?: string; failList?: boolean } = {}) {
  const installed = new Set(options.installed ?? []);
  const calls: string[] = [];
  let progress: ((p: ModelDownloadProgress) => void) | null = null;
  let release: (() => void) | null = null;
  const port: LocalModelPort = {
    list: async () => {
      if (options.failList) throw new Error('local_models: models dir unavailable');
      return catalogue.map((c): LocalModelInfo => ({
        ...c,
        family: 'transcription',
        installed: installed.has(c.id),
        installedBytes: installed.has(c.id) ? c.sizeBytes - 1 : null,
        partialBytes: null,
        desktopOnly: false,
      }));
    },
    download: async (id) => {
      calls.push(`download ${id}`);
      await new Promise<void>((resolve) => (release = resolve));
      if (options.failDownload) throw new Error(options.failDownload);
      installed.add(id);
      return `/data/Models/${id}`;
    },
    remove: async (id) => {
      calls.push(`delete ${id}`);
      installed.delete(id);
    },
    onProgress: async (handler) => {
      progress = handler;
      return () => (progress = null);
    },
  };
  let stored = options.stored ?? null;
  const storage: ActiveIdStore = { get: () => stored, set: (id) => (stored = id) };
  const service = new LocalModelService(port, storage);
  return {
    service,
    calls,
    stored: () => stored,
    emit: (p: ModelDownloadProgress) => progress?.(p),
    finishDownload: async () => {
      while (!release) await Promise.resolve();
      release();
      release = null;
    },
  };
}
