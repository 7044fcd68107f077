// The deck editor: the top bar, the script column, the stage and the right panel in one of four
// arrangements, with the splitters of the full editor, the save conflict bar and present mode.
// The script column stays mounted while hidden, so its editor keeps its undo history.

import { useEffect } from 'react';
import { IconButton } from '../common/IconButton';
import { useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { ResizeHandle } from '../../windows';
import { installDirector } from '../director/directorService';
import { PresentMode } from '../present/PresentMode';
import { usePrismStore } from '../prismStore';
import { ScriptEditor } from '../script/ScriptEditor';
import { closeEditor, reloadFromDisk, startDeckSaving, writeDeck } from './deckSave';
import { installEditorKeys } from './editorKeys';
import { left_width, right_width, useEditorViewStore } from './editorViewStore';
import { RightPanel } from './RightPanel';
import { StageView } from './StageView';

function EditorTopBar() {
  const t = useT();
  const title = usePrismStore((s) => s.presentation?.frontmatter.title);
  const dirty = usePrismStore((s) => s.isDirty);
  const editorState = usePrismStore((s) => s.editorState);
  const focusStage = editorState === 'focus-stage';
  return (
    <header className="prism-topbar">
      <IconButton label={t('prism.editor_topbar_back')} onClick={() => void closeEditor()}>
        ←
      </IconButton>
      <span className="prism-topbar__brand">{t('prism.header_brand')}</span>
      <span className="prism-topbar__title" data-testid="prism-deck-title">
        {title || t('prism.editor_topbar_untitled')}
      </span>
      <span
        className={`prism-dirty-dot${dirty ? ' is-dirty' : ''}`}
        data-testid="prism-dirty-dot"
        data-dirty={dirty}
        role="status"
        aria-label={dirty ? t('prism.editor_topbar_unsaved') : t('prism.editor_topbar_saved')}
      />
      <span className="prism-topbar__spacer" />
      <IconButton
        label={t('prism.editor_topbar_focus_stage')}
        pressed={focusStage}
        onClick={() => usePrismStore.getState().setEditorState(focusStage ? 'full-editor' : 'focus-stage')}
      >
        ⤢
      </IconButton>
    </header>
  );
}

function ConflictBar() {
  const t = useT();
  return (
    <div className="prism-conflict" role="alert">
      <span>{t('prism.editor_conflict_message')}</span>
      <button type="button" className="prism-button" onClick={() => void reloadFromDisk()}>
        {t('prism.editor_conflict_reload')}
      </button>
      <button type="button" className="prism-button prism-button--primary" onClick={() => void writeDeck({ overwrite: true })}>
        {t('prism.editor_conflict_keep_mine')}
      </button>
    </div>
  );
}

export function DeckEditor({ detached: _detached }: { detached: boolean }) {
  const editorState = usePrismStore((s) => s.editorState);
  const { leftWidth, rightWidth, setLeftWidth, setRightWidth, conflict, presenting, setPresenting } = useEditorViewStore();
  useEffect(() => startDeckSaving(), []);
  useEffect(() => installEditorKeys(), []);
  useEffect(() => installDirector(), []);
  // Closing the editor by other means (a deck window closing, the panel going away) still saves the chat.
  useEffect(() => () => void usePrismStore.getState().saveDeckChat(useAppStore.getState().vaultPath ?? '', true), []);

  const full = editorState === 'full-editor';
  const showScript = full || editorState === 'focus-script';
  const showStage = editorState !== 'focus-script';
  return (
    <div className={`prism-editor prism-editor--${editorState}`} data-testid="prism-editor">
      <EditorTopBar />
      {conflict && <ConflictBar />}
      <div className="prism-editor__body">
        <div className="prism-editor__script" style={{ width: editorState === 'focus-script' ? '100%' : leftWidth, display: showScript ? undefined : 'none' }}>
          <ScriptEditor />
        </div>
        {full && (
          <ResizeHandle
            side="left"
            currentWidth={leftWidth}
            minWidth={left_width.min}
            maxWidth={left_width.max}
            onResizePreview={setLeftWidth}
            onResizeCommit={setLeftWidth}
          />
        )}
        {showStage && <StageView />}
        {full && (
          <ResizeHandle
            side="right"
            currentWidth={rightWidth}
            minWidth={right_width.min}
            maxWidth={right_width.max}
            onResizePreview={setRightWidth}
            onResizeCommit={setRightWidth}
          />
        )}
        {full && (
          <div className="prism-editor__right" style={{ width: rightWidth }}>
            <RightPanel />
          </div>
        )}
      </div>
      {presenting && <PresentMode onExit={() => setPresenting(false)} />}
    </div>
  );
}
