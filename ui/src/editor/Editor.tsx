// The workspace pane: the tab strip and, for the active tab, the view its kind asks for.

import { lazy, Suspense, useEffect } from 'react';
import { useT } from '../i18n';
import { resolveWorkspaceSurface, Toast, useAppStore } from '../shell';
import { isMediaFile } from '../vault';
import { DocumentPane } from './DocumentPane';
import { HistoryButtons } from './HistoryButtons';
import { isHtmlArtifactPath } from '../artifacts';
import { MediaViewer } from './MediaViewer';
import { TabStrip } from './TabStrip';
import { FacetAssetTab } from '../facet';
import { useEditorToast } from './editorToast';
import { useMinutesRecordCheck } from '../audio';
import 'katex/dist/katex.min.css';
import './editor.css';

const HtmlArtifactCanvas = lazy(() => import('./HtmlArtifactCanvas'));
const RecordingTabHost = lazy(() => import('../audio/RecordingTabHost').then((m) => ({ default: m.RecordingTabHost })));
const AudioEngineView = lazy(() => import('../audio/library/AudioEngineView'));
const MinutesArchiveView = lazy(() => import('../audio/MinutesArchiveView').then((m) => ({ default: m.MinutesArchiveView })));
// The knowledge graph and its canvas code load the first time its tab is shown.
const TopologyView = lazy(() => import('../memory/crystals/topology/TopologyView').then((m) => ({ default: m.TopologyView })));

export type EditorViewKind = 'empty' | 'artifact' | 'recording' | 'topology' | 'audio' | 'record' | 'media' | 'facet' | 'surface' | 'document';

/** `minutesRecord`: the tab's Markdown front matter marks it as a Minutes record. */
export function chooseEditorView(activeFile: string | null, minutesRecord = false): EditorViewKind {
  if (activeFile === null) return 'empty';
  if (isHtmlArtifactPath(activeFile)) return 'artifact';
  const surface = resolveWorkspaceSurface(activeFile);
  if (surface.kind === 'engine' && surface.engine === 'minutes_recording') return 'recording';
  if (surface.kind === 'engine' && surface.engine === 'topology') return 'topology';
  if (surface.kind === 'engine' && surface.engine === 'audio') return 'audio';
  if (surface.kind === 'facet_preview' || surface.kind === 'facet_asset') return 'facet';
  if (surface.kind === 'document' && minutesRecord && /\.md$/i.test(activeFile)) return 'record';
  if (surface.kind === 'document' && isMediaFile(activeFile)) return 'media';
  if (surface.kind !== 'document') return 'surface';
  return 'document';
}

/** A note opened from the knowledge graph gets a tab of its own beside the graph's. */
function openFromTopology(path: string): void {
  const store = useAppStore.getState();
  store.openTab(path);
  store.setActiveFile(path);
}

function MediaHeader({ path }: { path: string }) {
  return (
    <header className="editor-doc__header">
      <HistoryButtons />
      <h1 className="editor-doc__name">{path.slice(path.lastIndexOf('/') + 1)}</h1>
    </header>
  );
}

/** A media-engine tab: the preview shows the quick presentation, the pinned tab the full one. */
function FacetTab({ id }: { id: string }) {
  const surface = resolveWorkspaceSurface(id);
  if (surface.kind !== 'facet_preview' && surface.kind !== 'facet_asset') return null;
  return (
    <div className="editor-facet">
      <FacetAssetTab assetId={surface.assetId} presentation={surface.kind === 'facet_preview' ? 'quick' : 'full'} />
    </div>
  );
}

export function Editor() {
  const t = useT();
  const activeFile = useAppStore((s) => s.activeFile);
  // The detached editor window is the page with the parameter mode=editor.
  const detached = new URLSearchParams(window.location.search).get('mode') === 'editor';
  const record = useMinutesRecordCheck(chooseEditorView(activeFile) === 'document' ? activeFile : null);
  const kind = chooseEditorView(activeFile, record.kind === 'record');
  const toast = useEditorToast((s) => s.text);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.metaKey || event.ctrlKey) || !event.altKey) return;
      if (event.key === 'ArrowLeft') useAppStore.getState().goBack();
      else if (event.key === 'ArrowRight') useAppStore.getState().goForward();
      else return;
      event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  if (kind === 'empty' || activeFile === null) {
    return (
      <div className="editor-empty">
        <span className="editor-empty__glyph">⬡</span>
        <p>{t('editor.select_file')}</p>
      </div>
    );
  }
  return (
    <div className="editor-pane" data-testid="editor-pane">
      {!detached && <TabStrip />}
      {kind === 'artifact' && (
        <Suspense fallback={<div className="editor-doc__loading">⬡</div>}>
          <HtmlArtifactCanvas filePath={activeFile} />
        </Suspense>
      )}
      {kind === 'media' && (
        <>
          <MediaHeader path={activeFile} />
          <MediaViewer filePath={activeFile} />
        </>
      )}
      {kind === 'recording' && (
        <Suspense fallback={null}>
          <RecordingTabHost />
        </Suspense>
      )}
      {kind === 'topology' && (
        <Suspense fallback={<div className="editor-doc__loading">⬡</div>}>
          <TopologyView onOpenPath={openFromTopology} />
        </Suspense>
      )}
      {kind === 'audio' && (
        <Suspense fallback={<div className="editor-doc__loading">⬡</div>}>
          <AudioEngineView />
        </Suspense>
      )}
      {kind === 'facet' && <FacetTab id={activeFile} />}
      {kind === 'surface' && <div className="editor-empty">{t('editor.surface_unavailable')}</div>}
      {kind === 'record' && record.kind === 'record' && (
        <Suspense fallback={null}>
          <MinutesArchiveView filePath={activeFile} content={record.text} />
        </Suspense>
      )}
      {kind === 'document' && record.kind === 'checking' && <div className="editor-doc__loading">⬡</div>}
      {kind === 'document' && record.kind === 'document' && <DocumentPane key={activeFile} path={activeFile} detached={detached} />}
      {toast && (
        <Toast>
          <div className="editor-toast" role="status">
            {toast}
          </div>
        </Toast>
      )}
    </div>
  );
}
