// The audio engine's keys, acted on while its tab or window is active and no field has focus.

import { useAudioStore } from '../brief/audioStore';
import { neighbour } from './scriptParse';
import { playHistoryItem, skipSeconds, togglePlay } from './player';

export type EngineTab = 'now' | 'library' | 'favorites' | 'playlists';

function typing(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

/** Handles one key; answers true when the engine took it. */
export function handleEngineKey(event: KeyboardEvent, vaultPath: string, showTab: (tab: EngineTab) => void): boolean {
  if (typing(event.target)) return false;
  const command = event.metaKey || event.ctrlKey;
  const key = event.key.toLowerCase();
  const store = useAudioStore.getState();
  if (command && event.shiftKey && key === 'f') {
    if (store.currentItemId) store.toggleFavorite(store.currentItemId);
    return true;
  }
  if (command && !event.shiftKey && key === 'l') {
    showTab('library');
    return true;
  }
  if (command && !event.shiftKey && key === 'p') {
    showTab('now');
    return true;
  }
  if (command || event.altKey) return false;
  if (event.key === ' ') {
    togglePlay();
    return true;
  }
  if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
    const step = event.shiftKey ? 15 : 5;
    skipSeconds(event.key === 'ArrowLeft' ? -step : step);
    return true;
  }
  if (event.key === '[' || event.key === ']') {
    const next = neighbour(store.history, store.currentItemId, event.key === '[' ? -1 : 1);
    if (next) void playHistoryItem(next, vaultPath);
    return true;
  }
  return false;
}
