// Opening a document or the audio engine in a window of its own. Each window loads the same
// page with its `mode`; its label is the kind and a time stamp in milliseconds, kept unique
// even when two windows are opened within the same millisecond.

import { t } from '../i18n';
import { windowService, type WindowCreateOptions } from '../shell';

let lastStamp = 0;

/** Date.now(), but never the same value twice on one page. */
export function uniqueWindowStamp(now: number = Date.now()): number {
  lastStamp = now > lastStamp ? now : lastStamp + 1;
  return lastStamp;
}

function lastComponent(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  return trimmed.slice(Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1);
}

export function editorWindowOptions(path: string, title: string | undefined, stamp: number): WindowCreateOptions {
  const name = title || lastComponent(path) || t('windows.document_fallback');
  return {
    label: `editor-${stamp}`,
    url: `index.html?mode=editor&file=${encodeURIComponent(path)}`,
    title: t('windows.editor_title', { name }),
    width: 1000,
    height: 750,
    minWidth: 600,
    minHeight: 400,
  };
}

export function audioWindowOptions(stamp: number): WindowCreateOptions {
  return {
    label: `audio-${stamp}`,
    url: 'index.html?mode=audio',
    title: t('windows.audio_title'),
    width: 1200,
    height: 800,
    minWidth: 800,
    minHeight: 500,
  };
}

/** A deck window: the Vovov home, or one deck when `deckPath` is given. */
export function prismWindowOptions(deckPath: string | null, deckTitle: string | undefined, stamp: number): WindowCreateOptions {
  return {
    label: `prism-${stamp}`,
    url: deckPath ? `index.html?mode=prism&deck=${encodeURIComponent(deckPath)}` : 'index.html?mode=prism',
    title: deckPath ? t('prism.window_title_deck', { title: deckTitle || lastComponent(deckPath).replace(/\.md$/i, '') }) : t('prism.header_brand'),
    width: 1400,
    height: 900,
    minWidth: 1000,
    minHeight: 600,
  };
}

/** Rejects with the shell's error when the window cannot be created: the home header shows it, the context menu logs it. */
export async function openPrismInNewWindow(deckPath: string | null = null, deckTitle?: string): Promise<void> {
  const options = prismWindowOptions(deckPath, deckTitle, uniqueWindowStamp());
  await windowService.create(options);
  console.info('[NewWindow] Prism window created:', options.label);
}

async function open(options: WindowCreateOptions, kind: 'Editor' | 'Audio'): Promise<void> {
  try {
    await windowService.create(options);
    console.info(`[NewWindow] ${kind} window created:`, options.label);
  } catch (err) {
    console.error(`[NewWindow] ${kind} window error:`, err);
  }
}

export function openEditorInNewWindow(path: string, title?: string): Promise<void> {
  return open(editorWindowOptions(path, title, uniqueWindowStamp()), 'Editor');
}

export function openAudioInNewWindow(): Promise<void> {
  return open(audioWindowOptions(uniqueWindowStamp()), 'Audio');
}
