// What the home view's controls do: each action runs the deck operation, logs a failure with the
// "[Vovov]" tag, and rescans so the list shows what the folder now holds.

import { t } from '../../i18n';
import { useAppStore, windowService } from '../../shell';
import { openPrismInNewWindow } from '../../windows';
import { usePrismStore, type DeckCard } from '../prismStore';
import { deleteDeck, duplicateDeck, openDeckFromCard, refreshDeckList, renameDeck } from './deckLibrary';
import { useHomeStore } from './homeStore';

const vault = () => useAppStore.getState().vaultPath;

export async function rescanDecks(): Promise<void> {
  const home = useHomeStore.getState();
  home.setScanning(true);
  try {
    await refreshDeckList(vault());
  } finally {
    useHomeStore.getState().setScanning(false);
  }
}

export function openCard(card: DeckCard): Promise<void> {
  return openDeckFromCard(card.filePath, vault()).then(() => undefined);
}

export async function renameCard(card: DeckCard, title: string): Promise<void> {
  try {
    await renameDeck(card, title, vault());
  } catch (err) {
    console.error('[Vovov] rename failed:', err);
  }
  await rescanDecks();
}

export async function duplicateCard(card: DeckCard): Promise<void> {
  try {
    await duplicateDeck(card, vault());
  } catch (err) {
    console.error('[Vovov] duplicate failed:', err);
  }
  await rescanDecks();
}

export async function deleteCard(card: DeckCard): Promise<void> {
  try {
    await deleteDeck(card);
  } catch (err) {
    console.error('[Vovov] delete failed:', err);
  }
  await rescanDecks();
}

export function openCardInWindow(card: DeckCard): void {
  openPrismInNewWindow(card.filePath, card.title).catch((err: unknown) => console.error('[NewWindow] Prism window error:', err));
}

/** A deck window on the home; the main window goes back to its core panel. */
export async function openHomeInNewWindow(): Promise<void> {
  try {
    await openPrismInNewWindow();
    useAppStore.getState().navigateTo('core');
  } catch (err) {
    window.alert(`${t('prism.topbar_failed_to_open_window')} ${String(err)}`);
  }
}

export function leavePrism(detached: boolean): void {
  if (detached) windowService.close().catch((err: unknown) => console.error('[Vovov] closing the window failed:', err));
  else useAppStore.getState().navigateTo('core');
}

export function createBlankDeck(theme?: string): void {
  usePrismStore.getState().newDeck(theme);
}
