// The one request the add-to-project sheet answers: which vault-relative paths, and by which road
// they came (picked, a folder, recall).

import { create } from 'zustand';
import type { ProvenanceVia } from './projectLedger';

export interface AddToProjectRequest {
  readonly relPaths: readonly string[];
  readonly via: ProvenanceVia;
}

interface AddToProjectState {
  request: AddToProjectRequest | null;
  open(relPaths: readonly string[], via: ProvenanceVia): void;
  close(): void;
}

export const useAddToProjectStore = create<AddToProjectState>((set) => ({
  request: null,
  open: (relPaths, via) => set({ request: relPaths.length === 0 ? null : { relPaths: [...relPaths], via } }),
  close: () => set({ request: null }),
}));
