// What opening the audio engine or the brief panel does for a vault: the brief state, the
// history, the scan, and picking up a brief an earlier page left running. Also the library's
// operations that touch the disk: scanning and deleting.

import { buildManifest } from '../../filetree';
import { initSanctumSet } from '../../memory';
import type { RemoteSettings } from '../../remote';
import { useAppStore } from '../../shell';
import { audioFiles, joinVault } from '../brief/audioFiles';
import { useAudioStore } from '../brief/audioStore';
import { safeVaultPath } from './history';
import { scanVaultAudio } from './scan';

let opened: string | null = null;
let opening: Promise<void> | null = null;
let scanning: Promise<number> | null = null;

/** Loads the vault's audio state once per vault per window; later calls wait for that load. */
export function openAudioVault(vaultPath: string, _settings?: RemoteSettings): Promise<void> {
  if (opened === vaultPath && opening) return opening;
  opened = vaultPath;
  const isCurrent = () => opened === vaultPath;
  opening = (async () => {
    const store = useAudioStore.getState();
    await store.loadStateFromVault(vaultPath);
    await store.loadHistoryFromVault(vaultPath, isCurrent);
    if (isCurrent()) await scanUserAudioFiles(vaultPath, isCurrent);
  })();
  return opening;
}

/** Opening the brief panel or the engine: the vault's audio, then a brief an earlier page left running. */
export async function openAudioViews(vaultPath: string): Promise<void> {
  await openAudioVault(vaultPath, useAppStore.getState().settings);
  if (useAppStore.getState().vaultPath === vaultPath) await useAudioStore.getState().resumePendingBrief(vaultPath, useAppStore.getState().settings);
}

/** Forgets the opened vault (tests, and a vault switch that must reload). */
export function forgetAudioVault(): void {
  opened = null;
  opening = null;
}

/** Adds the vault's audio files the history lacks; answers how many. One scan at a time. */
export function scanUserAudioFiles(vaultPath: string, isCurrent: () => boolean = () => true): Promise<number> {
  if (scanning) return scanning;
  scanning = (async () => {
    try {
      const result = await scanVaultAudio(vaultPath, useAudioStore.getState().history);
      if (!isCurrent()) return 0;
      if (result.added > 0) useAudioStore.getState().setHistory(result.items);
      return result.added;
    } finally {
      scanning = null;
    }
  })();
  return scanning;
}

export const isScanning = () => scanning !== null;

/**
 * Removes the item's audio and script files, then the item. Only paths inside the vault are
 * touched (the history file is outside input); the item leaves the history in any case.
 */
export async function deleteAudioItem(vaultPath: string, id: string): Promise<void> {
  const store = useAudioStore.getState();
  const item = store.history.find((entry) => entry.id === id);
  if (!item) return;
  const targets: [string, 'audio' | 'script'][] = [
    [item.filePath, 'audio'],
    [item.scriptPath, 'script'],
  ];
  for (const [path, kind] of targets) {
    if (path === '') continue;
    const safe = safeVaultPath(path, kind);
    if (safe === null) {
      console.warn(`[AudioLibrary] Not deleting a ${kind} path outside the vault:`, path);
      continue;
    }
    try {
      await audioFiles().remove(joinVault(vaultPath, safe));
    } catch (error) {
      console.warn('[AudioLibrary] Delete failed:', path, error);
    }
  }
  const after = useAudioStore.getState();
  if (after.currentItemId === id) after.setPlayer({ currentItemId: null });
  after.setHistory(after.history.filter((entry) => entry.id !== id));
}

/**
 * The audio window's start: its vault's history and scan, before the engine shows. The window
 * has no per-vault start of its own, yet its brief panel picks notes from the manifest and
 * leaves private ones out, so both are read here first (a failure leaves the picker empty, and
 * every note counts as private until the private folders are known).
 */
export async function loadAudioWindow(): Promise<void> {
  const { vaultPath, settings } = useAppStore.getState();
  if (!vaultPath) return;
  await Promise.all([
    initSanctumSet(vaultPath).catch((error: unknown) => console.error('[AudioDetached] private folders not read:', error)),
    buildManifest(vaultPath).then(
      (manifest) => {
        if (useAppStore.getState().vaultPath === vaultPath) useAppStore.getState().setFileManifest(manifest);
      },
      (error: unknown) => console.error('[AudioDetached] manifest not built:', error),
    ),
  ]);
  await openAudioVault(vaultPath, settings);
}
