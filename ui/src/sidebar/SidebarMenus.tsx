// The sidebar's context menu, its delete and move dialogs and its toast. Items follow the row
// type; a multi-selection adds its own delete group to every menu.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useCurrentUiLocale, useT } from '../i18n';
import { Toast, useAppStore } from '../shell';
import { baseNameOf, compareNamesNaturally, isCrystalNotePath, isHiddenEntry } from '../filetree';
import { removeLibraryEntry } from '../vault';
import { offerFileToProject, offerFolderToProject } from '../projects';
import { moveDestinations, type MoveDestination } from './fileActions';
import {
  collapseAllChildren,
  copyContentAction,
  copyPathAction,
  deleteAction,
  deleteSelectionAction,
  duplicateAction,
  expandAllChildren,
  moveToAction,
  newFileAction,
  newFolderAction,
  openInNewTabAction,
  openInNewWindowAction,
  openSourceNoteAction,
  revealAction,
  viewConnectionsAction,
  watchFolderAction,
} from './sidebarActions';
import { useSidebarUiStore, type MenuTarget } from './sidebarUiStore';

type Item = { readonly label: string; readonly run: () => void } | 'separator';

function useMenuItems(menu: MenuTarget, onRenameVault: () => void): Item[] {
  const t = useT();
  const selected = useAppStore((s) => s.selectedPaths);
  const ui = useSidebarUiStore.getState();
  const path = menu.targetPath;
  const vaultPath = useAppStore((s) => s.vaultPath);
  const items: Item[] = [];
  const add = (...group: Item[]) => {
    if (items.length > 0) items.push('separator');
    items.push(...group);
  };
  const item = (label: string, run: () => void): Item => ({ label, run });
  if (menu.type === 'vault') {
    add(item(t('sidebar.rename_vault_display'), onRenameVault));
    add(
      item(t('sidebar.reveal_in_file_manager'), () => void revealAction(path)),
      item(t('sidebar.copy_path'), () => void copyPathAction(path)),
    );
    add(
      item(t('sidebar.new_file'), () => void newFileAction(null)),
      item(t('sidebar.new_folder'), () => void newFolderAction(null)),
    );
    add(item(t('sidebar.remove_from_library'), () => void removeLibraryEntry(path)));
  } else if (menu.type === 'folder') {
    add(
      item(t('sidebar.new_file_here'), () => void newFileAction(path)),
      item(t('sidebar.new_folder_here'), () => void newFolderAction(path)),
    );
    add(
      item(t('sidebar.rename'), () => ui.startRename(path)),
      item(t('sidebar.duplicate'), () => void duplicateAction(path, true)),
      item(t('sidebar.move_to'), () => ui.openDialog({ kind: 'move', path, name: menu.targetName })),
      ...(vaultPath ? [item(t('projects.add_to_project'), () => void offerFolderToProject(vaultPath, path))] : []),
    );
    add(
      item(t('sidebar.collapse_all_children'), () => collapseAllChildren(path)),
      item(t('sidebar.expand_all_children'), () => void expandAllChildren(path)),
    );
    add(item(t('nightwatch.watch_folder'), () => void watchFolderAction(path)));
    add(
      item(t('sidebar.reveal_in_file_manager'), () => void revealAction(path)),
      item(t('sidebar.copy_path'), () => void copyPathAction(path)),
    );
    add(item(t('sidebar.delete'), () => ui.openDialog({ kind: 'delete', path, name: menu.targetName, isDir: true })));
  } else if (menu.type === 'file') {
    add(
      item(t('sidebar.open_in_new_tab'), () => openInNewTabAction(path)),
      item(t('sidebar.open_in_new_window'), () => void openInNewWindowAction(path)),
    );
    add(
      item(t('sidebar.rename'), () => ui.startRename(path)),
      item(t('sidebar.duplicate'), () => void duplicateAction(path, false)),
      item(t('sidebar.move_to'), () => ui.openDialog({ kind: 'move', path, name: menu.targetName })),
    );
    add(
      item(t('sidebar.copy_path'), () => void copyPathAction(path)),
      item(t('sidebar.copy_content'), () => void copyContentAction(path)),
    );
    add(
      item(t('sidebar.reveal_in_file_manager'), () => void revealAction(path)),
      ...(vaultPath ? [item(t('projects.add_to_project'), () => offerFileToProject(vaultPath, path))] : []),
    );
    if (isCrystalNotePath(path)) {
      add(
        item(t('sidebar.open_source_note'), () => void openSourceNoteAction(path)),
        item(t('sidebar.view_connections'), () => void viewConnectionsAction(path)),
      );
    }
    add(item(t('sidebar.delete'), () => ui.openDialog({ kind: 'delete', path, name: menu.targetName, isDir: false })));
  }
  if (selected.length > 1) {
    add(item(t('sidebar.delete_selected', { count: selected.length }), () => ui.openDialog({ kind: 'delete-selection', paths: selected })));
  }
  return items;
}

export function ContextMenu(props: { menu: MenuTarget; onRenameVault: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: props.menu.x, top: props.menu.y });
  const items = useMenuItems(props.menu, props.onRenameVault);

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const { width, height } = element.getBoundingClientRect();
    const left = Math.max(4, Math.min(props.menu.x, window.innerWidth - width - 8));
    const top = Math.max(4, Math.min(props.menu.y, window.innerHeight - height - 8));
    setPlace({ left, top });
  }, [props.menu]);

  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) useSidebarUiStore.getState().closeMenu();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') useSidebarUiStore.getState().closeMenu();
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, []);

  return (
    <div className="context-menu" role="menu" ref={box} style={place}>
      {items.map((entry, idx) =>
        entry === 'separator' ? (
          <div key={`sep-${idx}`} className="context-menu__separator" role="separator" />
        ) : (
          <button
            key={entry.label}
            type="button"
            role="menuitem"
            onClick={() => {
              useSidebarUiStore.getState().closeMenu();
              entry.run();
            }}
          >
            {entry.label}
          </button>
        ),
      )}
    </div>
  );
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

