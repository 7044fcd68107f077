// `useAudioStore`: the brief form, the library's history and playlists, and what the player
// shows, for one window. The brief's remote road is briefClient.ts; the history's rules are in
// the library's history.ts; the audio element is the library's player.ts.
//
// Status moves "idle" → "generating" → "ready" (or back to "idle" on failure, cancel, or a
// "generating" state this window cannot follow). Every change to the history or the playlists
// writes the history file at once.

import { create } from 'zustand';
import { t } from '../../i18n';
import { isSanctumPath } from '../../memory';
import type { RemoteSettings } from '../../remote';
import { audioFiles, joinVault } from './audioFiles';
import {
  AudioBriefServicePersistence,
  cancelAudioBrief,
  generateAudioBrief,
  resumeAudioBrief,
  brief_deadline_ms,
  type BriefAnswer,
  type BriefParams,
} from './briefClient';
import { audio_folder, oneLineTitle } from './briefNames';
import { brief_state_defaults, briefStateText, parseBriefState, state_file, type BriefState } from './briefState';
import { pdfText } from './pdfText';
import {
  claimId,
  history_file,
  historyFileText,
  month_day,
  older_playlists_file,
  parseHistoryFile,
  reconcile,
  type AudioHistoryItem,
  type AudioPlaylist,
} from '../library/history';

export const max_brief_files = 5;

export interface AudioPlayerState {
  readonly currentAudioUrl: string | null;
  readonly currentItemId: string | null;
  readonly isPlaying: boolean;
  /** Percent of the duration. */
  readonly progress: number;
  readonly currentTime: number;
  readonly pendingSeekMs: number | null;
  /** Raised by `openVaultAudioAt`: the engine shows "Now Playing" and lowers it. */
  readonly requestNowPlaying: boolean;
}

export interface AudioStoreState extends BriefState, AudioPlayerState {
  readonly history: readonly AudioHistoryItem[];
  readonly playlists: readonly AudioPlaylist[];
  readonly historyVault: string | null;
  /** The vault whose brief state was loaded last. */
  readonly stateVault: string | null;
}

export interface AudioStoreActions {
  addFile(path: string): void;
  removeFile(path: string): void;
  setLanguage(code: string): void;
  setProtocol(protocol: string): void;
  setInputText(text: string): void;
  transmit(vaultPath: string, settings: RemoteSettings): Promise<void>;
  cancelBrief(vaultPath: string, settings: RemoteSettings): Promise<void>;
  resumePendingBrief(vaultPath: string, settings: RemoteSettings): Promise<void>;
  loadStateFromVault(vaultPath: string): Promise<void>;
  saveStateToVault(vaultPath: string): Promise<void>;
  loadHistoryFromVault(vaultPath: string, isCurrent?: () => boolean): Promise<void>;
  saveHistoryToVault(vaultPath?: string): Promise<void>;
  setHistory(items: readonly AudioHistoryItem[], playlists?: readonly AudioPlaylist[]): void;
  toggleFavorite(id: string): void;
  createPlaylist(name: string): string;
  deletePlaylist(id: string): void;
  addToPlaylist(playlistId: string, itemId: string): void;
  removeFromPlaylist(playlistId: string, itemId: string): void;
  reorderPlaylist(playlistId: string, from: number, to: number): void;
  renameAudioItem(id: string, title: string): void;
  playNext(id: string): void;
  setPlayer(patch: Partial<AudioPlayerState & Pick<BriefState, 'currentTitle' | 'currentDuration'>>): void;
}

export type AudioStore = AudioStoreState & AudioStoreActions;

/** How the store tells the user; the default is the page's alert. Tests record the texts. */
let alertUser: (message: string) => void = (message) => window.alert(message);
export function setAudioAlert(next: (message: string) => void): () => void {
  const previous = alertUser;
  alertUser = next;
  return () => {
    alertUser = previous;
  };
}

/** The one brief this window may run: its abort controller and task. */
let running: { controller: AbortController; timer: ReturnType<typeof setTimeout> } | null = null;

const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const stemOf = (path: string) => baseName(path).replace(/\.[^.]+$/, '');

function resolveNote(vaultPath: string, path: string): string {
  return path.startsWith('/') ? path : joinVault(vaultPath, path);
}

interface NoteTexts {
  readonly text: string;
  readonly privateNames: readonly string[];
  readonly textless: readonly string[];
}

