// Zezuz Odedo: up to three vault notes and an instruction go to the service, whose outside
// presentation service builds the deck and answers links to it. The form and a history of
// decks live as JSON in the vault's "QUORVANTIS_Gamma" folder. Links from the answer end up in
// a frame allowed scripts and in the system opener, so only https links are taken (plain http
// only on a loopback host); file paths read back from the vault's state file are taken only as
// vault-relative paths that stay inside the vault.

import { create } from 'zustand';
import { t } from '../i18n';
import { resolveDotSegments } from '../memory';
import { default_server_url, fsService } from '../shell';

export type GammaMode = 'deep' | 'summarize' | 'keep';
export const GAMMA_MODES: readonly GammaMode[] = ['deep', 'summarize', 'keep'];
export const MAX_FILES = 3;
export const HISTORY_LIMIT = 30;
export const GAMMA_FOLDER = 'QUORVANTIS_Gamma';
const FORGE_TIMEOUT_MS = 600_000;
const POLL_EVERY_MS = 10_000;
const POLL_LIMIT = 30;

export interface GammaHistoryEntry {
  id: string;
  title: string;
  slides: number;
  date: string;
  gammaUrl: string;
  embedUrl: string;
  mode: GammaMode;
}

export interface GammaCredentials {
  apiKey: string;
  serverUrl: string;
  outputLanguage: string;
}

/** How the store talks to a person and waits; the panel passes the window's, tests their own. */
export interface GammaEnvironment {
  alert(message: string): void;
  sleep(ms: number): Promise<void>;
}

const browser_environment: GammaEnvironment = {
  alert: (message) => window.alert(message),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

interface GammaFields {
  selectedFiles: string[];
  instruction: string;
  slidesValue: number;
  ratioValue: number;
  selectedMode: GammaMode;
  gammaUrl: string;
  embedUrl: string;
  history: GammaHistoryEntry[];
  isForging: boolean;
  showHistory: boolean;
  fileSearchOpen: boolean;
}

export interface GammaStore extends GammaFields {
  addFile(path: string): void;
  removeFile(path: string): void;
  setInstruction(text: string): void;
  setSlidesValue(value: number): void;
  setRatioValue(value: number): void;
  setSelectedMode(mode: GammaMode): void;
  setShowHistory(show: boolean): void;
  setFileSearchOpen(open: boolean): void;
  loadHistoryItem(entry: GammaHistoryEntry): void;
  forge(vaultPath: string, credentials: GammaCredentials, readContent?: (path: string) => Promise<string>): Promise<void>;
  loadStateFromVault(vaultPath: string): Promise<void>;
  loadHistoryFromVault(vaultPath: string): Promise<void>;
  saveStateToVault(vaultPath: string): Promise<void>;
  saveHistoryToVault(vaultPath: string): Promise<void>;
}

let environment: GammaEnvironment = browser_environment;

/** Replaces alerts and waits (tests); with no argument restores the window's. */
export function configureGammaEnvironment(next?: Partial<GammaEnvironment>): void {
  environment = next ? { ...browser_environment, ...next } : browser_environment;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, Math.round(value)));

export const gamma_defaults = (): Omit<GammaFields, 'history' | 'isForging' | 'showHistory' | 'fileSearchOpen'> => ({
  selectedFiles: [],
  instruction: '',
  slidesValue: 10,
  ratioValue: 50,
  selectedMode: 'deep',
  gammaUrl: '',
  embedUrl: '',
});

const loopback = new Set(['localhost', '127.0.0.1', '[::1]', '::1']);

/** A link the panel may show and open: https, or http on this machine. */
export function isAllowedGammaLink(link: unknown): link is string {
  if (typeof link !== 'string' || link.trim() === '') return false;
  let url: URL;
  try {
    url = new URL(link.trim());
  } catch {
    return false;
  }
  if (url.protocol === 'https:') return true;
  return url.protocol === 'http:' && loopback.has(url.hostname);
}

/** A vault-relative path that stays inside the vault, in "/" form; null for anything else. */
export function safeVaultRelative(path: unknown): string | null {
  if (typeof path !== 'string') return null;
  const text = path.trim().replace(/\\/g, '/');
  if (text === '' || text.startsWith('/') || /^[A-Za-z]:/.test(text) || text.split('/').includes('..')) return null;
  const resolved = resolveDotSegments(text);
  return resolved && resolved !== '' && !resolved.startsWith('/') ? resolved : null;
}

