// The inline AI's state and what the user can do with it, apart from any view: the editor, the
// remote client and the memory lookup come in through ports, so every transition can be driven
// in a test. A request belongs to the float that started it: once the float is closed (or a
// newer request started) its answer is dropped.

import { createStore } from 'zustand/vanilla';
import {
  DizazedError,
  freeTextContent,
  gammaRequestBody,
  lineEndAt,
  MEMORY_QUERY_CHARS,
  SOURCE_BOUND_ACTIONS,
  snapshotHolds,
  startsWithEditingVerb,
  withMemoryInFront,
  type DizazedClient,
  type DizazedFailure,
  type EditorReading,
  type SourceSnapshot,
  type SynapseActionId,
} from '../../chat';

export type FloatMode = 'idle' | 'minibar' | 'expanded' | 'forging' | 'result' | 'gamma_result' | 'error';

export type FloatRequest =
  | { readonly kind: 'action'; readonly action: Exclude<SynapseActionId, 'translate' | 'gamma'> }
  | { readonly kind: 'translate'; readonly lang: string }
  | { readonly kind: 'free_text'; readonly prompt: string }
  | { readonly kind: 'gamma' };

export interface FloatState {
  readonly mode: FloatMode;
  readonly result: string;
  readonly gammaUrl: string | null;
  readonly failure: DizazedFailure | null;
  /** The last request, repeated by Regenerate and Retry. */
  readonly last: FloatRequest | null;
  /** Where the answer goes: the range it was made from, or the whole note. */
  readonly source: SourceSnapshot | null;
  /** The answer stands for its source text, so the source must not have changed. */
  readonly sourceBound: boolean;
  readonly copied: boolean;
}

export interface FloatEditor {
  reading(): EditorReading;
  replace(from: number, to: number, insert: string): void;
  /** Puts two line breaks at `at`, then types `text` after them. */
  typeBelow(at: number, text: string): void;
}

export interface FloatPorts {
  editor(): FloatEditor | null;
  readonly client: Pick<DizazedClient, 'synapse' | 'gamma'>;
  isBlockedForCloud(path: string): boolean;
  outputLanguage(): string;
  /** The memory block recalled for the query; empty when there is none. */
  memoryContext(query: string): Promise<string>;
  copyText(text: string): Promise<void>;
  openUrl(url: string): Promise<void>;
  /** The media workstation takes the keyboard while it is open. */
  workstationOpen(): boolean;
}

const closed: FloatState = {
  mode: 'idle',
  result: '',
  gammaUrl: null,
  failure: null,
  last: null,
  source: null,
  sourceBound: false,
  copied: false,
};

const source_changed: DizazedFailure = { key: 'synapse_float.error_source_changed' };

function isAbort(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}

