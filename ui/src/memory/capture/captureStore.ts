// The capture panel's state and the gallery's list, one of each per window. Choosing a file
// clears the text and typing text clears the file; while a capture runs its inputs are fixed.

import { create } from 'zustand';
import type { CaptureEntry, CaptureFile, CaptureFilters, CaptureMode, CaptureStats } from './captureRules';

export type CapturePhase = 'idle' | 'submitting' | 'processing' | 'complete' | 'error';

export interface CaptureResult {
  readonly crystalPath: string;
  readonly assetPath: string | null;
  readonly preview: string;
}

export interface GalleryState {
  readonly phase: 'idle' | 'loading' | 'ready' | 'error';
  readonly entries: readonly CaptureEntry[];
  readonly stats: CaptureStats;
  readonly error: string | null;
}

interface CaptureState {
  mode: CaptureMode;
  selectedFile: CaptureFile | null;
  captureText: string;
  note: string;
  phase: CapturePhase;
  taskId: string | null;
  result: CaptureResult | null;
  errorMessage: string | null;
  displayName: string;
  displayMode: string;
  gallery: GalleryState;
  filters: CaptureFilters;

  setMode(mode: CaptureMode): void;
  chooseFile(file: CaptureFile | null): void;
  typeText(text: string): void;
  setNote(note: string): void;
  refuse(message: string): void;
  begin(displayName: string, displayMode: string): void;
  submitted(taskId: string): void;
  complete(result: CaptureResult): void;
  fail(message: string): void;
  setGallery(gallery: GalleryState): void;
  setFilters(filters: Partial<CaptureFilters>): void;
  reset(): void;
}

export const empty_stats: CaptureStats = { today: 0, pending: 0, total: 0, byCarrier: {} };
const initial = {
  mode: 'auto' as CaptureMode,
  selectedFile: null,
  captureText: '',
  note: '',
  phase: 'idle' as CapturePhase,
  taskId: null,
  result: null,
  errorMessage: null,
  displayName: '',
  displayMode: '',
  gallery: { phase: 'idle', entries: [], stats: empty_stats, error: null } as GalleryState,
  filters: { carrier: 'all', status: 'all' },
};

export const isCapturing = (phase: CapturePhase) => phase === 'submitting' || phase === 'processing';
const fresh = { phase: 'idle' as CapturePhase, result: null, errorMessage: null };

export const useCaptureStore = create<CaptureState>()((set, get) => ({
  ...initial,
  setMode: (mode) => !isCapturing(get().phase) && set({ mode }),
  chooseFile: (file) => !isCapturing(get().phase) && set({ selectedFile: file, ...(file ? { captureText: '' } : {}), ...fresh }),
  typeText: (text) => !isCapturing(get().phase) && set({ captureText: text, ...(text !== '' ? { selectedFile: null } : {}), ...fresh }),
  setNote: (note) => !isCapturing(get().phase) && set({ note }),
  refuse: (message) => set({ phase: 'error', errorMessage: message, result: null }),
  begin: (displayName, displayMode) => set({ phase: 'submitting', displayName, displayMode, taskId: null, result: null, errorMessage: null }),
  submitted: (taskId) => set({ phase: 'processing', taskId }),
  complete: (result) => set({ phase: 'complete', result, selectedFile: null, captureText: '', note: '', mode: 'auto' }),
  fail: (message) => set({ phase: 'error', errorMessage: message }),
  setGallery: (gallery) => set({ gallery }),
  setFilters: (filters) => set({ filters: { ...get().filters, ...filters } }),
  reset: () => set({ ...initial }),
}));
