// A deck card's context menu and the rename and delete dialogs it opens.

import { useCallback, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { PrismDialog } from '../common/PrismDialog';
import { useDismiss } from '../common/useDismiss';
import type { DeckCard } from '../prismStore';
import { deleteCard, duplicateCard, openCardInWindow, renameCard } from './homeActions';
import { useHomeStore } from './homeStore';

export function DeckContextMenu() {
  const t = useT();
  const menu = useHomeStore((s) => s.menu);
  const closeMenu = useHomeStore((s) => s.closeMenu);
  const openDialog = useHomeStore((s) => s.openDialog);
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(ref, menu !== null, closeMenu);
  if (!menu) return null;
  const { card } = menu;
  const run = (action: () => void) => () => {
    closeMenu();
    action();
  };
  return (
    <div
      ref={ref}
      className="prism-menu"
      role="menu"
      aria-label={card.title}
      style={{ left: Math.min(menu.x, window.innerWidth - 220), top: Math.min(menu.y, window.innerHeight - 180) }}
    >
      <button type="button" role="menuitem" onClick={run(() => openCardInWindow(card))}>
        {t('prism.context_menu_open_in_window')}
      </button>
      <button type="button" role="menuitem" onClick={() => openDialog({ kind: 'rename', card })}>
        {t('prism.context_menu_rename')}
      </button>
      <button type="button" role="menuitem" onClick={run(() => void duplicateCard(card))}>
        {t('prism.context_menu_duplicate')}
      </button>
      <button type="button" role="menuitem" className="is-danger" onClick={() => openDialog({ kind: 'delete', card })}>
        {t('prism.context_menu_delete')}
      </button>
    </div>
  );
}

export function DeckRenameDialog({ card }: { card: DeckCard }) {
  const t = useT();
  const closeDialog = useHomeStore((s) => s.closeDialog);
  const [title, setTitle] = useState(card.title);
  const confirm = useCallback(() => {
    closeDialog();
    void renameCard(card, title);
  }, [card, title, closeDialog]);
  return (
    <PrismDialog title={t('prism.dialog_rename_title')} onClose={closeDialog}>
      <input
        className="prism-input"
        aria-label={t('prism.dialog_rename_title')}
        value={title}
        autoFocus
        onFocus={(event) => event.currentTarget.select()}
        onChange={(event) => setTitle(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.nativeEvent.isComposing) confirm();
        }}
      />
      <div className="prism-dialog__actions">
        <button type="button" className="prism-button prism-button--quiet" onClick={closeDialog}>
          {t('prism.dialog_rename_cancel')}
        </button>
        <button type="button" className="prism-button prism-button--primary" onClick={confirm}>
          {t('prism.dialog_rename_confirm')}
        </button>
      </div>
    </PrismDialog>
  );
}

export function DeleteDeckDialog({ card }: { card: DeckCard }) {
  const t = useT();
  const closeDialog = useHomeStore((s) => s.closeDialog);
  return (
    <PrismDialog title={t('prism.dialog_delete_title')} onClose={closeDialog}>
      <p>{t('prism.dialog_delete_message', { title: card.title })}</p>
      <div className="prism-dialog__actions">
        <button type="button" className="prism-button prism-button--quiet" onClick={closeDialog}>
          {t('prism.dialog_delete_cancel')}
        </button>
        <button
          type="button"
          className="prism-button prism-button--danger"
          onClick={() => {
            closeDialog();
            void deleteCard(card);
          }}
        >
          {t('prism.dialog_delete_confirm')}
        </button>
      </div>
    </PrismDialog>
  );
}
