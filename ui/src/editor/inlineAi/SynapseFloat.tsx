// The editor's inline AI on the document view: the minibar at a selection, the action menu with
// its free-text input, the running request, and the answer with its ways into the note.

import { EditorSelection } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useT } from '../../i18n';
import { openerService, useAppStore } from '../../shell';
import {
  AnswerMarkdown,
  createDizazedClient,
  createEgressGuard,
  createSearchService,
  invokeCoreRecall,
  previewText,
  resolveOutputLanguage,
  retrieveMemory,
  SYNAPSE_ACTIONS,
  SYNAPSE_GROUP_KEYS,
  TRANSLATION_TARGETS,
  type MemoryMode,
  type SynapseActionId,
  type SynapseGroup,
} from '../../chat';
import type { RemoteSettings } from '../../remote';
import { createEmbeddingService, recallQueryVector } from '../../embedding';
import { placeFloat, type FloatAnchor } from './floatPlacement';
import { createSynapseFloat, type FloatEditor, type FloatRequest, type SynapseFloat as FloatController } from './synapseFloatStore';
import './synapseFloat.css';

const TYPE_BELOW_STEP = { chars: 2, ms: 16 };
const PREVIEW_STEP = { chars: 3, ms: 12 };
const RECALL_TIMEOUT_SECS = 90;
const EMPTY_MANIFEST: ReadonlySet<string> = new Set();
const ignoreLink = () => {};

interface SynapseWindowHooks {
  __synapseDirectAction?: (action: string) => void;
  __synapseDirectTranslate?: (lang: string) => void;
  __synapseShowExpanded?: () => void;
}

function remoteSettings(): RemoteSettings {
  const { serverUrl, apiKey, outputLanguage } = useAppStore.getState().settings;
  return { serverUrl, apiKey, outputLanguage };
}

function outputLanguage(): string {
  return resolveOutputLanguage(useAppStore.getState().settings.outputLanguage, navigator.language ?? '');
}

function editorAdapter(view: EditorView, path: string): FloatEditor {
  return {
    reading() {
      const { from, to } = view.state.selection.main;
      return { file: path, text: view.state.doc.toString(), from, to };
    },
    replace(from, to, insert) {
      const end = from + insert.length;
      view.dispatch({ changes: { from, to, insert }, selection: EditorSelection.cursor(end), effects: EditorView.scrollIntoView(end) });
      view.focus();
    },
    typeBelow(at, text) {
      let position = at + 2;
      view.dispatch({ changes: { from: at, insert: '\n\n' }, selection: EditorSelection.cursor(position), effects: EditorView.scrollIntoView(position) });
      let next = 0;
      const step = () => {
        if (view.dom.isConnected === false || next >= text.length) return;
        const chunk = text.slice(next, next + TYPE_BELOW_STEP.chars);
        next += chunk.length;
        view.dispatch({
          changes: { from: position, insert: chunk },
          selection: EditorSelection.cursor(position + chunk.length),
          effects: EditorView.scrollIntoView(position + chunk.length),
        });
        position += chunk.length;
        if (next < text.length) setTimeout(step, TYPE_BELOW_STEP.ms);
      };
      setTimeout(step, TYPE_BELOW_STEP.ms);
      view.focus();
    },
  };
}

const recall = createSearchService({
  embedQuery: recallQueryVector(createEmbeddingService(), remoteSettings),
  invokeRecall: invokeCoreRecall,
  recallTimeoutSecs: () => RECALL_TIMEOUT_SECS,
});

function memoryContext(query: string): Promise<string> {
  const state = useAppStore.getState();
  const egress = createEgressGuard();
  return retrieveMemory(
    {
      recall: (request) => recall.recall(request, state.vaultPath ?? ''),
      isBlockedForCloud: egress.isBlockedForCloud,
      readTextForCloud: egress.readTextForCloud,
    },
    state.vaultPath,
    query,
    (state.settings.memoryMode || 'smart') as MemoryMode,
  ).then((result) => result.memoryContext);
}

function createController(view: EditorView, path: string): FloatController {
  const egress = createEgressGuard();
  const client = createDizazedClient({
    fetch: (input, init) => window.fetch(input, init),
    settings: remoteSettings,
    outputLanguage,
    isBlockedForCloud: egress.isBlockedForCloud,
    randomBytes: (count) => crypto.getRandomValues(new Uint8Array(count)),
    setTimer: (run, ms) => window.setTimeout(run, ms),
    clearTimer: (timer) => window.clearTimeout(timer as number),
  });
  return createSynapseFloat({
    editor: () => editorAdapter(view, path),
    client,
    isBlockedForCloud: egress.isBlockedForCloud,
    outputLanguage,
    memoryContext,
    copyText: (text) => navigator.clipboard?.writeText(text) ?? Promise.reject(new Error('no clipboard')),
    openUrl: (url) => openerService.openUrl(url),
    workstationOpen: () => document.documentElement.hasAttribute('data-facet-workstation-open'),
  });
}

