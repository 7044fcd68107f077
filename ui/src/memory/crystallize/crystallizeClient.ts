// Turns one vault file into a crystal note through the remote crystallize service: a note goes
// as text with its paragraphs numbered, a media or PDF file as Base64 bytes; the answer is
// written under QUORVANTIS/crystals, and a source note gets markers on the cited paragraphs,
// `qmc_status: crystallized` and a back-link stamp.
//
// Nothing of a private folder ever leaves the device: such a file is refused before anything is
// read. The source note is read again just before it is marked: when it changed while the
// service was working (the user typed on), its body is kept as it now is and only the status
// and the stamp are written, so no typing is lost to the markers.

import { bytesToBase64, useAppStore } from '../../shell';
import { baseUrlFor, remoteHeaders, type RemoteSettings } from '../../remote';
import { t } from '../../i18n';
import { isSanctumPath, namespaceForPath } from '../sanctumSet';
import {
  citedParagraphs,
  crystalFileName,
  crystallizedStamp,
  crystals_folder,
  freeCrystalName,
  isMultimodalExtension,
  markAllParagraphs,
  markCitedParagraphs,
  max_media_bytes,
  mediaSourceType,
  mimeTypeFor,
  noteSourceType,
} from './crystalRules';
import { ShellCoreAdapter, type AdapterFile } from './ShellCoreAdapter';

export interface NoticeHandle {
  hide(): void;
}

export interface Notifier {
  show(message: string, durationMs?: number): NoticeHandle;
}

export type CrystallizeTrigger = 'single' | 'batch';

interface CrystallizeAnswer {
  readonly status?: string;
  readonly crystal_markdown?: string;
  readonly code?: string;
  readonly message?: string;
}

