// The tab strip: labels, activation, closing and renaming by double-click.

import { useState } from 'react';
import { useT } from '../i18n';
import { isMediaFile } from '../vault';
import { rescanFileTree } from '../filetree';
import { resolveWorkspaceSurface, useAppStore } from '../shell';
import { activeVault, renameFromTab } from './documentActions';

export function tabLabel(id: string, t: ReturnType<typeof useT>): string {
  const surface = resolveWorkspaceSurface(id);
  switch (surface.kind) {
    case 'engine':
      return surface.engine === 'audio'
        ? t('editor.tab_audio_engine')
        : surface.engine === 'topology'
          ? t('editor.tab_knowledge_graph')
          : t('editor.tab_recording');
    case 'facet_preview':
      return t('editor.tab_media_preview');
    case 'facet_asset':
      return t('editor.tab_media');
    case 'document': {
      const name = id.slice(id.lastIndexOf('/') + 1);
      const dot = name.lastIndexOf('.');
      return dot > 0 ? name.slice(0, dot) : name;
    }
  }
}

function TabRename({ id, onDone }: { id: string; onDone: () => void }) {
  const name = id.slice(id.lastIndexOf('/') + 1);
  const [value, setValue] = useState(name);
  let settled = false;
  const confirm = () => {
    if (settled) return;
    settled = true;
    onDone();
    void renameFromTab(activeVault(), id, value).then((result) => {
      if (result.ok) void rescanFileTree();
    });
  };
  return (
    <input
      className="editor-tab__rename"
      autoFocus
      value={value}
      onFocus={(e) => {
        const dot = name.lastIndexOf('.');
        e.target.setSelectionRange(0, dot > 0 ? dot : name.length);
      }}
      onChange={(e) => setValue(e.target.value)}
      onBlur={confirm}
      onKeyDown={(e) => {
        if (e.key === 'Enter') confirm();
        else if (e.key === 'Escape') {
          settled = true;
          onDone();
        }
      }}
    />
  );
}

export function TabStrip() {
  const t = useT();
  const openTabs = useAppStore((s) => s.openTabs);
  const activeFile = useAppStore((s) => s.activeFile);
  const [renaming, setRenaming] = useState<string | null>(null);
  const store = useAppStore.getState();
  return (
    <div className="editor-tabs" role="tablist">
      {openTabs.map((id) => {
        const surface = resolveWorkspaceSurface(id);
        const renamable = surface.kind === 'document' || isMediaFile(id);
        return (
          <div
            key={id}
            role="tab"
            aria-selected={id === activeFile}
            className={`editor-tab${id === activeFile ? ' is-active' : ''}`}
            title={id}
            onMouseDown={(e) => {
              if (e.button === 1) {
                e.preventDefault();
                store.closeTab(id);
              }
            }}
            onClick={() => store.setActiveFile(id)}
            onDoubleClick={() => renamable && setRenaming(id)}
          >
            {renaming === id ? <TabRename id={id} onDone={() => setRenaming(null)} /> : <span className="editor-tab__label">{tabLabel(id, t)}</span>}
            <button
              type="button"
              className="editor-tab__close"
              aria-label={t('editor.close_tab')}
              title={t('editor.close_tab')}
              onClick={(e) => {
                e.stopPropagation();
                store.closeTab(id);
              }}
            >
              ×
            </button>
          </div>
        );
      })}
    </div>
  );
}
