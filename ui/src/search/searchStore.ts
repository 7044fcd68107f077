// The memory search behind the quick-open panel. Typing is debounced (a newer search wins), the
// retrieval agent plans the words (a modality word narrows the profiles and the chips), the
// recall runs through the core with the service's vector of the query, hits outside the open
// vault are dropped, and while the vault's full-text index is still being built, or its
// private-folder roots are not yet loaded, the search is retried politely instead of shown as
// "no results" or as an error.
//
// The last five queries are kept newest first in the settings file under "cfp_search_history".

import { create } from 'zustand';
import { normalizeUiPath, openSettingsFile, useAppStore, type RecallHit, type RecallResponse } from '../shell';
import { clearSearchHistoryDurably, search_history_key } from '../settings';
import { RetrievalAgent } from './searchRecall';
import { default_profiles, type Modality } from './searchPlan';

/** The error a search answers without an open vault; the panel shows it in the interface language. */
export const no_vault_error = 'No vault open';

export { search_history_key };
export const max_history = 5;
export const search_debounce_ms = 300;
export const retry_delay_ms = 250;
export const max_retries = 40;

export type ModalityFilter = 'all' | Modality;

export interface SearchTiming {
  readonly query: string;
  readonly totalMs: number;
  readonly attempts: number;
}

interface SearchState {
  readonly query: string;
  readonly modalityFilter: ModalityFilter;
  readonly tagFilter: string | null;
  /** The recall profiles of the last search's plan. */
  readonly profiles: readonly string[];
  readonly results: RecallResponse | null;
  readonly loading: boolean;
  readonly error: string | null;
  readonly lastSearchTiming: SearchTiming | null;
  readonly searchHistory: readonly string[];
  search(query: string): Promise<void>;
  setModalityFilter(filter: ModalityFilter): void;
  setTagFilter(tag: string | null): void;
  filteredHits(): RecallHit[];
  clear(): void;
  addToHistory(query: string): Promise<void>;
  removeFromHistory(query: string): Promise<void>;
  loadHistory(): Promise<void>;
  clearSearchHistoryDurably(): Promise<void>;
}

const image_exts = new Set(['png', 'jpg', 'jpeg', 'webp', 'heic', 'heif']);
const audio_exts = new Set(['mp3', 'm4a', 'wav', 'aac', 'flac', 'ogg']);
const video_exts = new Set(['mp4', 'mov', 'webm', 'avi']);

/** The media bucket of a hit: its media type when known, else from its extension. */
export function bucketOfHit(hit: RecallHit): Modality {
  const media = hit.media_type;
  const kind =
    media === 'image' || media === 'audio' || media === 'video' || media === 'pdf' || media === 'text'
      ? media
      : (() => {
          const ext = hit.file_path.slice(hit.file_path.lastIndexOf('.') + 1).toLowerCase();
          if (image_exts.has(ext)) return 'image';
          if (ext === 'pdf') return 'pdf';
          if (audio_exts.has(ext)) return 'audio';
          if (video_exts.has(ext)) return 'video';
          return 'text';
        })();
  return kind === 'image' || kind === 'audio' || kind === 'video' ? kind : 'document';
}

function inVault(path: string, vault: string): boolean {
  const p = normalizeUiPath(path);
  const v = normalizeUiPath(vault);
  return p === v || p.startsWith(`${v}/`);
}

function readHistory(raw: unknown): string[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter((item): item is string => typeof item === 'string' && item.trim() !== '').slice(0, max_history);
}

