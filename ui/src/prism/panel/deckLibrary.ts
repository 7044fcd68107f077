// The home view's deck operations: the scan of the deck folder into cards, opening a card, and
// rename, duplicate and delete through the vault-wide Markdown-name service. Every failure is
// logged with the "[Vovov]" tag and leaves the list as the next scan finds it.
//
// A deck's generated slides live in its render sidecar and its chat in a file named by its deck
// id, both keyed by the deck's file name: a rename moves them along (otherwise a renamed
// generated deck would fall back to its native layouts and lose its chat), and a duplicate copies
// the sidecar, whose entries are keyed by slide content and stay valid for the copy.

import { resolveVaultMarkdownName } from '../../sidebar';
import { fsService, useAppStore } from '../../shell';
import { prismFolder } from '../assets/assetFiles';
import { repairBlobUrls } from '../assets/assetLibrary';
import { resolveAllImages } from '../assets/imageResolver';
import { parsePresentation } from '../deck/parse';
import { usePrismStore, type DeckCard } from '../prismStore';
import { mergeSidecar, readRenderSidecar, renderSidecarPath, writeRenderSidecar } from '../render/sidecar';
import { chatFilePath } from '../store/chatFiles';
import { deckFileStem, duplicateDeckText, withTitle } from './deckNames';

export const no_active_vault = 'No active Vault';

export function folderOf(path: string): string {
  return path.slice(0, path.lastIndexOf('/'));
}

export function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The card of one deck text; `modifiedAt` as read from the file. */
export function deckCard(filePath: string, deckText: string, modifiedAt: number, sidecar: Awaited<ReturnType<typeof readRenderSidecar>>): DeckCard {
  const presentation = mergeSidecar(parsePresentation(deckText), sidecar);
  const { frontmatter } = presentation;
  // The parser fills absent keys with defaults; the card needs to know which keys the deck wrote.
  const written = /^---\n([\s\S]*?)\n---/.exec(deckText.trim())?.[1] ?? '';
  const has = (key: string) => new RegExp(`^${key}:`, 'm').test(written);
  const first = presentation.slides[0];
  const card: DeckCard = {
    title: (has('title') && text(frontmatter.title).trim()) || fileNameOf(filePath).replace(/\.md$/i, ''),
    filePath,
    theme: text(frontmatter.theme) || 'brutalist',
    slideCount: presentation.slides.length,
    modifiedAt,
    createdAt: has('created_at') ? text(frontmatter.created_at) : '',
    firstSlideTitle: first?.title ?? '',
    shareUrl: text(frontmatter.share_url),
    sharedAt: text(frontmatter.shared_at),
  };
  if (first) card.firstSlide = first;
  return card;
}

/** The deck files directly in the deck folder (".md", not hidden); none without a vault or folder. */
export async function listDeckPaths(vaultPath: string | null): Promise<string[]> {
  if (!vaultPath) return [];
  const folder = prismFolder(vaultPath);
  if (!(await fsService.exists(folder).catch(() => false))) return [];
  try {
    const entries = await fsService.readDir(folder);
    return entries.filter((entry) => !entry.isDirectory && !entry.name.startsWith('.') && /\.md$/i.test(entry.name)).map((entry) => `${folder}/${entry.name}`);
  } catch (err) {
    console.error('[Vovov] reading the deck folder failed:', err);
    return [];
  }
}

/** The decks as cards, newest first; an unreadable deck is skipped and logged. */
export async function scanDecks(vaultPath: string | null): Promise<DeckCard[]> {
  const cards: DeckCard[] = [];
  for (const path of await listDeckPaths(vaultPath)) {
    try {
      const deckText = await fsService.readTextFile(path);
      const modified = await fsService
        .stat(path)
        .then((stat) => stat.mtimeMs)
        .catch(() => Date.now());
      cards.push(deckCard(path, deckText, modified, await readRenderSidecar(path)));
    } catch (err) {
      console.error('[Vovov] skipping an unreadable deck:', fileNameOf(path), err);
    }
  }
  return cards.sort((a, b) => b.modifiedAt - a.modifiedAt);
}

let scan_generation = 0;