/**
 * The selection (or the cursor line) and the line above it (the nearest one with text, such as
 * the paragraph's heading), on screen: whole lines across the text column, so the float leaves
 * both readable. Null when the selection is not laid out.
 */
function floatAnchorOf(view: EditorView): FloatAnchor | null {
  const { doc, selection } = view.state;
  const { from, to, empty, head } = selection.main;
  const start = view.coordsAtPos(empty ? head : from);
  if (start === null) return null;
  const first = doc.lineAt(empty ? head : from);
  let above = first.number - 1;
  while (above > 1 && doc.line(above).text.trim() === '') above -= 1;
  const guard = view.lineBlockAt(above >= 1 ? doc.line(above).from : first.from);
  const last = view.lineBlockAt(empty ? head : to);
  const column = view.contentDOM.getBoundingClientRect();
  return { x: start.left, keep: { left: column.left, right: column.right, top: guard.top + view.documentTop, bottom: last.bottom + view.documentTop } };
}

function requestFor(action: SynapseActionId): FloatRequest | null {
  if (action === 'gamma') return { kind: 'gamma' };
  if (action === 'translate') return null;
  return { kind: 'action', action };
}

/** Types the preview out, three characters every 12 ms. */
function useTypedPreview(full: string): string {
  const [shown, setShown] = useState(0);
  useEffect(() => {
    setShown(0);
    if (full === '') return;
    const timer = setInterval(
      () =>
        setShown((count) => {
          const next = Math.min(full.length, count + PREVIEW_STEP.chars);
          if (next >= full.length) clearInterval(timer);
          return next;
        }),
      PREVIEW_STEP.ms,
    );
    return () => clearInterval(timer);
  }, [full]);
  return full.slice(0, shown);
}

function ButtonRow({ buttons }: { buttons: readonly (readonly [string, () => void])[] }) {
  return (
    <div className="synapse-float__actions">
      {buttons.map(([label, onClick]) => (
        <button key={label} type="button" onClick={onClick}>
          {label}
        </button>
      ))}
    </div>
  );
}