async function readNotes(vaultPath: string, paths: readonly string[]): Promise<NoteTexts> {
  let text = '';
  const privateNames: string[] = [];
  const textless: string[] = [];
  for (const path of paths) {
    const absolute = resolveNote(vaultPath, path);
    if (isSanctumPath(absolute)) {
      privateNames.push(baseName(absolute));
      continue;
    }
    try {
      const body = absolute.toLowerCase().endsWith('.pdf') ? await pdfText(await audioFiles().readBytes(absolute)) : await audioFiles().readText(absolute);
      if (absolute.toLowerCase().endsWith('.pdf') && body.trim() === '') {
        textless.push(baseName(absolute));
        continue;
      }
      text += `\n\n---\n\n${body}`;
    } catch (error) {
      console.error('[AudioBrief] Failed to read a selected file:', absolute, error);
    }
  }
  return { text, privateNames, textless };
}

function persistedHistoryText(state: AudioStoreState): string {
  return historyFileText({ items: state.history, playlists: state.playlists });
}

export const useAudioStore = create<AudioStore>()((set, get) => {
  const changeHistory = (items: readonly AudioHistoryItem[], playlists: readonly AudioPlaylist[] = get().playlists) => {
    const next = reconcile({ items, playlists });
    set({ history: next.items, playlists: next.playlists });
    void get().saveHistoryToVault();
  };
  const mapItem = (id: string, change: (item: AudioHistoryItem) => AudioHistoryItem) =>
    changeHistory(get().history.map((item) => (item.id === id ? change(item) : item)));

  async function settle(vaultPath: string, answer: BriefAnswer | null, fallbackTitle: string): Promise<void> {
    if (answer === null) return;
    const title = oneLineTitle(answer.meta?.title?.trim() || fallbackTitle.slice(0, 40) || 'Vedev Udozi');
    const url = URL.createObjectURL(new Blob([answer.bytes as BlobPart], { type: `audio/${answer.audioFormat}` }));
    const taken = new Set(get().history.map((item) => item.id));
    const entry: AudioHistoryItem = {
      id: claimId(String(Date.now()), taken),
      title,
      duration: typeof answer.meta?.duration_seconds === 'number' ? answer.meta.duration_seconds : 0,
      date: month_day(new Date()),
      audioUrl: url,
      filePath: answer.vaultFilePath,
      scriptPath: answer.scriptVaultPath ?? '',
      mode: get().protocol,
      lang: get().language,
      favorite: false,
      playlists: [],
    };
    set({ status: 'ready', generatingStartTime: null, currentTitle: title, currentDuration: entry.duration });
    changeHistory([entry, ...get().history]);
    await get().saveStateToVault(vaultPath);
    // The player lives in the library; it picks the new track up from this event.
    if (typeof window !== 'undefined') {
      window.setTimeout(
        () => window.dispatchEvent(new CustomEvent(brief_ready_event, { detail: { url, title, duration: entry.duration, id: entry.id } })),
        300,
      );
    }
  }

  return {
    ...brief_state_defaults,
    currentAudioUrl: null,
    currentItemId: null,
    isPlaying: false,
    progress: 0,
    currentTime: 0,
    pendingSeekMs: null,
    requestNowPlaying: false,
    history: [],
    playlists: [],
    historyVault: null,
    stateVault: null,

    addFile(path) {
      const chosen = get().selectedFiles;
      if (chosen.includes(path)) {
        set({ selectedFiles: chosen.filter((p) => p !== path) });
        return;
      }
      if (chosen.length >= max_brief_files) {
        alertUser(t('audio.max_files'));
        return;
      }
      set({ selectedFiles: [...chosen, path] });
    },
    removeFile: (path) => set({ selectedFiles: get().selectedFiles.filter((p) => p !== path) }),
    setLanguage: (language) => set({ language }),
    setProtocol: (protocol) => set({ protocol }),
    setInputText: (inputText) => set({ inputText }),

    async transmit(vaultPath, settings) {
      if (get().status === 'generating' || running !== null) return;
      if (!settings.apiKey) {
        alertUser(t('audio.api_key_missing'));
        return;
      }
      const notes = await readNotes(vaultPath, get().selectedFiles);
      if (notes.privateNames.length > 0) alertUser(t('audio.private_skipped', { names: notes.privateNames.join('、') }));
      if (notes.textless.length > 0) alertUser(t('audio.pdf_without_text', { names: notes.textless.join('、') }));
      const content = notes.text.trim();
      const instruction = get().inputText.trim();
      if (content === '' && instruction === '') {
        alertUser(t('audio.nothing_to_send'));
        return;
      }
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), brief_deadline_ms);
      running = { controller, timer };
      set({ status: 'generating', generatingStartTime: Date.now(), inputText: '' });
      await get().saveStateToVault(vaultPath);
      const params: BriefParams = {
        ...(content !== '' ? { content } : {}),
        ...(instruction !== '' ? { instruction } : {}),
        mode: get().protocol,
        output_language: get().language,
      };
      try {
        const answer = await generateAudioBrief(settings, vaultPath, params, {}, controller.signal, false, get().language || 'en');
        await settle(vaultPath, answer, instruction);
      } catch (error) {
        // A cancel from the panel already returned the form to "idle"; it is not a failure.
        if (!controller.signal.aborted || controller.signal.reason !== cancel_reason) {
          alertUser(t('audio.generation_failed', { message: error instanceof Error ? error.message : String(error) }));
        }
        set({ status: 'idle', generatingStartTime: null });
        await get().saveStateToVault(vaultPath);
      } finally {
        clearTimeout(timer);
        if (running?.controller === controller) running = null;
      }
    },

    async cancelBrief(vaultPath, settings) {
      const pending = AudioBriefServicePersistence.load();
      running?.controller.abort(cancel_reason);
      if (pending) {
        try {
          await cancelAudioBrief(settings, pending.taskId);
        } catch (error) {
          console.warn('[AudioBrief] Cancel failed:', error);
        }
        AudioBriefServicePersistence.clear();
      }
      set({ status: 'idle', generatingStartTime: null });
      await get().saveStateToVault(vaultPath);
    },

    async resumePendingBrief(vaultPath, settings) {
      if (running !== null) return;
      const pending = AudioBriefServicePersistence.load();
      if (!pending || pending.vaultPath !== vaultPath) {
        // Nothing this window could follow: a "generating" form would refuse every send.
        if (get().status === 'generating') {
          set({ status: 'idle', generatingStartTime: null });
          await get().saveStateToVault(vaultPath);
        }
        return;
      }
      if (!settings.apiKey) return;
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), brief_deadline_ms);
      running = { controller, timer };
      set({ status: 'generating', generatingStartTime: get().generatingStartTime ?? Date.parse(pending.submittedAt) });
      let failure: string | null = null;
      try {
        const answer = await resumeAudioBrief(settings, pending, { onError: (error) => (failure = error.message) }, controller.signal, {
          mode: get().protocol,
          output_language: get().language,
        });
        if (answer) await settle(vaultPath, answer, pending.title);
        else {
          if (failure !== null && controller.signal.reason !== cancel_reason) alertUser(t('audio.generation_failed', { message: failure }));
          set({ status: 'idle', generatingStartTime: null });
          await get().saveStateToVault(vaultPath);
        }
      } finally {
        clearTimeout(timer);
        if (running?.controller === controller) running = null;
      }
    },

    async loadStateFromVault(vaultPath) {
      const path = joinVault(vaultPath, `${audio_folder}/${state_file}`);
      let next: BriefState = brief_state_defaults;
      try {
        if (await audioFiles().exists(path)) next = parseBriefState(await audioFiles().readText(path), Date.now());
      } catch (error) {
        console.warn('[AudioBrief] Unreadable state file, using defaults:', error);
      }
      // A brief this window runs is the truth about "generating", whatever the file says.
      if (running !== null) next = { ...next, status: 'generating', generatingStartTime: get().generatingStartTime };
      set({ ...next, stateVault: vaultPath });
    },

    async saveStateToVault(vaultPath) {
      try {
        await audioFiles().writeText(joinVault(vaultPath, `${audio_folder}/${state_file}`), briefStateText(get()));
      } catch (error) {
        console.warn('[AudioBrief] Failed to write the state file:', error);
      }
    },

    async loadHistoryFromVault(vaultPath, isCurrent = () => true) {
      set({ history: [], playlists: [], historyVault: vaultPath });
      const folder = joinVault(vaultPath, audio_folder);
      const path = `${folder}/${history_file}`;
      try {
        if (!(await audioFiles().exists(path))) return;
        const text = await audioFiles().readText(path);
        const olderPath = `${folder}/${older_playlists_file}`;
        const older = (await audioFiles().exists(olderPath))
          ? await audioFiles()
              .readText(olderPath)
              .catch(() => null)
          : null;
        const parsed = parseHistoryFile(text, older, Date.now());
        let changed = false;
        const items = await Promise.all(
          parsed.history.items.map(async (item) => {
            if (item.mode !== 'imported' || item.scriptPath === '') return item;
            const mode = await scriptMode(vaultPath, item.scriptPath);
            if (mode === null || mode === item.mode) return item;
            changed = true;
            return { ...item, mode };
          }),
        );
        if (!isCurrent()) return;
        set({ history: items, playlists: parsed.history.playlists });
        if (parsed.older || changed) await get().saveHistoryToVault(vaultPath);
      } catch (error) {
        console.warn('[AudioLibrary] Unreadable history file, starting empty:', error);
      }
    },

    async saveHistoryToVault(vaultPath = get().historyVault ?? undefined) {
      if (!vaultPath) return;
      try {
        await audioFiles().writeText(joinVault(vaultPath, `${audio_folder}/${history_file}`), persistedHistoryText(get()));
      } catch (error) {
        console.error('[AudioLibrary] Failed to write the history file:', error);
      }
    },

    setHistory: (items, playlists) => changeHistory(items, playlists ?? get().playlists),
    toggleFavorite: (id) => mapItem(id, (item) => ({ ...item, favorite: !item.favorite })),
    createPlaylist(name) {
      const taken = new Set(get().playlists.map((playlist) => playlist.id));
      const id = claimId(`playlist_${Date.now()}`, taken);
      changeHistory(get().history, [...get().playlists, { id, name, itemIds: [], createdAt: new Date().toISOString() }]);
      return id;
    },
    deletePlaylist(id) {
      changeHistory(
        get().history.map((item) => (item.playlists.includes(id) ? { ...item, playlists: item.playlists.filter((p) => p !== id) } : item)),
        get().playlists.filter((playlist) => playlist.id !== id),
      );
    },
    addToPlaylist(playlistId, itemId) {
      const playlist = get().playlists.find((p) => p.id === playlistId);
      const item = get().history.find((i) => i.id === itemId);
      if (!playlist || !item || playlist.itemIds.includes(itemId)) return;
      changeHistory(
        get().history.map((i) => (i.id === itemId ? { ...i, playlists: [...new Set([...i.playlists, playlistId])] } : i)),
        get().playlists.map((p) => (p.id === playlistId ? { ...p, itemIds: [...p.itemIds, itemId] } : p)),
      );
    },
    removeFromPlaylist(playlistId, itemId) {
      changeHistory(
        get().history.map((i) => (i.id === itemId ? { ...i, playlists: i.playlists.filter((p) => p !== playlistId) } : i)),
        get().playlists.map((p) => (p.id === playlistId ? { ...p, itemIds: p.itemIds.filter((id) => id !== itemId) } : p)),
      );
    },
    reorderPlaylist(playlistId, from, to) {
      changeHistory(
        get().history,
        get().playlists.map((p) => {
          if (p.id !== playlistId || from < 0 || from >= p.itemIds.length || to < 0 || to >= p.itemIds.length) return p;
          const ids = [...p.itemIds];
          ids.splice(to, 0, ...ids.splice(from, 1));
          return { ...p, itemIds: ids };
        }),
      );
    },
    renameAudioItem(id, title) {
      const clean = oneLineTitle(title).trim();
      if (clean === '') return;
      mapItem(id, (item) => ({ ...item, title: clean }));
    },
    playNext(id) {
      const items = [...get().history];
      const from = items.findIndex((item) => item.id === id);
      const current = get().currentItemId;
      if (from < 0 || current === null || current === id) return;
      const moved = items.splice(from, 1);
      const at = items.findIndex((item) => item.id === current);
      if (at < 0) return;
      items.splice(at + 1, 0, ...moved);
      changeHistory(items);
    },
    setPlayer: (patch) => set(patch),
  };
});

export const brief_ready_event = 'quorvantis:audio-brief-ready';
const cancel_reason = 'audio-brief-cancelled-by-user';

/** The "mode: " line of a script's front matter, or null. */
async function scriptMode(vaultPath: string, scriptPath: string): Promise<string | null> {
  try {
    const text = await audioFiles().readText(joinVault(vaultPath, scriptPath));
    const found = /^mode:\s*(\S+)\s*$/m.exec(text.split(/\n---\s*\n/)[0] ?? '');
    return found?.[1] ?? null;
  } catch {
    return null;
  }
}

export { stemOf };
