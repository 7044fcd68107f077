// The library menu's actions that ask the user or leave the engine: rename, delete, a new
// playlist, opening a script in a tab and showing a file in the file manager.

import { t } from '../../i18n';
import { openerService, useAppStore } from '../../shell';
import { joinVault } from '../brief/audioFiles';
import { useAudioStore } from '../brief/audioStore';
import { safeVaultPath, type AudioHistoryItem } from './history';
import { deleteAudioItem } from './libraryLoad';

export function askRename(item: AudioHistoryItem): void {
  const title = window.prompt(t('audio.rename_prompt'), item.title);
  if (title !== null) useAudioStore.getState().renameAudioItem(item.id, title);
}

export async function askDelete(vaultPath: string, item: AudioHistoryItem): Promise<void> {
  if (!window.confirm(`${t('audio.delete_confirm', { name: item.title })}\n\n${t('audio.delete_detail')}`)) return;
  await deleteAudioItem(vaultPath, item.id);
}

/** Asks for a name; answers the new playlist's id (the item joins it), or null. */
export function askNewPlaylist(itemId: string | null): string | null {
  const name = window.prompt(t('audio.new_playlist_prompt'))?.trim();
  if (!name) return null;
  const store = useAudioStore.getState();
  const id = store.createPlaylist(name);
  if (itemId) useAudioStore.getState().addToPlaylist(id, itemId);
  return id;
}

export function openScript(vaultPath: string, item: AudioHistoryItem): void {
  const script = safeVaultPath(item.scriptPath, 'script');
  if (script === null) return;
  const app = useAppStore.getState();
  const path = joinVault(vaultPath, script);
  app.openTab(path);
  app.setActiveFile(path);
}

export function revealItem(vaultPath: string, item: AudioHistoryItem): void {
  const audio = safeVaultPath(item.filePath, 'audio');
  if (audio === null) return;
  void openerService.revealItemInDir(joinVault(vaultPath, audio)).catch((error: unknown) => console.error('[AudioLibrary] Reveal failed:', error));
}