/** Scans into the store, then stores the list again once first-slide images resolved. */
export async function refreshDeckList(vaultPath: string | null = useAppStore.getState().vaultPath): Promise<DeckCard[]> {
  const generation = ++scan_generation;
  const cards = await scanDecks(vaultPath);
  // A later scan (a refresh, another vault) wins over a slower earlier one.
  if (generation !== scan_generation) return cards;
  usePrismStore.getState().setDeckList(cards);
  const firsts = cards.flatMap((card) => (card.firstSlide ? [card.firstSlide] : []));
  const resolved = await resolveAllImages(firsts).catch(() => new Map<string, string>());
  if (resolved.size > 0 && generation === scan_generation) usePrismStore.getState().setDeckList([...cards]);
  return cards;
}

/** Reads a deck (repairing object-URL images) and opens it in the editor; false when it cannot be read. */
export async function openDeckFromCard(filePath: string, vaultPath: string | null = useAppStore.getState().vaultPath): Promise<boolean> {
  let deckText: string;
  try {
    deckText = await fsService.readTextFile(filePath);
  } catch (err) {
    console.error('[Vovov] opening the deck failed:', err);
    return false;
  }
  if (deckText.includes('blob:') && vaultPath) {
    const repaired = await repairBlobUrls(deckText, vaultPath, fileNameOf(filePath));
    if (repaired.count > 0) {
      deckText = repaired.text;
      await fsService.writeTextFile(filePath, deckText).catch((err: unknown) => console.error('[Vovov] writing the repaired deck failed:', err));
    }
  }
  usePrismStore.getState().openDeck(filePath, deckText);
  if (vaultPath) await usePrismStore.getState().loadDeckChat(vaultPath);
  return true;
}

async function moveIfPresent(from: string | null, to: string | null): Promise<void> {
  if (!from || !to || from === to) return;
  if (!(await fsService.exists(from).catch(() => false))) return;
  await fsService.rename(from, to).catch((err: unknown) => console.error('[Vovov] moving a deck companion file failed:', err));
}

/**
 * Renames a deck to `title`. An empty or unchanged title cancels (false). A name another
 * Markdown file of the vault already uses refuses the rename before anything is written.
 */
export async function renameDeck(card: DeckCard, title: string, vaultPath: string | null): Promise<boolean> {
  const next = title.trim();
  if (next === '' || next === card.title) return false;
  const folder = folderOf(card.filePath);
  const { stem, fallback } = deckFileStem(next, { keepUnderscore: true });
  let target = `${folder}/${stem}.md`;
  if (target !== card.filePath) {
    if (!vaultPath) throw new Error(no_active_vault);
    const answer = await resolveVaultMarkdownName(vaultPath, `${stem}.md`, fallback ? 'create_unique' : 'fail', card.filePath);
    target = `${folder}/${answer.resolved_name}`;
  }
  const current = await fsService.readTextFile(card.filePath);
  const renamed = withTitle(current, next);
  await fsService.writeTextFile(card.filePath, renamed);
  if (target !== card.filePath) {
    try {
      await fsService.rename(card.filePath, target);
      await moveIfPresent(renderSidecarPath(card.filePath), renderSidecarPath(target));
      if (vaultPath) await moveIfPresent(chatFilePath(vaultPath, card.filePath), chatFilePath(vaultPath, target));
    } catch (err) {
      console.error('[Vovov] renaming the deck file failed; the new title stays in the old file:', err);
    }
  }
  return true;
}

/** Writes "<title> (Copy)" under a free variant of the deck's file name, with its sidecar. */
export async function duplicateDeck(card: DeckCard, vaultPath: string | null): Promise<string> {
  if (!vaultPath) throw new Error(no_active_vault);
  const current = await fsService.readTextFile(card.filePath);
  const answer = await resolveVaultMarkdownName(vaultPath, fileNameOf(card.filePath), 'create_unique');
  const target = `${folderOf(card.filePath)}/${answer.resolved_name}`;
  await fsService.writeTextFile(target, duplicateDeckText(current, card.title));
  const sidecar = await readRenderSidecar(card.filePath);
  if (sidecar) await writeRenderSidecar(target, sidecar).catch((err: unknown) => console.error('[Vovov] copying the render sidecar failed:', err));
  return target;
}

/** Removes the deck file only: its sidecar, chat and images stay. */
export async function deleteDeck(card: DeckCard): Promise<void> {
  await fsService.remove(card.filePath);
}
