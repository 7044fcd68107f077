// The detached editor window: one document, shown read-only until the editor lands here.

import { useEffect, useState } from 'react';
import { useT } from '../i18n';
import { fsService, loadSetting, settings_file_defaults as defaults, useAppStore } from '../shell';
import { followAppearance, startDetachedWindow } from './detachedStart';

async function startEditorWindow(file: string | null): Promise<void> {
  await startDetachedWindow('EditorDetached');
  const [editorFontSize, editorLineHeight, editorSpellCheck] = await Promise.all([
    loadSetting('editorFontSize', defaults.editorFontSize),
    loadSetting('editorLineHeight', defaults.editorLineHeight),
    loadSetting('editorSpellCheck', defaults.editorSpellCheck),
  ]);
  const store = useAppStore.getState();
  store.updateSettings({ editorFontSize, editorLineHeight, editorSpellCheck });
  if (file === null) return;
  try {
    store.setActiveFileContent(await fsService.readTextFile(file));
  } catch (err) {
    console.error('[EditorDetached] Failed to pre-load file:', err);
  }
  useAppStore.getState().openTab(file);
}

export function EditorDetachedShell({ file }: { file: string | null }) {
  const t = useT();
  const [ready, setReady] = useState(false);
  const activeFile = useAppStore((s) => s.activeFile);
  const content = useAppStore((s) => s.activeFileContent);
  const fontSize = useAppStore((s) => s.settings.editorFontSize);
  const lineHeight = useAppStore((s) => s.settings.editorLineHeight);

  useEffect(() => followAppearance(), []);
  useEffect(() => {
    let mounted = true;
    void startEditorWindow(file).finally(() => {
      if (mounted) setReady(true);
    });
    return () => {
      mounted = false;
    };
  }, [file]);

  if (!ready) return <p className="app__loading">{t('app.editor_loading')}</p>;
  const name = activeFile === null ? t('windows.document_fallback') : activeFile.slice(activeFile.lastIndexOf('/') + 1);
  return (
    <main className="detached-editor">
      <h1 className="detached-editor__title">{name}</h1>
      <textarea
        className="detached-editor__text"
        aria-label={name}
        readOnly
        spellCheck={false}
        value={content}
        style={{ fontSize, lineHeight }}
      />
    </main>
  );
}