export function SynapseFloat({ view, path }: { view: EditorView; path: string }) {
  const t = useT();
  const controller = useMemo(() => createController(view, path), [view, path]);
  const state = useSyncExternalStore(controller.store.subscribe, controller.store.getState);
  const floatRef = useRef<HTMLDivElement | null>(null);
  const [prompt, setPrompt] = useState('');
  const [languagesOpen, setLanguagesOpen] = useState(false);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const full_preview = previewText(state.mode === 'result' ? state.result : '');
  const preview = useTypedPreview(full_preview);
  // Built once per answer: the typing re-renders the float every few milliseconds, and only the
  // typed layer changes.
  const preview_space = useMemo(() => <AnswerMarkdown text={full_preview} manifest={EMPTY_MANIFEST} onLink={ignoreLink} />, [full_preview]);

  useEffect(() => () => controller.close(), [controller]);

  // Keyboard, mouse and the window hooks of the editor's own menus.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'j') {
        event.preventDefault();
        controller.shortcut();
      } else if (event.key === 'Escape' && controller.store.getState().mode !== 'idle') {
        controller.escape();
      }
    };
    const onMouseUp = () => {
      // The selection is final once the release has been handled by the editor.
      setTimeout(() => {
        if (!view.state.selection.main.empty) controller.selectionReleased();
      }, 0);
    };
    const onPointerDown = (event: MouseEvent) => {
      if (floatRef.current && event.target instanceof Node && floatRef.current.contains(event.target)) return;
      controller.pointerDownOutside();
    };
    const hooks = window as unknown as SynapseWindowHooks;
    hooks.__synapseDirectAction = (action) => {
      const request = requestFor(action as SynapseActionId);
      if (request !== null) void controller.run(request);
    };
    hooks.__synapseDirectTranslate = (lang) => void controller.run({ kind: 'translate', lang });
    hooks.__synapseShowExpanded = () => controller.openMenu();
    window.addEventListener('keydown', onKey);
    view.contentDOM.addEventListener('mouseup', onMouseUp);
    document.addEventListener('mousedown', onPointerDown, true);
    return () => {
      window.removeEventListener('keydown', onKey);
      view.contentDOM.removeEventListener('mouseup', onMouseUp);
      document.removeEventListener('mousedown', onPointerDown, true);
      delete hooks.__synapseDirectAction;
      delete hooks.__synapseDirectTranslate;
      delete hooks.__synapseShowExpanded;
    };
  }, [controller, view]);

  useEffect(() => {
    if (state.mode === 'expanded') {
      setPrompt('');
      setLanguagesOpen(false);
    }
  }, [state.mode]);

  useLayoutEffect(() => {
    const element = floatRef.current;
    if (state.mode === 'idle' || element === null) return;
    const size = { width: element.offsetWidth, height: element.offsetHeight };
    setPosition(placeFloat(floatAnchorOf(view), size, { width: window.innerWidth, height: window.innerHeight }, view.scrollDOM.getBoundingClientRect()));
  }, [state.mode, view]);

  if (state.mode === 'idle') return null;

  const groups: SynapseGroup[] = ['forge', 'analyze', 'create'];
  const style = position ? { left: position.left, top: position.top } : { visibility: 'hidden' as const };
  const failureText = state.failure === null ? '' : 'key' in state.failure ? t(state.failure.key) : state.failure.text;

  return (
    <div
      ref={floatRef}
      className={`synapse-float synapse-float--${state.mode}`}
      style={style}
      role="dialog"
      aria-label={t('synapse_float.float_label')}
      data-testid="synapse-float"
      data-mode={state.mode}
    >
      {state.mode === 'minibar' && (
        <div className="synapse-float__minibar">
          {SYNAPSE_ACTIONS.filter((action) => action.id === 'refine' || action.id === 'summarize').map((action) => (
            <button key={action.id} type="button" onClick={() => void controller.run(requestFor(action.id)!)}>
              {t(action.labelKey)}
            </button>
          ))}
          <button type="button" onClick={() => controller.openMenu()}>
            {t('synapse_float.minibar_more')}
          </button>
        </div>
      )}
      {state.mode === 'expanded' && (
        <div className="synapse-float__menu">
          <input
            className="synapse-float__input"
            autoFocus
            value={prompt}
            placeholder={t('synapse_float.input_placeholder')}
            onChange={(event) => setPrompt(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing && prompt.trim() !== '') {
                event.preventDefault();
                void controller.run({ kind: 'free_text', prompt });
              }
            }}
          />
          {groups.map((group) => (
            <div key={group} className="synapse-float__group" role="menu" aria-label={t(SYNAPSE_GROUP_KEYS[group])}>
              <span className="synapse-float__group-title">{t(SYNAPSE_GROUP_KEYS[group])}</span>
              {SYNAPSE_ACTIONS.filter((action) => action.group === group).map((action) => (
                <button
                  key={action.id}
                  type="button"
                  role="menuitem"
                  aria-expanded={action.id === 'translate' ? languagesOpen : undefined}
                  onClick={() => {
                    const request = requestFor(action.id);
                    if (request === null) setLanguagesOpen((open) => !open);
                    else void controller.run(request);
                  }}
                >
                  {t(action.labelKey)}
                </button>
              ))}
              {group === 'forge' && languagesOpen && (
                <div className="synapse-float__languages" role="menu">
                  {TRANSLATION_TARGETS.map((target) => (
                    <button
                      key={target.code}
                      type="button"
                      role="menuitem"
                      lang={target.code}
                      onClick={() => void controller.run({ kind: 'translate', lang: target.code })}
                    >
                      {target.label}
                    </button>
                  ))}
                </div>
              )}
            </div>
          ))}
        </div>
      )}
      {state.mode === 'forging' && (
        <p className="synapse-float__forging" role="status">
          {t('synapse_float.forging')}
        </p>
      )}
      {state.mode === 'result' && (
        <div className="synapse-float__result">
          <div className="synapse-float__preview">
            {/* The whole preview, unseen, holds the float at its final size while the text types
                out, so the buttons below stay where the pointer is about to press them. */}
            <div className="synapse-float__preview-space" aria-hidden="true">
              {preview_space}
            </div>
            <div className="synapse-float__preview-typed" data-testid="synapse-preview">
              <AnswerMarkdown
                text={preview}
                manifest={EMPTY_MANIFEST}
                onLink={(action) => {
                  if (action.kind === 'open') void openerService.openUrl(action.url);
                }}
              />
            </div>
          </div>
          <ButtonRow
            buttons={[
              [t('synapse_float.insert_below'), () => controller.insertBelow()],
              [t('synapse_float.accept'), () => controller.accept()],
              [t('synapse_float.regenerate'), () => void controller.regenerate()],
              [t('synapse_float.discard'), () => controller.close()],
            ]}
          />
        </div>
      )}
      {state.mode === 'gamma_result' && state.gammaUrl !== null && (
        <div className="synapse-float__gamma">
          <p className="synapse-float__gamma-title">{t('synapse_float.gamma_ready')}</p>
          <p className="synapse-float__gamma-url">{state.gammaUrl}</p>
          <ButtonRow
            buttons={[
              [t('synapse_float.gamma_open'), () => void controller.openGamma()],
              [state.copied ? t('synapse_float.gamma_copied') : t('synapse_float.gamma_copy'), () => void controller.copyGammaLink()],
              [t('synapse_float.gamma_insert'), () => controller.insertGammaLink(t('synapse_float.gamma_link_label'))],
              [t('synapse_float.gamma_close'), () => controller.close()],
            ]}
          />
        </div>
      )}
      {state.mode === 'error' && (
        <div className="synapse-float__error">
          <p role="alert">{failureText}</p>
          <ButtonRow
            buttons={[
              [t('synapse_float.error_retry'), () => void controller.regenerate()],
              [t('synapse_float.discard'), () => controller.close()],
            ]}
          />
        </div>
      )}
    </div>
  );
}

export default SynapseFloat;
