// The document editor of the active tab: loads the file, builds the editor with its extensions,
// saves a second after typing stops, and hosts the header, outline, formatting bar and
// statistics. The editor is rebuilt when the tab, theme, font, line height, spell checking or
// interface language changes; the text typed so far survives every rebuild.

import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { markdown } from '@codemirror/lang-markdown';
import { openSearchPanel, search, searchKeymap } from '@codemirror/search';
import { EditorSelection, EditorState, StateEffect, StateField, Transaction } from '@codemirror/state';
import { Decoration, EditorView, highlightActiveLine, keymap, placeholder, type DecorationSet } from '@codemirror/view';
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { ExportNotice, ExportPanel, exportPanelPropsForNote } from '../export';
import { rescanFileTree } from '../filetree';
import { useCurrentUiLocale, useT } from '../i18n';
import { vaultEventBus } from '../memory';
import { fsService, keyHint, markFirstScreenShown, movedPath, openerService, path_moved_event, samePath, useAppStore, type PathMovedDetail } from '../shell';
import { DROP_PRIORITY, useDropZone } from '../windows';
import { useAddToProjectStore, toVaultRelativeMember } from '../projects';
import { openEditorInNewWindow } from '../windows';
import { DocumentSaver, type SaveOutcome } from './documentSaver';
import { HistoryButtons } from './HistoryButtons';
import { activeVault, conflictCopyPath, copyDroppedFiles, createLinkedNote, listVaultFiles, saveDocumentText } from './documentActions';
import { editorKeyBindings, insertAtCursor } from './editorCommands';
import { editorTheme } from './editorTheme';
import { useEditorToast } from './editorToast';
import { FormattingBar } from './FormattingBar';
import { frontmatterFoldExtension } from './frontmatterFold';
import { markdownRenderExtension } from './markdownRender';
import { readingModeExtension, setReadingMode } from './readingMode';
import { OutlinePanel } from './OutlinePanel';
import { readReplay, replayDelay, replayStartDelay } from './replay';
import { searchPhrases } from './searchPhrases';
import { countWords } from './textStats';
import { StatisticsBar } from './StatisticsBar';
import { mdlinkClickExtension, tagClickExtension, wikilinkClickExtension, wikilinkCompleteExtension, wikilinkHoverExtension } from './wikilinkExtensions';
import { findBlockLine, findHeadingLine, resolveWikilinkInVault, type LinkAnchor } from './wikilinks';

// The inline AI, loaded once a document is shown.
const SynapseFloat = lazy(() => import('./inlineAi/SynapseFloat'));

const setHighlight = StateEffect.define<{ from: number; to: number } | null>();
const locator_highlight = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    for (const effect of tr.effects) {
      if (effect.is(setHighlight)) {
        value =
          effect.value && effect.value.from < effect.value.to
            ? Decoration.set([Decoration.mark({ class: 'cm-locator-highlight' }).range(effect.value.from, effect.value.to)])
            : Decoration.none;
      }
    }
    return value.map(tr.changes);
  },
  provide: (f) => EditorView.decorations.from(f),
});

// Anchors of links followed into another document, applied once that document is shown.
const pending_anchors = new Map<string, LinkAnchor>();

function readCharRange(locator: unknown): [number, number] | null {
  if (typeof locator !== 'object' || locator === null) return null;
  const range = (locator as { char_range?: unknown }).char_range;
  if (!Array.isArray(range) || typeof range[0] !== 'number') return null;
  return [range[0], typeof range[1] === 'number' ? range[1] : range[0]];
}

function applyLocator(view: EditorView, locator: unknown): boolean {
  const range = readCharRange(locator);
  if (!range) return false;
  const length = view.state.doc.length;
  if (range[0] > length || range[0] < 0) {
    console.warn('[locator] char_range out of range, fallback to doc end');
    view.dispatch({ selection: EditorSelection.cursor(length), effects: EditorView.scrollIntoView(length, { y: 'end' }) });
    return true;
  }
  const to = Math.min(Math.max(range[1], range[0]), length);
  view.dispatch({
    selection: EditorSelection.range(range[0], to),
    effects: [EditorView.scrollIntoView(range[0], { y: 'center' }), setHighlight.of({ from: range[0], to })],
  });
  setTimeout(() => view.dispatch({ effects: setHighlight.of(null) }), 2000);
  return true;
}

