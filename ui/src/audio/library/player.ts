// The window's one audio element and what it tells the audio store. Created on first use and
// kept for the life of the window; every view plays through it.
//
// An in-memory URL this module made (from a file's bytes or a finished brief) is revoked when
// its track is replaced or dropped, so played files do not pile up in memory. URLs handed in by
// the media resolver belong to its cache and are left alone.

import { t } from '../../i18n';
import { extensionOf, resolveMediaUrl } from '../../shell';
import { audioFiles, joinVault } from '../brief/audioFiles';
import { brief_ready_event, useAudioStore } from '../brief/audioStore';
import { safeVaultPath, type AudioHistoryItem } from './history';

let element: HTMLAudioElement | null = null;
let ownedUrl: string | null = null;
let dropTimer: ReturnType<typeof setTimeout> | null = null;
let seekingByUs = false;
let guardRestUntil = 0;
let lastTime = 0;

let alertUser: (message: string) => void = (message) => window.alert(message);
export function setPlayerAlert(next: (message: string) => void): () => void {
  const previous = alertUser;
  alertUser = next;
  return () => {
    alertUser = previous;
  };
}

function releaseOwned(except: string | null): void {
  if (ownedUrl === null || ownedUrl === except) return;
  const url = ownedUrl;
  ownedUrl = null;
  URL.revokeObjectURL(url);
  const store = useAudioStore.getState();
  if (store.history.some((item) => item.audioUrl === url)) {
    useAudioStore.setState({ history: store.history.map((item) => (item.audioUrl === url ? { ...item, audioUrl: undefined } : item)) });
  }
}

/** The element, created with its listeners on the first call. */
export function initAudioListeners(): HTMLAudioElement | null {
  if (element !== null || typeof Audio === 'undefined') return element;
  const audio = new Audio();
  audio.preload = 'auto';
  element = audio;
  const set = useAudioStore.getState().setPlayer;
  audio.addEventListener('loadedmetadata', () => {
    const duration = Number.isFinite(audio.duration) ? audio.duration : 0;
    set({ currentDuration: duration });
    const pending = useAudioStore.getState().pendingSeekMs;
    if (pending !== null) {
      seekingByUs = true;
      audio.currentTime = Math.min(duration || Infinity, pending / 1000);
      set({ pendingSeekMs: null });
    }
    const { history, currentTitle } = useAudioStore.getState();
    const first = history.find((item) => item.title === currentTitle && item.duration === 0);
    if (first && duration > 0)
      useAudioStore.getState().setHistory(history.map((item) => (item === first ? { ...item, duration: Math.round(duration) } : item)));
  });
  audio.addEventListener('timeupdate', () => {
    const now = audio.currentTime;
    // A jump back of more than 5 s from beyond 10 s that no seek asked for is undone once: some
    // decoders restart a stream when its buffer underruns.
    if (!seekingByUs && Date.now() >= guardRestUntil && lastTime > 10 && lastTime - now > 5 && !audio.paused) {
      guardRestUntil = Date.now() + 1000;
      seekingByUs = true;
      audio.currentTime = lastTime;
      return;
    }
    lastTime = now;
    const duration = Number.isFinite(audio.duration) && audio.duration > 0 ? audio.duration : 0;
    set({ currentTime: now, progress: duration > 0 ? (now / duration) * 100 : 0 });
  });
  audio.addEventListener('seeked', () => {
    seekingByUs = false;
    lastTime = audio.currentTime;
  });
  audio.addEventListener('play', () => {
    if (dropTimer !== null) clearTimeout(dropTimer);
    dropTimer = null;
    set({ isPlaying: true });
  });
  audio.addEventListener('pause', () => set({ isPlaying: false }));
  audio.addEventListener('ended', () => {
    set({ isPlaying: false });
    dropTimer = setTimeout(() => {
      dropTimer = null;
      if (!audio.paused) return;
      releaseOwned(null);
      set({ currentAudioUrl: null });
    }, 2000);
  });
  window.addEventListener(brief_ready_event, (event) => {
    const detail = (event as CustomEvent<{ url: string; title: string; duration: number; id: string }>).detail;
    setCurrentAudio(detail.url, detail.title, detail.duration, true, { itemId: detail.id, owned: true });
  });
  return audio;
}