function focusablesIn(box: HTMLElement | null): HTMLElement[] {
  return box ? [...box.querySelectorAll<HTMLElement>(FOCUSABLE)] : [];
}

// Tab and Shift+Tab go round the dialog's own controls instead of walking into the page behind it.
function keepFocusInside(event: KeyboardEvent, box: HTMLElement | null) {
  const controls = focusablesIn(box);
  const first = controls[0];
  const last = controls[controls.length - 1];
  if (!first || !last) return;
  const active = document.activeElement;
  if (!box?.contains(active) || active === box || (event.shiftKey && active === first) || (!event.shiftKey && active === last)) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  }
}

function Modal(props: { title: string; onCancel: () => void; onConfirm?: () => void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') props.onCancel();
      // A focused button of the dialog answers Enter itself (Cancel must not confirm); anywhere
      // else Enter confirms.
      const onOwnButton = event.target instanceof HTMLButtonElement && box.current?.contains(event.target) === true;
      if (event.key === 'Enter' && props.onConfirm && !event.isComposing && !onOwnButton) props.onConfirm();
      if (event.key === 'Tab') keepFocusInside(event, box.current);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  });
  // The dialog takes the focus when it opens (the box itself, so Enter still confirms and Tab
  // reaches its first control) unless a field inside already took it, and gives it back when it
  // closes.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!box.current?.contains(document.activeElement)) box.current?.focus();
    return () => before?.focus();
  }, []);
  return (
    <div className="sidebar-modal" role="dialog" aria-modal="true" aria-label={props.title}>
      <div className="sidebar-modal__box" ref={box} tabIndex={-1}>
        <h3>{props.title}</h3>
        {props.children}
      </div>
    </div>
  );
}

export function SidebarDialogs() {
  const t = useT();
  const locale = useCurrentUiLocale();
  const dialog = useSidebarUiStore((s) => s.dialog);
  const vaultPath = useAppStore((s) => s.vaultPath);
  const cancel = () => useSidebarUiStore.getState().openDialog(null);
  if (dialog === null || vaultPath === null) return null;

  if (dialog.kind === 'move') return <MoveDialog vaultPath={vaultPath} path={dialog.path} name={dialog.name} onClose={cancel} />;

  const many = dialog.kind === 'delete-selection';
  const title = many
    ? t('sidebar.delete_dialog_title', {
        name: t(new Intl.PluralRules(locale).select(dialog.paths.length) === 'one' ? 'sidebar.delete_count_one' : 'sidebar.delete_count_many', {
          count: dialog.paths.length,
        }),
      })
    : t('sidebar.delete_dialog_title', { name: dialog.name });
  const confirm = () => {
    cancel();
    if (dialog.kind === 'delete-selection') void deleteSelectionAction(dialog.paths);
    else void deleteAction(dialog.path, dialog.isDir);
  };
  return (
    <Modal title={title} onCancel={cancel} onConfirm={confirm}>
      <p>{many || dialog.isDir ? t('sidebar.delete_folder_message') : t('sidebar.delete_file_message')}</p>
      <div className="sidebar-modal__buttons">
        <button type="button" onClick={cancel}>
          {t('common.cancel')}
        </button>
        <button type="button" className="is-danger" onClick={confirm}>
          {t('sidebar.delete')}
        </button>
      </div>
    </Modal>
  );
}

function MoveDialog(props: { vaultPath: string; path: string; name: string; onClose: () => void }) {
  const t = useT();
  const [destinations, setDestinations] = useState<MoveDestination[] | null>(null);
  const [filter, setFilter] = useState('');
  useEffect(() => {
    let live = true;
    void moveDestinations(
      props.vaultPath,
      props.path,
      (a, b) => compareNamesNaturally(a, b),
      (name) => isHiddenEntry(name, true),
    ).then((found) => {
      if (live) setDestinations(found);
    });
    return () => {
      live = false;
    };
  }, [props.vaultPath, props.path]);
  const shown = useMemo(
    () => (destinations ?? []).filter((dest) => filter === '' || dest.name.toLowerCase().includes(filter.toLowerCase())),
    [destinations, filter],
  );
  const choose = (folder: string) => {
    props.onClose();
    void moveToAction(props.path, folder);
  };
  return (
    <Modal title={t('sidebar.move_to_dialog_title', { name: props.name })} onCancel={props.onClose}>
      <p>{t('sidebar.move_select_destination')}</p>
      <input autoFocus value={filter} placeholder={t('sidebar.move_filter_placeholder')} onChange={(event) => setFilter(event.target.value)} />
      <ul className="move-dialog__list">
        {shown.map((dest) => (
          <li key={dest.path}>
            <button type="button" style={{ paddingLeft: 8 + dest.depth * 14 }} onClick={() => choose(dest.path)}>
              {dest.depth === 0 ? t('sidebar.move_root_label', { name: baseNameOf(props.vaultPath) }) : dest.name}
            </button>
          </li>
        ))}
      </ul>
      {destinations !== null && shown.length === 0 && <p>{t('sidebar.move_no_destinations')}</p>}
      <div className="sidebar-modal__buttons">
        <button type="button" onClick={props.onClose}>
          {t('common.cancel')}
        </button>
      </div>
    </Modal>
  );
}

export function SidebarToast() {
  const toast = useSidebarUiStore((s) => s.toast);
  return toast === null ? null : (
    <Toast>
      <div className="sidebar-toast" role="status">
        {toast}
      </div>
    </Toast>
  );
}
