// The detached editor window: one document in the full editor, without the tab strip.

import { useEffect, useState } from 'react';
import { Editor } from '../editor';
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
  return (
    <main className="detached-editor">
      <Editor />
    </main>
  );
}