export interface TrackOptions {
  readonly itemId?: string | null;
  /** The URL was made for this track and is revoked when it is replaced. */
  readonly owned?: boolean;
}

export function setCurrentAudio(url: string, title: string, duration: number, autoplay = true, options: TrackOptions = {}): void {
  const audio = initAudioListeners();
  releaseOwned(url);
  if (options.owned) ownedUrl = url;
  lastTime = 0;
  useAudioStore
    .getState()
    .setPlayer({ currentAudioUrl: url, currentTitle: title, currentDuration: duration, currentItemId: options.itemId ?? null, progress: 0, currentTime: 0 });
  if (!audio) return;
  audio.src = url;
  if (autoplay) void audio.play().catch((error: unknown) => console.warn('[AudioPlayer] play() refused:', error));
}

export function play(): void {
  void element?.play().catch((error: unknown) => console.warn('[AudioPlayer] play() refused:', error));
}
export function pause(): void {
  element?.pause();
}
export function togglePlay(): void {
  if (!element || !element.src) return;
  if (element.paused) play();
  else pause();
}
/** `fraction` of the duration, 0 to 1. */
export function seek(fraction: number): void {
  if (!element || !Number.isFinite(element.duration)) return;
  seekingByUs = true;
  element.currentTime = Math.max(0, Math.min(1, fraction)) * element.duration;
}
export function seekToMs(ms: number): void {
  if (!element) return;
  if (!Number.isFinite(element.duration) || element.readyState < 1) {
    useAudioStore.getState().setPlayer({ pendingSeekMs: ms });
    return;
  }
  seekingByUs = true;
  element.currentTime = Math.max(0, Math.min(element.duration, ms / 1000));
}
export function skipSeconds(seconds: number): void {
  if (!element) return;
  seekToMs((element.currentTime + seconds) * 1000);
}
export function setPlaybackRate(rate: number): void {
  if (element) element.playbackRate = rate;
}

/**
 * Plays a history item: its in-memory URL, else its vault file read into one. A path the
 * history names outside the vault is not read.
 */
export async function playHistoryItem(item: AudioHistoryItem, vaultPath: string): Promise<boolean> {
  if (item.audioUrl) {
    setCurrentAudio(item.audioUrl, item.title, item.duration, true, { itemId: item.id, owned: item.audioUrl === ownedUrl });
    return true;
  }
  const relative = safeVaultPath(item.filePath, 'audio');
  if (relative === null) {
    console.error('[AudioPlayer] Refused a path outside the vault:', item.filePath);
    alertUser(t('audio.file_not_found'));
    return false;
  }
  const absolute = joinVault(vaultPath, relative);
  try {
    if (!(await audioFiles().exists(absolute))) throw new Error(`missing: ${absolute}`);
    const bytes = await audioFiles().readBytes(absolute);
    const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: `audio/${extensionOf(absolute).toLowerCase() || 'mpeg'}` }));
    setCurrentAudio(url, item.title, item.duration, true, { itemId: item.id, owned: true });
    return true;
  } catch (error) {
    console.error('[AudioPlayer] Audio file not found:', absolute, error);
    alertUser(t('audio.file_not_found'));
    return false;
  }
}

/** Plays a vault file from `ms` (search results and Flow origins); the engine shows "Now Playing". */
export async function openVaultAudioAt(path: string, ms = 0, autoplay = true): Promise<void> {
  const url = await resolveMediaUrl(path);
  if (url === '') {
    alertUser(t('audio.file_not_found'));
    return;
  }
  const { history, historyVault } = useAudioStore.getState();
  const relative = historyVault && path.startsWith(`${historyVault.replace(/\/+$/, '')}/`) ? path.slice(historyVault.replace(/\/+$/, '').length + 1) : path;
  const item = history.find((entry) => entry.filePath === relative);
  useAudioStore.getState().setPlayer({ requestNowPlaying: true, pendingSeekMs: ms > 0 ? ms : null });
  setCurrentAudio(url, item?.title ?? path.slice(path.lastIndexOf('/') + 1).replace(/\.[^.]+$/, ''), item?.duration ?? 0, autoplay, {
    itemId: item?.id ?? null,
  });
}

export function currentAudioElement(): HTMLAudioElement | null {
  return element;
}

export function formatClock(seconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