async function writeHistory(history: readonly string[]): Promise<void> {
  const file = await openSettingsFile();
  await file.set(search_history_key, history);
  await file.save();
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// A recall refusal is {error_code, message}; a planning failure carries `code`.
function errorCode(err: unknown): string | null {
  if (typeof err !== 'object' || err === null) return null;
  const { error_code: recallCode, code } = err as { error_code?: unknown; code?: unknown };
  return typeof recallCode === 'string' ? recallCode : typeof code === 'string' ? code : null;
}

function errorText(err: unknown): string {
  const code = errorCode(err);
  const message = typeof err === 'object' && err !== null && 'message' in err ? String((err as { message: unknown }).message) : String(err);
  return code !== null ? `${code}: ${message}` : message;
}

// The core refuses to recall until the vault's private-folder roots are loaded; that clears up.
const rootsPending = (code: string | null, message: string) => code === 'engine_unavailable' && /\broots?\b/i.test(message);

function isRootsUnavailable(response: RecallResponse): boolean {
  return (response.errors ?? []).some((err) => rootsPending(err.code, err.message));
}

function isRootsRefusal(err: unknown): boolean {
  return rootsPending(errorCode(err), typeof err === 'object' && err !== null && 'message' in err ? String((err as { message: unknown }).message) : '');
}

function remoteSettings() {
  const { serverUrl, apiKey, outputLanguage } = useAppStore.getState().settings;
  return { serverUrl, apiKey, outputLanguage };
}

let searchSeq = 0;

export const useSearchStore = create<SearchState>()((set, get) => ({
  query: '',
  modalityFilter: 'all',
  tagFilter: null,
  profiles: default_profiles,
  results: null,
  loading: false,
  error: null,
  lastSearchTiming: null,
  searchHistory: [],

  async search(query) {
    const seq = ++searchSeq;
    const started = performance.now();
    set({ query, loading: true, error: null });
    await sleep(search_debounce_ms);
    if (seq !== searchSeq) return;
    const plan = RetrievalAgent.compile(query, { mode: 'search' });
    set({ modalityFilter: plan.modality_hint ?? 'all', profiles: plan.profiles });
    const vault = useAppStore.getState().vaultPath;
    if (vault === null) {
      set({ loading: false, error: no_vault_error });
      return;
    }
    for (let attempt = 1; ; attempt++) {
      let response: RecallResponse;
      try {
        response = await RetrievalAgent.retrieve(plan, remoteSettings(), vault);
      } catch (err) {
        if (seq !== searchSeq || useAppStore.getState().vaultPath !== vault) return;
        if (attempt < max_retries && isRootsRefusal(err)) {
          await sleep(retry_delay_ms);
          if (seq !== searchSeq) return;
          continue;
        }
        set({ loading: false, error: errorText(err) });
        return;
      }
      if (seq !== searchSeq || useAppStore.getState().vaultPath !== vault) return;
      const groups = response.groups.map((group) => ({ ...group, hits: group.hits.filter((hit) => inVault(hit.file_path, vault)) }));
      const empty = groups.every((group) => group.hits.length === 0);
      const indexPending = useAppStore.getState().searchIndexReadyVault !== vault;
      if (attempt < max_retries && ((empty && indexPending) || isRootsUnavailable(response))) {
        await sleep(retry_delay_ms);
        if (seq !== searchSeq) return;
        continue;
      }
      const blocking = (response.errors ?? []).find((err) => err.code === 'engine_unavailable');
      set({
        results: { ...response, groups },
        loading: false,
        error: empty && blocking ? `${blocking.code}: ${blocking.message}` : null,
        lastSearchTiming: { query, totalMs: Math.round(performance.now() - started), attempts: attempt },
      });
      return;
    }
  },

  setModalityFilter: (modalityFilter) => set({ modalityFilter }),
  setTagFilter: (tagFilter) => set({ tagFilter }),

  filteredHits() {
    const { results, modalityFilter } = get();
    const hits = (results?.groups ?? []).flatMap((group) => group.hits);
    return modalityFilter === 'all' ? hits : hits.filter((hit) => bucketOfHit(hit) === modalityFilter);
  },

  clear() {
    searchSeq++;
    set({ query: '', results: null, loading: false, error: null, tagFilter: null, modalityFilter: 'all', profiles: default_profiles });
  },

  async addToHistory(query) {
    const trimmed = query.trim();
    if (trimmed === '') return;
    const searchHistory = [trimmed, ...get().searchHistory.filter((known) => known !== trimmed)].slice(0, max_history);
    set({ searchHistory });
    await writeHistory(searchHistory).catch((err) => console.warn('[SearchStore] history save failed:', err));
  },

  async removeFromHistory(query) {
    const searchHistory = get().searchHistory.filter((known) => known !== query);
    set({ searchHistory });
    await writeHistory(searchHistory).catch((err) => console.warn('[SearchStore] history save failed:', err));
  },

  async loadHistory() {
    try {
      const file = await openSettingsFile();
      set({ searchHistory: readHistory(await file.get(search_history_key)) });
    } catch {
      set({ searchHistory: [] });
    }
  },

  /**
   * Empties the history and answers only once the file read back from disk holds the empty list;
   * a failed write or read-back rejects ("search-history-verification-failed") and the shown
   * history stays.
   */
  async clearSearchHistoryDurably() {
    await clearSearchHistoryDurably({ clear: () => set({ searchHistory: [] }) });
  },
}));
