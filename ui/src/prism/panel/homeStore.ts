// View state of the Vovov home: the side navigation's section, the sort and search, the running
// scan, the open context menu and the open dialog. Plain data; the deck list itself is the
// Vovov store's.

import { create } from 'zustand';
import type { DeckCard } from '../prismStore';
import type { DeckSort } from './homeRules';

export type HomeSection = 'home' | 'templates' | 'library' | 'links';

export type PasteMode = 'paste_text' | 'from_notes';

export type HomeDialog =
  | { readonly kind: 'create' }
  | { readonly kind: 'paste'; readonly text: string; readonly mode: PasteMode }
  | { readonly kind: 'notes' }
  | { readonly kind: 'rename'; readonly card: DeckCard }
  | { readonly kind: 'delete'; readonly card: DeckCard };

export interface HomeMenu {
  readonly card: DeckCard;
  readonly x: number;
  readonly y: number;
}

export interface HomeState {
  section: HomeSection;
  sort: DeckSort;
  searchOpen: boolean;
  query: string;
  scanning: boolean;
  menu: HomeMenu | null;
  dialog: HomeDialog | null;
  showSection(section: HomeSection): void;
  setSort(sort: DeckSort): void;
  openSearch(): void;
  /** Closing the search also clears it, so the list is whole again. */
  closeSearch(): void;
  setQuery(query: string): void;
  setScanning(scanning: boolean): void;
  openMenu(menu: HomeMenu): void;
  closeMenu(): void;
  openDialog(dialog: HomeDialog): void;
  closeDialog(): void;
}

export const useHomeStore = create<HomeState>()((set) => ({
  section: 'home',
  sort: 'recent',
  searchOpen: false,
  query: '',
  scanning: false,
  menu: null,
  dialog: null,
  showSection: (section) => set({ section }),
  setSort: (sort) => set({ sort }),
  openSearch: () => set({ searchOpen: true }),
  closeSearch: () => set({ searchOpen: false, query: '' }),
  setQuery: (query) => set({ query }),
  setScanning: (scanning) => set({ scanning }),
  openMenu: (menu) => set({ menu }),
  closeMenu: () => set({ menu: null }),
  openDialog: (dialog) => set({ dialog, menu: null }),
  closeDialog: () => set({ dialog: null }),
}));
