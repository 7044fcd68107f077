// The director's side effects: a request from the input (or from an image request event) sent
// as one stream, its frames applied to the store, generated images downloaded into the deck's
// assets, undo and redo of a modification, attachments and the note list of mentions.
//
// Deck guard: a request remembers the deck file it was made for. When another deck is open by
// the time a "content", "image_ready" or "modified" frame arrives, the request is aborted and the
// frame dropped; an image download re-checks the open deck when it finishes. A late answer never
// writes into another deck.

import { t } from '../../i18n';
import { bytesToBase64, dialogService, fsService, shellFS, useAppStore } from '../../shell';
import { createEgressGuard, createSearchService, invokeCoreRecall, retrieveMemory, type MemoryMode } from '../../chat';
import { createEmbeddingService, recallQueryVector } from '../../embedding';
import type { RemoteSettings } from '../../remote';
import { _downloadImageToLocal } from '../assets/assetLibrary';
import { _replaceSlideImage } from '../deck/edits';
import { parsePresentation } from '../deck/parse';
import type { Slide } from '../deck/types';
import { buildLayoutCatalog } from '../layouts/layoutRegistry';
import { usePrismStore } from '../prismStore';
import type { DirectorMessage } from '../store/chatFiles';
import { connectPrismSSE, type PrismFrame, type PrismStreamHandle } from './connectPrismSSE';
import {
  attachmentKind,
  attachmentPayloads,
  ATTACHMENT_EXTENSIONS,
  conversationHistory,
  deckIsEmpty,
  generateBody,
  inputNotes,
  memoryContext,
  mentionNotes,
  refineBody,
  requestKind,
  type NamedText,
  type NoteEntry,
} from './directorRequest';
import { useDirectorViewStore } from './directorViewStore';

export const REFINE_ENDPOINT = '/api/prism/refine';
export const GENERATE_ENDPOINT = '/api/prism/generate';

const RECALL_TIMEOUT_SECS = 90;

interface Run {
  /** The deck file the request was made for; null once forgotten or for an unsaved deck. */
  target: string | null;
  handle: PrismStreamHandle | null;
}

let run: Run | null = null;

const store = () => usePrismStore.getState();
const settings = (): RemoteSettings => useAppStore.getState().settings;
const random4 = () => Math.random().toString(36).slice(2, 6).padEnd(4, '0');

function say(role: DirectorMessage['role'], kind: string, content: string, extra: Partial<DirectorMessage> = {}, suffix = ''): void {
  const now = Date.now();
  store().addDirectorMessage({ ...extra, id: `${kind}-${now}${suffix}`, role, content, timestamp: now });
}

function slidesAt(text: string, numbers: readonly number[]): Slide[] | undefined {
  try {
    const slides = parsePresentation(text).slides;
    return numbers.flatMap((number) => {
      const slide = slides[number - 1];
      return slide ? [slide] : [];
    });
  } catch {
    return undefined;
  }
}

const deckStem = (path: string | null) => (path ? (path.split('/').pop() ?? '').replace(/\.md$/i, '') : null);

async function landImage(slideNumber: number, url: string, prompt: string | null): Promise<void> {
  const vaultPath = useAppStore.getState().vaultPath;
  const deck = store().currentFilePath;
  if (!vaultPath) {
    linkImage(slideNumber, url);
    return;
  }
  const local = await _downloadImageToLocal(url, slideNumber - 1, vaultPath, deckStem(deck), 'ai', prompt);
  // The person may have opened another deck while the image downloaded.
  if (store().currentFilePath !== deck) return;
  linkImage(slideNumber, local ?? url);
}

function linkImage(slideNumber: number, reference: string): void {
  const text = store().scriptContent;
  const next = _replaceSlideImage(text, slideNumber, reference);
  if (next !== text) store().setScriptContent(next);
}

const guarded = new Set(['content', 'image_ready', 'modified']);