/** The metering id of one crystallization: "crystal_" and 32 hex digits. */
function outcomeEventId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return `crystal_${[...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
}

async function postCrystallize(settings: RemoteSettings, body: Record<string, unknown>): Promise<CrystallizeAnswer> {
  const response = await fetch(`${baseUrlFor(settings, 'strip_all')}/api/crystallize`, {
    method: 'POST',
    headers: remoteHeaders(settings, { json: true }),
    body: JSON.stringify(body),
  });
  if (!response.ok) {
    const text = (await response.text().catch(() => '')).slice(0, 200);
    console.error(`[QMC] crystallize HTTP ${response.status}`);
    return { status: 'error', message: `HTTP ${response.status}: ${text}` };
  }
  const answer: unknown = await response.json();
  return typeof answer === 'object' && answer !== null ? (answer as CrystallizeAnswer) : { status: 'error' };
}

function forged(answer: CrystallizeAnswer): string | null {
  return answer.status === 'success' && typeof answer.crystal_markdown === 'string' && answer.crystal_markdown !== '' ? answer.crystal_markdown : null;
}

async function writeCrystal(adapter: ShellCoreAdapter, file: AdapterFile, markdown: string): Promise<string> {
  await adapter.createFolder(crystals_folder).catch(() => undefined);
  const name = freeCrystalName(crystalFileName(file.basename, new Date()), (candidate) => adapter.exists(`${crystals_folder}/${candidate}`));
  const path = `${crystals_folder}/${name}`;
  await adapter.create(path, markdown);
  return path;
}

function alreadyCrystallizedMedia(adapter: ShellCoreAdapter, file: AdapterFile): boolean {
  const withoutExtension = file.path.replace(/\.[^./]*$/, '');
  return adapter.listFolder(crystals_folder, { extensions: ['md'] }).some((crystal) => {
    const origin = adapter.getFrontmatter(crystal.path).origin_source;
    return typeof origin === 'string' && (origin.includes(file.path) || origin.includes(withoutExtension));
  });
}

function frontMatterStatus(data: Record<string, unknown>): unknown {
  return data.status ?? data.qmc_status;
}

export interface CrystallizeOptions {
  readonly settings: RemoteSettings;
  readonly silent?: boolean;
  readonly force?: boolean;
  readonly trigger?: CrystallizeTrigger;
}

/** Answers the vault-relative path of the new crystal, or null after a refusal or failure (told through the notifier). */
export async function crystallizeFile(adapter: ShellCoreAdapter, notifier: Notifier, file: AdapterFile, options: CrystallizeOptions): Promise<string | null> {
  const { settings, silent = false, force = false, trigger = 'batch' } = options;
  const say = (message: string, durationMs?: number): NoticeHandle => (silent ? { hide: () => {} } : notifier.show(message, durationMs));
  const absolute = `${adapter.vaultPath}/${file.path}`;
  if (isSanctumPath(absolute)) {
    say(t('core.crystallizer_sanctum_blocked'));
    console.warn('[QMC] private file refused:', file.path);
    return null;
  }
  const common = {
    trigger,
    output_language: settings.outputLanguage || 'en',
    qmc_event_id: outcomeEventId(),
    vault_context: { namespace: namespaceForPath(absolute) },
  };
  let processing: NoticeHandle | null = null;
  try {
    if (isMultimodalExtension(file.extension)) {
      if (!force && alreadyCrystallizedMedia(adapter, file)) {
        say(t('core.crystallizer_already'));
        return null;
      }
      if (file.size > max_media_bytes) {
        say(t('core.crystallizer_too_large'));
        return null;
      }
      processing = say(t('core.crystallizer_processing_multimodal'), 0);
      const bytes = await adapter.readBinary(file.path);
      const answer = await postCrystallize(settings, {
        file_data: bytesToBase64(bytes),
        mime_type: mimeTypeFor(file.extension),
        filename: file.name,
        source_type: mediaSourceType(file.extension),
        ...common,
        origin_path: file.path,
      });
      const markdown = forged(answer);
      if (markdown === null) {
        say(t('core.crystallizer_failed', { msg: answer.message || t('core.crystallizer_unknown_error') }));
        return null;
      }
      const crystal = await writeCrystal(adapter, file, markdown);
      say(t('core.crystallizer_forged', { name: crystal.slice(crystal.lastIndexOf('/') + 1) }));
      return crystal;
    }

    const original = await adapter.read(file.path);
    if (original.trim() === '') {
      say(t('core.crystallizer_empty'));
      return null;
    }
    await adapter.refreshFile(file.path);
    const data = adapter.getFrontmatter(file.path);
    if (!force && frontMatterStatus(data) === 'crystallized') {
      say(t('core.crystallizer_already'));
      return null;
    }
    processing = say(t('core.crystallizer_processing'), 0);
    const marked = markAllParagraphs(original);
    const answer = await postCrystallize(settings, {
      content: marked.count > 0 ? marked.text : original,
      filename: file.basename,
      source_type: noteSourceType(file.basename, data.qmc_source_type),
      ...common,
      origin_path: file.path.replace(/\.md$/, ''),
    });
    const markdown = forged(answer);
    if (markdown === null) {
      if (answer.code === 'TOO_LONG' || (answer.message ?? '').includes('TOO_LONG')) {
        await adapter.updateFrontmatter(file.path, (fm) => {
          fm.qmc_status = 'manual_review';
        });
        say(t('core.crystallizer_too_long'));
        return null;
      }
      say(t('core.crystallizer_failed', { msg: answer.message || t('core.crystallizer_unknown_error') }));
      return null;
    }
    const crystal = await writeCrystal(adapter, file, markdown);
    // Marked from the text that was sent, unless the note changed meanwhile.
    if ((await adapter.read(file.path)) === original) {
      await adapter.modify(file.path, markCitedParagraphs(original, citedParagraphs(markdown)));
    }
    await adapter.updateFrontmatter(file.path, (fm) => {
      fm.qmc_status = 'crystallized';
    });
    await adapter.modify(file.path, (await adapter.read(file.path)) + crystallizedStamp(crystal, new Date()));
    say(t('core.crystallizer_forged', { name: crystal.slice(crystal.lastIndexOf('/') + 1) }));
    return crystal;
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    console.error('[QMC] crystallization failed:', message);
    say(t('core.crystallizer_failed', { msg: message }));
    return null;
  } finally {
    processing?.hide();
  }
}

/** The open editor as far as forging touches it: its text and a whole-document replacement. */
interface EditorDocument {
  readonly state: { readonly doc: { readonly length: number; toString(): string } };
  dispatch(transaction: { changes: { from: number; to: number; insert: string } }): void;
}

function isEditorDocument(view: unknown): view is EditorDocument {
  const candidate = view as Partial<EditorDocument> | null;
  return typeof candidate?.dispatch === 'function' && typeof candidate.state?.doc?.toString === 'function';
}

export interface ForgeRequest {
  /** Absolute. */
  readonly activeFile: string;
  readonly vaultPath: string;
  readonly settings: RemoteSettings;
  readonly onStatus?: (message: string) => void;
  readonly trigger?: CrystallizeTrigger;
  readonly syncEditor?: boolean;
  /** A notifier that also shows each message (the page's notices); none by default. */
  readonly notifier?: Notifier;
}

export interface ForgeResult {
  readonly crystalPath: string | null;
  readonly lastStatus: string | null;
}

/**
 * Forges the file shown in the editor (or a proposal's source). Forging again is allowed. The
 * editor shows the new text only when it still shows this file with the text it had before,
 * so nothing typed meanwhile is replaced.
 */
export async function forgeCrystal(request: ForgeRequest): Promise<ForgeResult> {
  const { activeFile, vaultPath, settings, trigger = 'single', syncEditor = true } = request;
  const adapter = new ShellCoreAdapter(vaultPath);
  await adapter.init();
  const relative = activeFile.startsWith(`${adapter.vaultPath}/`) ? activeFile.slice(adapter.vaultPath.length + 1) : activeFile.replace(/^\/+/, '');
  const file = adapter.getFileMeta(relative);
  if (!file) throw new Error(`File not found in vault index: ${relative}`);
  const editorBefore = syncEditor && file.extension === 'md' ? editorTextOf(vaultPath, activeFile) : null;
  let lastStatus: string | null = null;
  const notifier: Notifier = {
    show(message, durationMs) {
      lastStatus = message;
      request.onStatus?.(message);
      return request.notifier?.show(message, durationMs) ?? { hide: () => {} };
    },
  };
  const crystalPath = await crystallizeFile(adapter, notifier, file, { settings, silent: false, force: true, trigger });
  if (editorBefore !== null && crystalPath !== null) {
    const text = await adapter.read(relative);
    const view = useAppStore.getState().editorView;
    if (editorTextOf(vaultPath, activeFile) === editorBefore && isEditorDocument(view)) {
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
    }
  }
  return { crystalPath, lastStatus };
}

function editorTextOf(vaultPath: string, activeFile: string): string | null {
  const state = useAppStore.getState();
  if (state.vaultPath !== vaultPath || state.activeFile !== activeFile || !isEditorDocument(state.editorView)) return null;
  return state.editorView.state.doc.toString();
}
