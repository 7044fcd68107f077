// Writing the open deck: its first save (a new deck gets its file once it holds something worth
// keeping), the autosave one second after the last change, the save key, and the write when the
// editor closes.
//
// Two windows may hold the same deck. Every write compares the file with the text this window
// last read or wrote (the store's `lastSavedContent`); when another writer changed it meanwhile,
// nothing is written and the editor shows the conflict, so the other window's edits are never
// silently replaced. "Reload" takes the file's text (the window's own text stays one undo away);
// "Keep mine" writes over it.

import { resolveVaultMarkdownName } from '../../sidebar';
import { fsService, useAppStore } from '../../shell';
import { prismFolder } from '../assets/assetFiles';
import type { Presentation } from '../deck/types';
import { deckFileStem } from '../panel/deckNames';
import { usePrismStore } from '../prismStore';
import { useEditorViewStore } from './editorViewStore';

const placeholder_image = /placeholder_\d+(?:_\d+)?\.png/i;
const placeholder_titles = new Set(['', 'Untitled', 'Title']);

/** The title the first save names the file by: the front-matter title, else the first slide's. */
export function deckTitle(presentation: Presentation): string {
  const own = typeof presentation.frontmatter.title === 'string' ? presentation.frontmatter.title.trim() : '';
  if (own !== '' && own !== 'Untitled') return own;
  return presentation.slides[0]?.title.trim() ?? '';
}

/** A new deck gets its file once it has more than two slides, over 500 characters or a real title. */
export function worthFirstSave(presentation: Presentation, text: string): boolean {
  if (placeholder_image.test(text)) return false;
  return presentation.slides.length > 2 || text.length > 500 || !placeholder_titles.has(deckTitle(presentation));
}

/** The file name of a first save: "Prism_" and the UTC time for a placeholder title, else the title's stem cut to 60. */
export function firstSaveName(presentation: Presentation, now: Date = new Date()): string {
  const title = deckTitle(presentation);
  if (placeholder_titles.has(title)) return `Prism_${now.toISOString().slice(0, 19).replace(/[:.]/g, '-')}.md`;
  return `${deckFileStem(title, { keepUnderscore: false, limit: 60 }).stem}.md`;
}

let first_save_tried: string | null = null;
// One first save at a time: keystrokes arriving while the name is asked for must not write a second file.
let first_save_running = false;

/** Forgets which first save was tried (the deck closed). */
export function resetFirstSave(): void {
  first_save_tried = null;
}

/** Runs when the text changes while the deck has no file; answers the written path or null. */
export async function firstSave(): Promise<string | null> {
  const state = usePrismStore.getState();
  const vaultPath = useAppStore.getState().vaultPath;
  const { presentation, scriptContent: text } = state;
  if (!vaultPath || !presentation || state.isAIProcessing || state.currentFilePath) return null;
  if (!worthFirstSave(presentation, text)) return null;
  const key = `${text.length}\u001f${presentation.slides.length}\u001f${deckTitle(presentation)}`;
  if (key === first_save_tried || first_save_running) return null;
  first_save_tried = key;
  first_save_running = true;
  try {
    const folder = prismFolder(vaultPath);
    const answer = await resolveVaultMarkdownName(vaultPath, firstSaveName(presentation), 'create_unique');
    const path = `${folder}/${answer.resolved_name}`;
    await fsService.mkdir(folder, { recursive: true }).catch(() => undefined);
    await fsService.writeTextFile(path, text);
    // The deck may have been left while the name was asked for.
    if (usePrismStore.getState().currentFilePath !== null || usePrismStore.getState().view !== 'editor') return path;
    usePrismStore.getState().adoptDeckFile(path, text);
    return path;
  } catch (err) {
    first_save_tried = null;
    console.error('[Vovov] the first save failed:', err);
    return null;
  } finally {
    first_save_running = false;
  }
}

export type SaveOutcome = 'saved' | 'conflict' | 'failed' | 'skipped';

/** Writes `text` to the open deck unless another writer changed the file since this window's last read or write. */
export async function writeDeck(options: { overwrite?: boolean } = {}): Promise<SaveOutcome> {
  const state = usePrismStore.getState();
  const path = state.currentFilePath;
  if (!path || !useAppStore.getState().vaultPath) return 'skipped';
  const text = state.scriptContent;
  try {
    if (!options.overwrite) {
      const onDisk = await fsService.readTextFile(path).catch(() => null);
      if (onDisk !== null && onDisk !== state.lastSavedContent && onDisk !== text) {
        useEditorViewStore.getState().setConflict(true);
        return 'conflict';
      }
    }
    await fsService.writeTextFile(path, text);
    if (usePrismStore.getState().currentFilePath === path) usePrismStore.getState().markSavedAs(text);
    useEditorViewStore.getState().setConflict(false);
    return 'saved';
  } catch (err) {
    console.error('[Vovov] saving the deck failed:', err);
    return 'failed';
  }
}

/** "Reload": the file's text replaces this window's, which stays one undo step away. */
export async function reloadFromDisk(): Promise<void> {
  const path = usePrismStore.getState().currentFilePath;
  if (!path) return;
  try {
    const onDisk = await fsService.readTextFile(path);
    const store = usePrismStore.getState();
    store.pushUndo();
    store.setScriptContent(onDisk);
    store.markSavedAs(onDisk);
    useEditorViewStore.getState().setConflict(false);
  } catch (err) {
    console.error('[Vovov] reloading the deck failed:', err);
  }
}

const AUTOSAVE_MS = 1000;
let autosave_timer: ReturnType<typeof setTimeout> | null = null;

function cancelAutosave(): boolean {
  if (autosave_timer === null) return false;
  clearTimeout(autosave_timer);
  autosave_timer = null;
  return true;
}

/**
 * Follows the store while the editor is shown: a text change of a deck without a file tries the
 * first save; one of a dirty deck with a file restarts the one-second autosave. Answers the stop
 * function.
 */
export function startDeckSaving(): () => void {
  const unsubscribe = usePrismStore.subscribe((next, prev) => {
    // A director request's end counts as a change: the first save waits for it.
    const requestEnded = prev.isAIProcessing && !next.isAIProcessing;
    if (next.scriptContent === prev.scriptContent && next.currentFilePath === prev.currentFilePath && !requestEnded) return;
    if (!next.currentFilePath) {
      void firstSave();
      return;
    }
    if (!next.isDirty || !useAppStore.getState().vaultPath) return;
    cancelAutosave();
    autosave_timer = setTimeout(() => {
      autosave_timer = null;
      void writeDeck();
    }, AUTOSAVE_MS);
  });
  if (!usePrismStore.getState().currentFilePath) void firstSave();
  return () => {
    unsubscribe();
    cancelAutosave();
  };
}

/** The save key: writes now (with a file and a vault). */
export function saveNow(): Promise<SaveOutcome> {
  cancelAutosave();
  return writeDeck();
}

/**
 * Leaving the editor: a pending autosave is written at once and the chat saved. When another
 * window changed the file, nothing is written and the editor stays open on the conflict
 * (answers false).
 */
export async function closeEditor(): Promise<boolean> {
  const pending = cancelAutosave();
  const { isDirty, currentFilePath } = usePrismStore.getState();
  if ((pending || isDirty) && currentFilePath) {
    const outcome = await writeDeck();
    if (outcome === 'conflict') return false;
  }
  resetFirstSave();
  useEditorViewStore.getState().setConflict(false);
  await usePrismStore.getState().closeDeck(useAppStore.getState().vaultPath ?? undefined);
  return true;
}