/** Applies one frame of the running request (exported for tests). */
export function applyFrame(frame: PrismFrame): void {
  if (run && run.target !== null && guarded.has(String(frame.type)) && store().currentFilePath !== run.target) {
    run.handle?.abort();
    run.target = null;
    run = null;
    return;
  }
  switch (frame.type) {
    case 'status': {
      const message = typeof frame.message === 'string' ? frame.message : '';
      store().setAIProgress(0, message);
      say('assistant', 'status', `[${typeof frame.agent === 'string' && frame.agent ? frame.agent : 'prism'}] ${message}`, {}, `-${random4()}`);
      break;
    }
    case 'content':
      if (typeof frame.text === 'string') store().setScriptContent(frame.text);
      break;
    case 'image_ready': {
      const slideNumber = Number(frame.slide_index);
      const url = typeof frame.url === 'string' ? frame.url : '';
      const prompt = typeof frame.prompt === 'string' && frame.prompt !== '' ? frame.prompt : null;
      if (url && Number.isInteger(slideNumber) && slideNumber >= 1) void landImage(slideNumber, url, prompt);
      const content = prompt
        ? t('prism.director_sse_image_ready_with_prompt', { n: slideNumber, prompt: prompt.slice(0, 60) })
        : t('prism.director_sse_image_ready', { n: slideNumber });
      say('assistant', 'img', content, {}, `-${slideNumber}`);
      break;
    }
    case 'modified': {
      const numbers = Array.isArray(frame.slides_changed) ? frame.slides_changed.filter((n): n is number => typeof n === 'number') : [];
      const before = typeof frame.before_snapshot === 'string' ? frame.before_snapshot : undefined;
      const current = store().scriptContent;
      const summary = typeof frame.summary === 'string' && frame.summary.trim() !== '' ? frame.summary : `Modified slides: ${numbers.join(', ')}`;
      const extra: Partial<DirectorMessage> = { canUndo: true, slidesChanged: numbers, afterSnapshot: current };
      if (before !== undefined) extra.beforeSnapshot = before;
      if (numbers.length > 0) {
        if (before !== undefined) extra.beforeSlides = slidesAt(before, numbers);
        extra.afterSlides = slidesAt(current, numbers);
      }
      say('assistant', 'mod', summary, extra);
      break;
    }
    case 'progress': {
      const percent = Number(frame.percent);
      store().setAIProgress(Number.isFinite(percent) ? percent : store().aiProgress, typeof frame.message === 'string' ? frame.message : undefined);
      break;
    }
    case 'done':
      say('assistant', 'done', typeof frame.summary === 'string' && frame.summary !== '' ? frame.summary : 'Done.');
      break;
    case 'error':
      say('system', 'err', `Error: ${typeof frame.message === 'string' ? frame.message : String(frame.message ?? '')}`);
      break;
    default:
      break;
  }
}

function recallFor(): ReturnType<typeof createSearchService> {
  return createSearchService({
    embedQuery: recallQueryVector(createEmbeddingService(), settings),
    invokeRecall: invokeCoreRecall,
    recallTimeoutSecs: () => RECALL_TIMEOUT_SECS,
  });
}

async function recalledMemory(query: string): Promise<string> {
  const state = useAppStore.getState();
  const mode = (state.settings.memoryMode || 'smart') as MemoryMode;
  if (!store().directorCrystalEnabled || mode === 'off') return '';
  const egress = createEgressGuard();
  const recall = recallFor();
  const result = await retrieveMemory(
    {
      recall: (request) => recall.recall(request, state.vaultPath ?? ''),
      isBlockedForCloud: egress.isBlockedForCloud,
      readTextForCloud: egress.readTextForCloud,
    },
    state.vaultPath,
    query,
    mode,
  ).catch(() => ({ memoryContext: '' }));
  return result.memoryContext;
}

async function referencedNotes(): Promise<NamedText[]> {
  if (!useAppStore.getState().vaultPath) return [];
  const notes: NamedText[] = [];
  for (const note of store().directorReferencedNotes) {
    try {
      notes.push({ name: note.name, text: await shellFS.readFile(note.path) });
    } catch {
      // an unreadable note is left out of the request
    }
  }
  return notes;
}

const textOf = (text: string) => bytesToBase64(new TextEncoder().encode(text));