export function gammaTitle(instruction: string, content: string): string {
  const cleaned = instruction.replace(/[#@]/g, '').trim();
  const heading = /^# (.+)$/m.exec(content)?.[1]?.trim();
  const title = cleaned || heading || 'Untitled Presentation';
  return title.length > 40 ? `${title.slice(0, 37)}...` : title;
}

export const outputLanguageFor = (language: string) => (language === '' || language === 'auto' ? 'cn' : language);

const gammaDate = (now = new Date()) => now.toLocaleDateString('en-US', { month: 'short', day: 'numeric' });

const folderOf = (vaultPath: string) => `${vaultPath.replace(/\/+$/, '')}/${GAMMA_FOLDER}`;
const baseOf = (serverUrl: string) => (serverUrl || default_server_url).replace(/\/+$/, '');

const isMode = (value: unknown): value is GammaMode => GAMMA_MODES.includes(value as GammaMode);

function readHistory(raw: unknown): GammaHistoryEntry[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((entry): entry is Record<string, unknown> => typeof entry === 'object' && entry !== null)
    .map((entry) => ({
      id: String(entry.id ?? ''),
      title: String(entry.title ?? ''),
      slides: Number(entry.slides) || 0,
      date: String(entry.date ?? ''),
      gammaUrl: isAllowedGammaLink(entry.gammaUrl) ? entry.gammaUrl : '',
      embedUrl: isAllowedGammaLink(entry.embedUrl) ? entry.embedUrl : '',
      mode: isMode(entry.mode) ? entry.mode : 'deep',
    }))
    .slice(0, HISTORY_LIMIT);
}

async function readJson(path: string): Promise<unknown> {
  return JSON.parse(await fsService.readTextFile(path)) as unknown;
}

class ForgeError extends Error {}

export const useGammaStore = create<GammaStore>()((set, get) => {
  async function pollStatus(base: string, apiKey: string, id: string): Promise<void> {
    for (let poll = 0; poll < POLL_LIMIT; poll += 1) {
      await environment.sleep(POLL_EVERY_MS);
      let answer: { status?: string; gammaUrl?: string };
      try {
        const response = await fetch(`${base}/gamma/status/${encodeURIComponent(id)}`, { headers: { Authorization: `Bearer ${apiKey}` } });
        answer = (await response.json()) as { status?: string; gammaUrl?: string };
      } catch (err) {
        console.warn('[Gamma] status poll failed:', err);
        continue;
      }
      if (answer.status === 'completed') {
        if (!isAllowedGammaLink(answer.gammaUrl)) throw new ForgeError(t('gamma.error_invalid_link'));
        set({ gammaUrl: answer.gammaUrl, embedUrl: answer.gammaUrl });
        return;
      }
      if (answer.status === 'failed') throw new ForgeError(t('gamma.error_failed_on_server'));
      console.info('[Gamma] still generating:', answer.status);
    }
    environment.alert(t('gamma.alert_too_long'));
  }

  return {
    ...gamma_defaults(),
    history: [],
    isForging: false,
    showHistory: false,
    fileSearchOpen: false,

    addFile: (path) => {
      const { selectedFiles } = get();
      if (selectedFiles.includes(path)) {
        set({ selectedFiles: selectedFiles.filter((file) => file !== path) });
        return;
      }
      if (selectedFiles.length >= MAX_FILES) {
        environment.alert(t('gamma.alert_max_files'));
        return;
      }
      set({ selectedFiles: [...selectedFiles, path] });
    },
    removeFile: (path) => set((state) => ({ selectedFiles: state.selectedFiles.filter((file) => file !== path) })),
    setInstruction: (instruction) => set({ instruction }),
    setSlidesValue: (value) => set({ slidesValue: clamp(value, 8, 16) }),
    setRatioValue: (value) => set({ ratioValue: clamp(value, 0, 100) }),
    setSelectedMode: (selectedMode) => set({ selectedMode }),
    setShowHistory: (showHistory) => set({ showHistory }),
    setFileSearchOpen: (fileSearchOpen) => set({ fileSearchOpen }),
    loadHistoryItem: (entry) => set({ gammaUrl: entry.gammaUrl, embedUrl: entry.embedUrl || entry.gammaUrl, showHistory: false }),

    forge: async (vaultPath, credentials, readContent = (path) => fsService.readTextFile(path) as Promise<string>) => {
      const state = get();
      if (state.isForging) return;
      if (state.instruction.trim() === '' && state.selectedFiles.length === 0) {
        environment.alert(t('gamma.alert_need_input'));
        return;
      }
      if (!credentials.apiKey) {
        environment.alert(t('gamma.alert_no_key'));
        return;
      }
      set({ isForging: true, gammaUrl: '' });
      try {
        const parts: string[] = [];
        for (const file of state.selectedFiles) {
          const relative = safeVaultRelative(file);
          if (!relative) continue;
          try {
            const text = await readContent(`${vaultPath.replace(/\/+$/, '')}/${relative}`);
            parts.push(`### ${(relative.split('/').pop() ?? relative).replace(/\.md$/i, '')}\n${text}`);
          } catch (err) {
            console.warn('[Gamma] could not read', relative, err);
          }
        }
        const content = parts.join('\n\n---\n\n');
        const body: Record<string, unknown> = {
          content,
          slides: state.slidesValue,
          imageRatio: state.ratioValue / 100,
          mode: state.selectedMode,
          output_language: outputLanguageFor(credentials.outputLanguage),
        };
        if (state.instruction.trim() !== '') body.instruction = state.instruction;
        const base = baseOf(credentials.serverUrl);
        const response = await fetch(`${base}/gamma/forge`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${credentials.apiKey}` },
          body: JSON.stringify(body),
          signal: AbortSignal.timeout(FORGE_TIMEOUT_MS),
        });
        if (!response.ok) {
          const error = (await response.json().catch(() => null)) as { message?: unknown } | null;
          throw new ForgeError(typeof error?.message === 'string' ? error.message : `HTTP ${response.status}`);
        }
        const answer = (await response.json()) as {
          status?: string;
          generation_id?: string;
          slides_generated?: number;
          gamma_url?: string;
          embed_url?: string;
          error?: string;
        };
        if (answer.status === 'success') {
          const embed = answer.embed_url || answer.gamma_url;
          if (!isAllowedGammaLink(answer.gamma_url) || !isAllowedGammaLink(embed)) throw new ForgeError(t('gamma.error_invalid_link'));
          const entry: GammaHistoryEntry = {
            id: answer.generation_id || String(Date.now()),
            title: gammaTitle(state.instruction, content),
            slides: answer.slides_generated || state.slidesValue,
            date: gammaDate(),
            gammaUrl: answer.gamma_url,
            embedUrl: embed,
            mode: state.selectedMode,
          };
          set((now) => ({ gammaUrl: entry.gammaUrl, embedUrl: entry.embedUrl, history: [entry, ...now.history].slice(0, HISTORY_LIMIT) }));
          await get().saveStateToVault(vaultPath);
          await get().saveHistoryToVault(vaultPath);
        } else if (answer.status === 'timeout') {
          environment.alert(t('gamma.alert_polling'));
          if (answer.generation_id) await pollStatus(base, credentials.apiKey, answer.generation_id);
        } else {
          throw new ForgeError(answer.error || t('gamma.error_generation_failed'));
        }
      } catch (err) {
        environment.alert(t('gamma.alert_forge_failed', { error: err instanceof Error ? err.message : String(err) }));
      } finally {
        set({ isForging: false });
      }
    },

    loadStateFromVault: async (vaultPath) => {
      let raw: unknown;
      try {
        raw = await readJson(`${folderOf(vaultPath)}/gamma-state.json`);
      } catch {
        console.info('[Gamma] No saved state, using defaults');
        return;
      }
      if (typeof raw !== 'object' || raw === null) return;
      const saved = raw as Record<string, unknown>;
      const defaults = gamma_defaults();
      const files = Array.isArray(saved.selectedFiles) ? saved.selectedFiles.map(safeVaultRelative).filter((file): file is string => file !== null) : [];
      const gammaUrl = isAllowedGammaLink(saved.currentGammaUrl) ? saved.currentGammaUrl : '';
      const embedUrl = isAllowedGammaLink(saved.currentEmbedUrl) ? saved.currentEmbedUrl : gammaUrl;
      set({
        selectedFiles: files.slice(0, MAX_FILES),
        instruction: typeof saved.inputText === 'string' ? saved.inputText : defaults.instruction,
        slidesValue: typeof saved.slidesValue === 'number' ? clamp(saved.slidesValue, 8, 16) : defaults.slidesValue,
        ratioValue: typeof saved.ratioValue === 'number' ? clamp(saved.ratioValue, 0, 100) : defaults.ratioValue,
        selectedMode: isMode(saved.selectedMode) ? saved.selectedMode : defaults.selectedMode,
        gammaUrl,
        embedUrl,
      });
    },
    loadHistoryFromVault: async (vaultPath) => {
      try {
        set({ history: readHistory(await readJson(`${folderOf(vaultPath)}/gamma-history.json`)) });
      } catch {
        set({ history: [] });
      }
    },
    saveStateToVault: async (vaultPath) => {
      const state = get();
      const record = {
        selectedFiles: state.selectedFiles,
        inputText: state.instruction,
        slidesValue: state.slidesValue,
        ratioValue: state.ratioValue,
        selectedMode: state.selectedMode,
        currentGammaUrl: state.gammaUrl,
        currentEmbedUrl: state.embedUrl,
      };
      try {
        await fsService.mkdir(folderOf(vaultPath), { recursive: true });
        await fsService.writeTextFile(`${folderOf(vaultPath)}/gamma-state.json`, JSON.stringify(record, null, 2));
      } catch (err) {
        console.error('[Gamma] Failed to save state:', err);
      }
    },
    saveHistoryToVault: async (vaultPath) => {
      try {
        await fsService.mkdir(folderOf(vaultPath), { recursive: true });
        await fsService.writeTextFile(`${folderOf(vaultPath)}/gamma-history.json`, JSON.stringify(get().history.slice(0, HISTORY_LIMIT), null, 2));
      } catch (err) {
        console.error('[Gamma] Failed to save history:', err);
      }
    },
  };
});