function jumpToLine(view: EditorView, line: number, y: 'center' | 'start'): void {
  const from = view.state.doc.line(Math.min(line, view.state.doc.lines)).from;
  view.dispatch({ selection: EditorSelection.cursor(from), effects: EditorView.scrollIntoView(from, { y, yMargin: 80 }) });
  view.focus();
}

export interface DocumentPaneProps {
  readonly path: string;
  readonly detached: boolean;
}

type SaveStatus = 'idle' | 'saving' | 'saved';

export function DocumentPane({ path, detached }: DocumentPaneProps) {
  const t = useT();
  const locale = useCurrentUiLocale();
  const resolvedTheme = useAppStore((s) => s.resolvedTheme);
  const fontSize = useAppStore((s) => s.settings.editorFontSize);
  const lineHeight = useAppStore((s) => s.settings.editorLineHeight);
  const spellCheck = useAppStore((s) => s.settings.editorSpellCheck);
  const isReadingMode = useAppStore((s) => s.isReadingMode);
  const isAIPanelOpen = useAppStore((s) => s.isAIPanelOpen);
  const typewriterQueue = useAppStore((s) => s.typewriterQueue);
  const pendingLocator = useAppStore((s) => s.pendingLocator);

  const [loaded, setLoaded] = useState<{ path: string; text: string } | null>(null);
  // Why the document could not be shown: its file is gone, or it could not be read.
  const [unavailable, setUnavailable] = useState<'missing' | 'unreadable' | null>(null);
  const [status, setStatus] = useState<SaveStatus>('idle');
  const [words, setWords] = useState(0);
  const [view, setView] = useState<EditorView | null>(null);
  // The document whose editor is on screen: assistive tools (and the desktop smoke run) read
  // aria-busy to know when the note is readable.
  const [shownPath, setShownPath] = useState<string | null>(null);
  const [outlineOpen, setOutlineOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [replaying, setReplaying] = useState(false);
  const [createPrompt, setCreatePrompt] = useState<string | null>(null);
  const [exportOpen, setExportOpen] = useState(false);
  const hostRef = useRef<HTMLDivElement | null>(null);
  const paneRef = useRef<HTMLDivElement | null>(null);
  const saverRef = useRef<DocumentSaver | null>(null);
  const latestText = useRef<{ path: string; text: string } | null>(null);
  const lastDrop = useRef(0);

  const showToast = useEditorToast((s) => s.show);

  // Stable for the document's life: a new language must not read the file again under a
  // pending save (that would put the disk's older text back into the editor).
  const tRef = useRef(t);
  tRef.current = t;
  const onOutcome = useCallback(
    (outcome: SaveOutcome) => {
      const t = tRef.current;
      const store = useAppStore.getState();
      if (outcome.kind === 'saving') setStatus('saving');
      else if (outcome.kind === 'saved') {
        setStatus('saved');
        if (latestText.current?.text === outcome.text) store.setDirty(false);
        setTimeout(() => setStatus((s) => (s === 'saved' ? 'idle' : s)), 2000);
      } else if (outcome.kind === 'kept_both') {
        setStatus('idle');
        store.setDirty(false);
        const name = outcome.copyPath.slice(outcome.copyPath.lastIndexOf('/') + 1);
        showToast(t('editor.kept_both', { name }));
        // The tab follows the user's text, which now lives in the copy.
        const retarget = (id: string) => (samePath(id, outcome.path) ? outcome.copyPath : id);
        useAppStore.setState((s) => ({ openTabs: s.openTabs.map(retarget), activeFile: s.activeFile === null ? null : retarget(s.activeFile) }));
      } else {
        setStatus('idle');
        console.error('[Editor] Auto-save failed:', outcome.error);
      }
    },
    [showToast],
  );

  // Loading: a result for a tab that is no longer active is dropped.
  useEffect(() => {
    let current = true;
    setLoaded(null);
    setUnavailable(null);
    void fsService.readTextFile(path).then(
      (text) => {
        if (!current || useAppStore.getState().activeFile !== path) return;
        useAppStore.getState().setActiveFileContent(text);
        setWords(countWords(text));
        latestText.current = { path, text };
        // The document belongs to the vault it was read from, also for the save that flushes it
        // while a switch to another vault tears the editor down.
        const vault = activeVault();
        saverRef.current = new DocumentSaver(
          {
            saveText: (p, body, base) => saveDocumentText(vault, p, body, base),
            conflictCopyPath: (p) => conflictCopyPath(vault, p),
          },
          path,
          text,
          onOutcome,
        );
        setLoaded({ path, text });
      },
      (err: unknown) => {
        console.error('[Editor] Failed to load file:', err);
        // The window's first screen is this notice, not a note.
        markFirstScreenShown();
        void fsService.exists(path).then(
          (exists) => current && setUnavailable(exists ? 'unreadable' : 'missing'),
          () => current && setUnavailable('unreadable'),
        );
      },
    );
    return () => {
      current = false;
    };
  }, [path, onOutcome]);

  // The file moved or was renamed (by any road) while it is open here: the text not yet saved
  // goes to the new path, never back to the old one, when this pane makes way for the moved tab.
  useEffect(() => {
    const onMoved = (event: Event) => {
      const { from, to } = (event as CustomEvent<PathMovedDetail>).detail;
      const saver = saverRef.current;
      if (saver) {
        const next = movedPath(saver.path, from, to);
        if (next !== saver.path) saver.moveTo(next);
      }
      const latest = latestText.current;
      if (latest) latestText.current = { ...latest, path: movedPath(latest.path, from, to) };
    };
    window.addEventListener(path_moved_event, onMoved);
    return () => window.removeEventListener(path_moved_event, onMoved);
  }, []);

  // The editor itself.
  useEffect(() => {
    const host = hostRef.current;
    if (!loaded || !host) return;
    const vault = activeVault();
    const docText = latestText.current?.path === loaded.path ? latestText.current.text : loaded.text;
    const replay = readReplay(useAppStore.getState().typewriterQueue, loaded.path);
    const state = EditorState.create({
      doc: replay?.mode === 'new' ? '' : docText,
      extensions: [
        locator_highlight,
        history(),
        keymap.of([...editorKeyBindings(), ...defaultKeymap, ...historyKeymap, ...searchKeymap]),
        EditorView.lineWrapping,
        highlightActiveLine(),
        EditorView.contentAttributes.of({ spellcheck: spellCheck ? 'true' : 'false' }),
        placeholder(t('editor.placeholder')),
        markdown(),
        search({ top: true }),
        searchPhrases(t),
        editorTheme(resolvedTheme === 'dark', fontSize, lineHeight),
        markdownRenderExtension(null, vault, loaded.path),
        readingModeExtension(useAppStore.getState().isReadingMode),
        frontmatterFoldExtension(),
        wikilinkClickExtension(
          () => useAppStore.getState().fileTree,
          (target, anchor) => followLink(target, anchor),
          activeVault,
          (target) => resolveInVault(target),
          (target, _raw, modifiers) => {
            if (modifiers.mod) setCreatePrompt(target);
            else showToast(t('editor.wikilink_file_not_found', { name: target }));
          },
        ),
        mdlinkClickExtension(),
        tagClickExtension((tag) => useAppStore.getState().setSearchQuery(`#${tag}`)),
        wikilinkHoverExtension(resolveInVault, (p) => fsService.readTextFile(p)),
        wikilinkCompleteExtension(() => listVaultFiles(activeVault() ?? ''), activeVault),
        EditorView.updateListener.of((update) => {
          if (!update.docChanged) return;
          const text = update.state.doc.toString();
          latestText.current = { path: loaded.path, text };
          const store = useAppStore.getState();
          store.setActiveFileContent(text);
          setWords(countWords(text));
          // A replay writes no undo step and is saved once it is done.
          if (update.transactions.some((tr) => tr.annotation(Transaction.addToHistory) === false)) return;
          store.setDirty(true);
          saverRef.current?.schedule(text);
        }),
      ],
    });
    const editor = new EditorView({ state, parent: host });
    host.style.visibility = 'hidden';
    const frame = requestAnimationFrame(() => {
      host.style.visibility = '';
      setShownPath(loaded.path);
      markFirstScreenShown();
      const store = useAppStore.getState();
      const locator = store.consumePendingLocator(loaded.path);
      const anchor = pending_anchors.get(loaded.path);
      pending_anchors.delete(loaded.path);
      if (locator !== null && applyLocator(editor, locator)) return;
      if (anchor) jumpToAnchor(editor, anchor);
      else editor.scrollDOM.scrollTop = store.getScrollPosition(loaded.path);
    });
    useAppStore.getState().setEditorView(editor);
    setView(editor);

    function followLink(target: string, anchor: LinkAnchor) {
      if (samePath(target, loaded?.path ?? '')) {
        jumpToAnchor(editor, anchor);
        return;
      }
      if (anchor.blockId || anchor.heading) pending_anchors.set(target, anchor);
      useAppStore.getState().setActiveFile(target);
    }
    function jumpToAnchor(target: EditorView, anchor: LinkAnchor) {
      if (!anchor.blockId && !anchor.heading) return;
      const text = target.state.doc.toString();
      const line = anchor.blockId ? findBlockLine(text, anchor.blockId) : findHeadingLine(text, anchor.heading ?? '');
      if (line === null) showToast(t('editor.anchor_not_found', { anchor: anchor.blockId ? `^${anchor.blockId}` : `#${anchor.heading ?? ''}` }));
      else jumpToLine(target, line, 'center');
    }

    return () => {
      cancelAnimationFrame(frame);
      // A pending save is written, never dropped, when the editor goes away.
      void saverRef.current?.flush();
      // Under the path the document has now, when it was moved while open.
      useAppStore.getState().saveScrollPosition(latestText.current?.path ?? loaded.path, editor.scrollDOM.scrollTop);
      if (useAppStore.getState().editorView === editor) useAppStore.getState().setEditorView(null);
      editor.destroy();
      setView(null);
      setShownPath(null);
    };
  }, [loaded, resolvedTheme, fontSize, lineHeight, spellCheck, locale, t, showToast]);

  // Reading mode shows every line rendered; the editor follows it without a rebuild.
  useEffect(() => {
    view?.dispatch({ effects: setReadingMode.of(isReadingMode) });
  }, [view, isReadingMode]);

  // Flush on window close.
  useEffect(() => {
    const flush = () => void saverRef.current?.flush();
    window.addEventListener('beforeunload', flush);
    window.addEventListener('pagehide', flush);
    return () => {
      window.removeEventListener('beforeunload', flush);
      window.removeEventListener('pagehide', flush);
    };
  }, []);

  // A file changed by someone else is read again while the buffer holds nothing unsaved.
  useEffect(() => {
    if (!loaded) return;
    return vaultEventBus.subscribe({
      id: 'editor-document',
      match: (p) => samePath(p, loaded.path),
      onEvent: () => {
        const saver = saverRef.current;
        if (!saver || saver.hasPending || useAppStore.getState().isDirty || !view) return;
        void fsService.readTextFile(loaded.path).then(
          (text) => {
            if (saver.hasPending || text === saver.baseText || text === view.state.doc.toString()) return;
            saver.rebase(text);
            view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, annotations: Transaction.addToHistory.of(false) });
          },
          () => {},
        );
      },
    });
  }, [loaded, view]);

  // A later locator for the shown document.
  useEffect(() => {
    if (!view || !loaded || pendingLocator === null || !samePath(pendingLocator.path, loaded.path)) return;
    const locator = useAppStore.getState().consumePendingLocator(loaded.path);
    if (locator !== null) applyLocator(view, locator);
  }, [pendingLocator, view, loaded]);

  // Replay of assistant text, line by line, without undo steps.
  useEffect(() => {
    if (!view || !loaded) return;
    const replay = readReplay(typewriterQueue, loaded.path);
    if (!replay) return;
    const lines = replay.content.split('\n');
    let next = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;
    setReplaying(true);
    const append = (count: number) => {
      const chunk = lines.slice(next, next + count);
      const end = view.state.doc.length;
      const lead = next > 0 || (replay.mode !== 'new' && end > 0) ? '\n' : '';
      next += chunk.length;
      const insert = lead + chunk.join('\n');
      view.dispatch({
        changes: { from: end, insert },
        selection: EditorSelection.cursor(end + insert.length),
        effects: EditorView.scrollIntoView(end + insert.length),
        annotations: Transaction.addToHistory.of(false),
      });
    };
    const finish = () => {
      setReplaying(false);
      const store = useAppStore.getState();
      store.setTypewriterQueue(null);
      const text = view.state.doc.toString();
      store.setActiveFileContent(text);
      setWords(countWords(text));
    };
    const step = () => {
      append(1);
      if (next < lines.length) timer = setTimeout(step, replayDelay(lines.length));
      else finish();
    };
    timer = setTimeout(step, replayStartDelay(replay.mode));
    return () => {
      if (timer !== null) clearTimeout(timer);
      if (next < lines.length) {
        append(lines.length - next);
        finish();
      }
    };
  }, [typewriterQueue, view, loaded]);

  useDropZone({
    ref: paneRef,
    priority: DROP_PRIORITY.editor,
    onDrop: (paths) => {
      const now = Date.now();
      if (now - lastDrop.current < 500 || !view || !loaded) return;
      lastDrop.current = now;
      void copyDroppedFiles(activeVault(), loaded.path, paths).then((embeds) => {
        for (const embed of embeds) insertAtCursor(view, embed);
      });
    },
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && event.shiftKey && event.key.toLowerCase() === 'o') {
        event.preventDefault();
        setOutlineOpen((open) => !open);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const name = path.slice(path.lastIndexOf('/') + 1);
  const store = useAppStore.getState();
  const runCommand = (command: () => void) => {
    setMenuOpen(false);
    command();
  };

  return (
    <div className="editor-doc" ref={paneRef}>
      <header className="editor-doc__header">
        <HistoryButtons />
        <h1 className="editor-doc__name">{name}</h1>
        <span className="editor-doc__status" role="status" data-testid="save-status">
          {status === 'saving' ? t('editor.saving') : status === 'saved' ? '✓' : ''}
        </span>
        <span className="editor-doc__spacer" />
        <div className="editor-doc__menu">
          <button type="button" aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => setMenuOpen((o) => !o)}>
            {t('editor.commands')}
          </button>
          {menuOpen && (
            <ul role="menu" className="editor-menu">
              <li role="menuitem" onClick={() => runCommand(() => view && openSearchPanel(view))}>
                {t('editor.find_replace')} <kbd>{keyHint('Mod+F')}</kbd>
              </li>
              <li role="menuitem" onClick={() => runCommand(() => setOutlineOpen(true))}>
                {t('editor.outline')} <kbd>{keyHint('Mod+Shift+O')}</kbd>
              </li>
              <li role="menuitem" onClick={() => runCommand(() => void openerService.revealItemInDir(path))}>
                {t('sidebar.reveal_in_file_manager')}
              </li>
              {!detached && (
                <li role="menuitem" onClick={() => runCommand(() => store.setMoveToRequest({ path }))}>
                  {t('editor.move_to')}
                </li>
              )}
              {!detached && (
                <li role="menuitem" onClick={() => runCommand(() => addToProject(path))}>
                  {t('projects.add_to_project')}
                </li>
              )}
              <li role="menuitem" onClick={() => runCommand(() => setExportOpen(true))}>
                {t('mobile_export.menu_export')}
              </li>
              {!detached && (
                <li role="menuitem" onClick={() => runCommand(() => void openEditorInNewWindow(path))}>
                  {t('editor.open_in_new_window')}
                </li>
              )}
              <li role="menuitem" onClick={() => runCommand(() => store.toggleReadingMode())}>
                {isReadingMode ? t('editor.exit_reading_mode') : t('editor.reading_mode')}
              </li>
            </ul>
          )}
        </div>
        <button type="button" onClick={() => store.toggleReadingMode()} aria-pressed={isReadingMode}>
          {isReadingMode ? t('editor.exit_reading_mode') : t('editor.reading_mode')}
        </button>
        {!detached && (
          <button type="button" onClick={() => store.toggleAIPanel()} aria-pressed={isAIPanelOpen}>
            {t('editor.assistant_panel')}
          </button>
        )}
      </header>
      <ExportNotice notePath={path} />
      <div className="editor-doc__body">
        {!loaded && unavailable === null && <div className="editor-doc__loading">⬡</div>}
        {unavailable !== null && (
          <div className="editor-doc__unavailable" role="alert">
            <p className="editor-doc__unavailable-title">
              {unavailable === 'missing' ? t('editor.file_missing', { name }) : t('editor.file_unreadable', { name })}
            </p>
            {unavailable === 'missing' && <p>{t('editor.file_missing_hint')}</p>}
            <button type="button" onClick={() => store.closeTab(path)}>
              {t('editor.close_tab')}
            </button>
          </div>
        )}
        <div className="editor-doc__host" ref={hostRef} data-testid="editor-host" aria-busy={shownPath !== path} />
        {replaying && <span className="editor-doc__badge">{t('editor.writing')}</span>}
        {outlineOpen && view && <OutlinePanel view={view} onClose={() => setOutlineOpen(false)} />}
        {view && (
          <Suspense fallback={null}>
            <SynapseFloat view={view} path={path} />
          </Suspense>
        )}
      </div>
      {/* A file that is gone or unreadable has no text to format or count. */}
      {!isReadingMode && unavailable === null && view && <FormattingBar view={view} />}
      {!isReadingMode && unavailable === null && <StatisticsBar text={latestText.current?.text ?? ''} words={words} />}
      {!isReadingMode && !isAIPanelOpen && !detached && (
        <button type="button" className="editor-doc__chat" onClick={() => store.setAIPanelOpen(true)}>
          {t('editor.open_chat')}
        </button>
      )}
      {exportOpen && <ExportPanel {...exportPanelPropsForNote(latestText.current?.text ?? '', path, activeVault())} onClose={() => setExportOpen(false)} />}
      {createPrompt !== null && (
        <div className="editor-prompt" role="dialog" aria-modal="true">
          <p>{t('editor.wikilink_create_prompt', { name: createPrompt })}</p>
          <button type="button" onClick={() => setCreatePrompt(null)}>
            {t('editor.cancel')}
          </button>
          <button
            type="button"
            onClick={() => {
              const target = createPrompt;
              setCreatePrompt(null);
              const vault = activeVault();
              if (!vault) return;
              createLinkedNote(vault, target).then(
                (created) => {
                  // In the tree as it opens, not only once the watcher's rescan comes round.
                  useAppStore.getState().insertFileNode(created);
                  useAppStore.getState().setActiveFile(created);
                  void rescanFileTree();
                },
                (err: unknown) => {
                  console.error('[Wikilink] Failed to create note:', err);
                  showToast(t('editor.wikilink_file_not_found', { name: target }));
                },
              );
            }}
          >
            {t('editor.create')}
          </button>
        </div>
      )}
    </div>
  );
}

/** Offers the file to the add-to-project sheet as a picked member. */
function addToProject(path: string): void {
  const vault = activeVault();
  const member = vault ? toVaultRelativeMember(path, vault) : null;
  if (member) useAddToProjectStore.getState().open([member], 'pick');
}

function resolveInVault(target: string): Promise<string | null> {
  const vault = activeVault();
  return resolveWikilinkInVault(target, vault, {
    exists: (p) => fsService.exists(p),
    listFiles: () => listVaultFiles(vault ?? ''),
  });
}