/** Sends the input (or an image request's message, tagged "image"); nothing for an empty input. */
export async function submitDirector(input: string, tag: string | null = null): Promise<void> {
  const state = store();
  if (state.isAIProcessing) return;
  const request = requestKind(input, tag, deckIsEmpty(state.presentation, state.currentFilePath), state.directorMessages.length === 0);
  if (!request) return;
  say('user', 'user', request.kind === 'generate' ? `Generate: ${request.text}` : request.text);
  state.pushUndo();
  state.setAIProcessing(true);
  state.setDirectorInputText('');

  const target = state.currentFilePath;
  const current: Run = { target, handle: null };
  run = current;
  const notes = await referencedNotes();
  const textFiles = store()
    .directorAttachedFiles.filter((file) => file.content !== undefined)
    .map((file) => ({ name: file.name, text: file.content ?? '' }));
  const context = {
    theme: store().currentTheme,
    lang: store().deckLang,
    imageStyle: store().imageStyle,
    memoryContext: memoryContext(await recalledMemory(request.text), notes, textFiles),
    layoutCatalog: buildLayoutCatalog(),
    history: conversationHistory(store().directorMessages),
    attachments: attachmentPayloads(store().directorAttachedFiles, textOf),
  };
  // The request was dropped (the deck guard or the editor's close) while its context was built.
  if (run !== current) return;
  const generate = request.kind === 'generate';
  const body = generate
    ? generateBody(request.text, inputNotes([...notes, ...textFiles]), context)
    : refineBody(request.text, store().scriptContent, store().currentSlideIndex, context);
  const finish = () => {
    if (run === current) run = null;
    current.target = null;
    store().setAIProcessing(false);
  };
  current.handle = connectPrismSSE({
    settings: settings(),
    endpoint: generate ? GENERATE_ENDPOINT : REFINE_ENDPOINT,
    body,
    onFrame: (frame) => {
      if (run === current) applyFrame(frame);
    },
    onError: (message, fromFrame) => {
      // An "error" frame already said so as a frame; saying it again as a broken connection would be a second message.
      if (!fromFrame && run === current) say('system', 'err', `${generate ? 'Generate error' : 'Connection error'}: ${message}`);
      finish();
    },
    onDone: finish,
  });
}

/** The editor closes: a running request stops and its late frames reach nobody. */
export function abortDirector(): void {
  run?.handle?.abort();
  run = null;
}

/** Undoes one modification: the current text is kept under the message for its redo. */
export function undoModification(message: DirectorMessage): void {
  if (!message.id) return;
  const state = store();
  useDirectorViewStore.getState().markUndone(message.id, state.scriptContent);
  if (typeof message.beforeSnapshot === 'string') state.setScriptContent(message.beforeSnapshot);
  else state.popUndo();
}

export function redoModification(message: DirectorMessage): void {
  if (!message.id) return;
  const stored = useDirectorViewStore.getState().undone[message.id];
  if (stored === undefined) return;
  store().setScriptContent(stored);
  useDirectorViewStore.getState().markRedone(message.id);
}

export async function attachFiles(): Promise<void> {
  let chosen: string | readonly string[] | null;
  try {
    chosen = await dialogService.open({ multiple: true, filters: [{ name: t('prism.director_attach_filter'), extensions: [...ATTACHMENT_EXTENSIONS] }] });
  } catch (err) {
    console.error('[Vovov] the attach dialog failed:', err);
    return;
  }
  const paths = chosen === null ? [] : typeof chosen === 'string' ? [chosen] : chosen;
  for (const path of paths) {
    const name = path.split('/').pop() ?? path;
    const kind = attachmentKind(path);
    try {
      if (kind.text) store().addDirectorAttachedFile({ path, name, content: await fsService.readTextFile(path), mime_type: 'text/plain' });
      else store().addDirectorAttachedFile({ path, name, data_base64: bytesToBase64(await fsService.readFile(path)), mime_type: kind.mediaType });
    } catch {
      store().addDirectorAttachedFile({ path, name });
    }
  }
}

export async function loadMentionNotes(compare: (a: string, b: string) => number): Promise<NoteEntry[]> {
  const vaultPath = useAppStore.getState().vaultPath;
  if (!vaultPath) return [];
  return mentionNotes(await shellFS.listFiles(vaultPath, true), vaultPath, compare);
}

/**
 * While the editor is shown: image requests from the drawer and the stage become director
 * requests, and the chat is saved one second after each change while a deck file is open.
 * Answers the stop function.
 */
export function installDirector(): () => void {
  const onImage = (event: Event) => {
    const detail = (event as CustomEvent<{ message?: string }>).detail;
    if (typeof detail?.message === 'string') void submitDirector(detail.message, 'image');
  };
  window.addEventListener('prism:ai-image-request', onImage);
  const unsubscribe = usePrismStore.subscribe((next, prev) => {
    const changed =
      next.directorMessages !== prev.directorMessages ||
      next.directorInputText !== prev.directorInputText ||
      next.directorCrystalEnabled !== prev.directorCrystalEnabled ||
      next.directorReferencedNotes !== prev.directorReferencedNotes;
    const vaultPath = useAppStore.getState().vaultPath;
    if (changed && next.currentFilePath && vaultPath && next.currentFilePath === prev.currentFilePath) void next.saveDeckChat(vaultPath);
  });
  return () => {
    window.removeEventListener('prism:ai-image-request', onImage);
    unsubscribe();
    abortDirector();
  };
}
