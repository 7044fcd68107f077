// The detached editor window: one document in the full editor, without the tab strip.

import { useEffect, useState } from 'react';
import { Editor } from '../editor';
import { followWatcherMoves } from '../filetree';
import { vaultEventBus } from '../memory';
import { useT } from '../i18n';
import { fsService, loadSetting, settings_file_defaults as defaults, useAppStore } from '../shell';
import { followAppearance, startDetachedWindow } from '../windows';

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
  // The window's document follows a rename or move made in the main window or on disk, and is
  // read again when it changes there; the watcher runs only while this window is open.
  useEffect(() => {
    const stopFollowing = followWatcherMoves();
    const stopWatching = useAppStore.subscribe(
      (s) => s.vaultPath,
      (vault) => vaultEventBus.setVault(vault),
      { fireImmediately: true },
    );
    return () => {
      stopWatching();
      stopFollowing();
      vaultEventBus.setVault(null);
    };
  }, []);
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