export function createSynapseFloat(ports: FloatPorts) {
  const store = createStore<FloatState>(() => closed);
  let running: AbortController | null = null;
  let generation = 0;

  const set = (patch: Partial<FloatState>) => store.setState(patch);
  const mode = () => store.getState().mode;

  function close(): void {
    generation += 1;
    running?.abort();
    running = null;
    store.setState(closed, true);
  }

  function fail(failure: DizazedFailure): void {
    set({ mode: 'error', failure, result: '', gammaUrl: null });
  }

  function sourceOf(reading: EditorReading, wholeNote: boolean): SourceSnapshot {
    return wholeNote
      ? { file: reading.file, text: reading.text, from: 0, to: reading.text.length, wholeNote }
      : { file: reading.file, text: reading.text, from: reading.from, to: reading.to, wholeNote };
  }

  async function run(request: FloatRequest): Promise<void> {
    const editor = ports.editor();
    if (editor === null) return;
    const reading = editor.reading();
    const selection = reading.text.slice(reading.from, reading.to);
    const wholeNote = request.kind !== 'free_text' && selection.trim() === '';
    const body = wholeNote ? reading.text : selection;
    // An empty note has nothing to work on; free text needs only its prompt.
    if (request.kind === 'free_text' ? request.prompt.trim() === '' : body.trim() === '') return;

    generation += 1;
    const mine = generation;
    running?.abort();
    const controller = new AbortController();
    running = controller;
    const sourceBound = request.kind === 'translate' || (request.kind === 'action' && SOURCE_BOUND_ACTIONS.has(request.action));
    set({ mode: 'forging', last: request, source: sourceOf(reading, wholeNote), sourceBound, failure: null, result: '', gammaUrl: null, copied: false });

    const current = () => mine === generation;
    const options = { activeFile: reading.file, signal: controller.signal };
    try {
      // Refused before memory is looked up, so nothing of the note is even queried.
      if (reading.file !== null && ports.isBlockedForCloud(reading.file)) throw new DizazedError({ key: 'synapse_float.sanctum_blocked' });
      if (request.kind === 'gamma') {
        const url = await ports.client.gamma(gammaRequestBody(body, !wholeNote, ports.outputLanguage()), options);
        if (current()) set({ mode: 'gamma_result', gammaUrl: url });
        return;
      }
      let content = body;
      let action: string = request.kind === 'action' ? request.action : request.kind === 'translate' ? 'translate' : 'refine';
      if (request.kind === 'free_text') {
        content = freeTextContent(request.prompt, selection);
        if (!startsWithEditingVerb(request.prompt)) content = withMemoryInFront(await ports.memoryContext(content.slice(0, MEMORY_QUERY_CHARS)), content);
        action = 'refine';
      } else if (request.kind === 'action' && request.action === 'boardroom') {
        content = withMemoryInFront(await ports.memoryContext(body.slice(0, MEMORY_QUERY_CHARS)), body);
      }
      if (!current()) return;
      const result = await ports.client.synapse(request.kind === 'translate' ? { action, content, target_lang: request.lang } : { action, content }, options);
      if (current()) set({ mode: 'result', result });
    } catch (error) {
      if (!current() || isAbort(error)) return;
      if (error instanceof DizazedError) fail(error.failure);
      else {
        console.error('[Dizazed] request failed:', error);
        fail({ key: 'synapse_float.error_failed' });
      }
    } finally {
      if (running === controller) running = null;
    }
  }

  // The range an answer replaces, or null (with the float showing why) when it may not be used.
  function usableSource(editor: FloatEditor): { from: number; to: number; reading: EditorReading } | null {
    const { source, sourceBound } = store.getState();
    const reading = editor.reading();
    if (source === null) return null;
    if (sourceBound && !snapshotHolds(source, reading)) {
      fail(source_changed);
      return null;
    }
    if (source.wholeNote) return { from: 0, to: reading.text.length, reading };
    return sourceBound ? { from: source.from, to: source.to, reading } : { from: reading.from, to: reading.to, reading };
  }

  return {
    store,
    close,
    run,

    /** Ctrl+J: opens the menu from nothing or the minibar, closes everything else. */
    shortcut(): void {
      if (ports.workstationOpen()) return;
      if (mode() === 'idle' || mode() === 'minibar') set({ ...closed, mode: 'expanded' });
      else close();
    },
    escape(): void {
      if (ports.workstationOpen() || mode() === 'forging' || mode() === 'idle') return;
      close();
    },
    pointerDownOutside(): void {
      if (mode() === 'idle' || mode() === 'forging') return;
      close();
    },
    /** The mouse was released over a selection in the editor. */
    selectionReleased(): void {
      if (mode() === 'idle') set({ mode: 'minibar' });
    },
    openMenu(): void {
      if (mode() !== 'forging') set({ ...closed, mode: 'expanded' });
    },

    regenerate(): Promise<void> {
      const last = store.getState().last;
      return last === null ? Promise.resolve() : run(last);
    },

    accept(): void {
      const editor = ports.editor();
      const { mode: now, result } = store.getState();
      if (editor === null || now !== 'result') return;
      const target = usableSource(editor);
      if (target === null) return;
      editor.replace(target.from, target.to, result);
      close();
    },

    insertBelow(): void {
      const editor = ports.editor();
      const { mode: now, result } = store.getState();
      if (editor === null || now !== 'result') return;
      const target = usableSource(editor);
      if (target === null) return;
      const at = lineEndAt(target.reading.text, target.to);
      close();
      editor.typeBelow(at, result);
    },

    insertGammaLink(label: string): void {
      const editor = ports.editor();
      const { gammaUrl, source } = store.getState();
      if (editor === null || gammaUrl === null) return;
      const reading = editor.reading();
      const end = source === null || source.wholeNote ? reading.text.length : Math.min(source.to, reading.text.length);
      const at = lineEndAt(reading.text, end);
      close();
      editor.replace(at, at, `\n\n[${label}](${gammaUrl})`);
    },
    async copyGammaLink(): Promise<void> {
      const url = store.getState().gammaUrl;
      if (url === null) return;
      await ports.copyText(url);
      if (store.getState().gammaUrl === url) set({ copied: true });
    },
    openGamma(): Promise<void> {
      const url = store.getState().gammaUrl;
      return url === null ? Promise.resolve() : ports.openUrl(url);
    },
  };
}

export type SynapseFloat = ReturnType<typeof createSynapseFloat>;
