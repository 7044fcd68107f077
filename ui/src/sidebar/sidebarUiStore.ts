// The sidebar's own view state: the open context menu, the dialog, the row being renamed and
// the toast. It lives only as long as the page and carries nothing another feature reads.

import { create } from 'zustand';

export type MenuTargetType = 'vault' | 'vault-lib' | 'file' | 'folder';

export interface MenuTarget {
  readonly x: number;
  readonly y: number;
  readonly type: MenuTargetType;
  readonly targetPath: string;
  readonly targetName: string;
}

export type SidebarDialog =
  | { readonly kind: 'delete'; readonly path: string; readonly name: string; readonly isDir: boolean }
  | { readonly kind: 'delete-selection'; readonly paths: readonly string[] }
  | { readonly kind: 'move'; readonly path: string; readonly name: string }
  | null;

export const toast_ms = 2500;

interface SidebarUiState {
  readonly menu: MenuTarget | null;
  readonly dialog: SidebarDialog;
  readonly renaming: string | null;
  readonly renameError: string | null;
  readonly toast: string | null;
  openMenu(menu: MenuTarget): void;
  closeMenu(): void;
  openDialog(dialog: SidebarDialog): void;
  startRename(path: string | null): void;
  setRenameError(message: string | null): void;
  showToast(text: string): void;
}

let toastTimer: ReturnType<typeof setTimeout> | null = null;

export const useSidebarUiStore = create<SidebarUiState>()((set) => ({
  menu: null,
  dialog: null,
  renaming: null,
  renameError: null,
  toast: null,
  openMenu: (menu) => set({ menu }),
  closeMenu: () => set({ menu: null }),
  openDialog: (dialog) => set({ dialog, menu: null }),
  startRename: (renaming) => set({ renaming, renameError: null, menu: null }),
  setRenameError: (renameError) => set({ renameError }),
  showToast(toast) {
    if (toastTimer !== null) clearTimeout(toastTimer);
    set({ toast });
    toastTimer = setTimeout(() => {
      toastTimer = null;
      set({ toast: null });
    }, toast_ms);
  },
}));
