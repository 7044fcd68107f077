// The UI's one view of the downloadable speech models: rows from the core, live download progress,
// the user's chosen model, and the snapshot the settings centre and the manager overlay render.

import { invoke, listen } from '../shell';
import type { LocalModelRow } from '../shell';
import type { MessageKey } from '../i18n';
import { chooseActiveModelId, type LocalModelInfo } from './localModelUtils';

export type LocalModelServiceStatus = 'unavailable' | 'ready' | 'error';
export type LocalModelState = 'downloading' | 'active' | 'installed' | 'available';

export interface DownloadProgress {
  ratio: number;
  downloadedBytes: number;
  totalBytes: number;
  indeterminate: boolean;
}

export interface LocalModelView {
  id: string;
  label: string;
  family: string;
  sizeBytes: number;
  state: LocalModelState;
  progress?: DownloadProgress;
}

export interface LocalModelSnapshot {
  models: readonly LocalModelView[];
  activeModelId: string | null;
  canManage: boolean;
  status: LocalModelServiceStatus;
}

export interface LocalModelGroup {
  family: string;
  models: readonly LocalModelView[];
  installedCount: number;
  totalCount: number;
  installedBytes: number;
  activeLabel: string | null;
}

export interface ModelDownloadProgress {
  modelId?: string;
  downloadedBytes?: number;
  totalBytes?: number;
}

/** What the service needs of the core; tests give it a double. */
export interface LocalModelPort {
  list(): Promise<readonly LocalModelInfo[]>;
  download(modelId: string): Promise<string>;
  remove(modelId: string): Promise<void>;
  onProgress(handler: (payload: ModelDownloadProgress) => void): Promise<() => void>;
}

/** Where the chosen model is remembered; local storage in the page. */
export interface ActiveIdStore {
  get(): string | null;
  set(id: string | null): void;
}

export const active_model_storage_key = 'quorvantis.localModels.activeId';
export const progress_event = 'local-model:progress';
export const recommended_star = ' ★';
const download_cancelled_prefix = 'local_models: 下载已取消: ';

export const model_presentation: Record<
  string,
  { description: 'settings.local_model_desc_small' | 'settings.local_model_desc_turbo'; speed: number; accuracy: number }
> = {
  'whisper-small': { description: 'settings.local_model_desc_small', speed: 1, accuracy: 0.48 },
  'whisper-large-v3-turbo': { description: 'settings.local_model_desc_turbo', speed: 0.88, accuracy: 0.9 },
};

export const bridge_port: LocalModelPort = {
  list: () => invoke('local_models_list').then((rows: readonly LocalModelRow[]) => rows.map((row) => ({ ...row }))),
  download: (modelId) => invoke('local_models_download', { modelId }),
  remove: (modelId) => invoke('local_models_delete', { modelId }).then(() => undefined),
  onProgress: (handler) => listen<ModelDownloadProgress>(progress_event, (payload) => handler(payload)),
};

export const local_storage_active_id: ActiveIdStore = {
  get() {
    try {
      return globalThis.localStorage?.getItem(active_model_storage_key) ?? null;
    } catch {
      return null;
    }
  },
  set(id) {
    try {
      if (id === null) globalThis.localStorage?.removeItem(active_model_storage_key);
      else globalThis.localStorage?.setItem(active_model_storage_key, id);
    } catch {
      // Storage refused (private mode): the choice then lasts for this window only.
    }
  },
};

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class LocalModelService {
  private models: readonly LocalModelInfo[] = [];
  private status: LocalModelServiceStatus = 'unavailable';
  private activeId: string | null;
  private readonly downloads = new Map<string, DownloadProgress>();
  private lastError: string | null = null;
  private managerOpen = false;
  private readonly listeners = new Set<() => void>();
  private snapshot: LocalModelSnapshot | null = null;
  private unlisten: (() => void) | null = null;
  private started = false;

  constructor(
    private readonly port: LocalModelPort = bridge_port,
    private readonly storage: ActiveIdStore = local_storage_active_id,
  ) {
    this.activeId = storage.get();
  }

  async start(): Promise<void> {
    if (!this.started) {
      this.started = true;
      try {
        const unlisten = await this.port.onProgress((payload) => this.onProgress(payload));
        // Disposed while the subscription was being made: drop it at once.
        if (this.started) this.unlisten = unlisten;
        else unlisten();
      } catch {
        // Without progress events downloads still finish; only the bar stays still.
      }
    }
    await this.refresh();
  }

  dispose(): void {
    this.started = false;
    this.unlisten?.();
    this.unlisten = null;
  }

  async refresh(): Promise<void> {
    try {
      this.models = await this.port.list();
      this.status = 'ready';
      if (this.activeId !== null && !this.models.some((m) => m.id === this.activeId && m.installed)) this.setActiveId(null);
    } catch {
      this.models = [];
      this.status = 'error';
    }
    this.changed();
  }

  async download(id: string): Promise<void> {
    if (this.downloads.has(id)) return;
    const size = this.models.find((m) => m.id === id)?.sizeBytes ?? 0;
    this.downloads.set(id, { ratio: 0, downloadedBytes: 0, totalBytes: size, indeterminate: !(size > 0) });
    this.lastError = null;
    this.changed();
    try {
      await this.port.download(id);
    } catch (error) {
      const message = errorMessage(error);
      // Removing a model while it downloads cancels it: that is the user's wish, not a failure.
      if (!message.startsWith(download_cancelled_prefix)) this.lastError = message;
    } finally {
      this.downloads.delete(id);
      await this.refresh();
    }
  }

  /** A failed delete propagates to the caller. */
  async delete(id: string): Promise<void> {
    await this.port.remove(id);
    if (this.activeId === id) this.setActiveId(null);
    await this.refresh();
  }

  async selectModel(id: string): Promise<void> {
    const row = this.models.find((m) => m.id === id);
    if (!row) return;
    if (!row.installed) {
      await this.download(id);
      if (!this.models.find((m) => m.id === id)?.installed) return;
    }
    this.setActiveId(id);
    this.changed();
  }

  getActiveModelId(): string | null {
    return chooseActiveModelId(this.models, this.activeId);
  }

  getModels(): readonly LocalModelInfo[] {
    return this.models;
  }

  getDownloadProgress(id: string): DownloadProgress | null {
    return this.downloads.get(id) ?? null;
  }

  getLastError(): string | null {
    return this.lastError;
  }

  getStatus(): LocalModelServiceStatus {
    return this.status;
  }

  getTotalInstalledBytes(): number {
    return this.models.reduce((sum, m) => sum + (m.installed ? (m.installedBytes ?? 0) : 0), 0);
  }

  getGroups(): LocalModelGroup[] {
    const views = this.getSnapshot().models;
    const families = [...new Set(this.models.map((m) => m.family))];
    return families.map((family) => {
      const rows = this.models.filter((m) => m.family === family);
      const models = views.filter((v) => v.family === family);
      const active = models.find((v) => v.state === 'active');
      return {
        family,
        models,
        installedCount: rows.filter((m) => m.installed).length,
        totalCount: rows.length,
        installedBytes: rows.reduce((sum, m) => sum + (m.installed ? (m.installedBytes ?? 0) : 0), 0),
        activeLabel: active ? this.models.find((m) => m.id === active.id)!.label : null,
      };
    });
  }

  getDeviceAdvice(): { headline: MessageKey; detail: MessageKey } | null {
    const recommended = this.models.find((m) => m.recommended);
    if (!recommended) return null;
    return recommended.id === 'whisper-large-v3-turbo'
      ? { headline: 'settings.local_model_device_high', detail: 'settings.local_model_device_high_detail' }
      : { headline: 'settings.local_model_device_base', detail: 'settings.local_model_device_base_detail' };
  }

  /** Rows of the core carry no preparation field, so nothing needs preparing on this platform. */
  needsPrepare(id: string): boolean {
    const row = this.models.find((m) => m.id === id) as (LocalModelInfo & { prepared?: boolean }) | undefined;
    return row !== undefined && row.installed && row.prepared === false;
  }

  openManager(): void {
    this.managerOpen = true;
    this.changed();
    void this.refresh();
  }

  closeManager(): void {
    this.managerOpen = false;
    this.changed();
  }

  isManagerOpen(): boolean {
    return this.managerOpen;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Rebuilt only after a change, so `useSyncExternalStore` sees the same object between changes. */
  getSnapshot(): LocalModelSnapshot {
    if (this.snapshot) return this.snapshot;
    const active = this.getActiveModelId();
    this.snapshot = {
      models: this.models.map((m) => {
        const progress = this.downloads.get(m.id);
        const state: LocalModelState = progress ? 'downloading' : m.id === active && m.installed ? 'active' : m.installed ? 'installed' : 'available';
        const view: LocalModelView = {
          id: m.id,
          label: m.recommended ? `${m.label}${recommended_star}` : m.label,
          family: m.family,
          sizeBytes: m.installed && m.installedBytes !== null ? m.installedBytes : m.sizeBytes,
          state,
        };
        if (progress) view.progress = progress;
        return view;
      }),
      activeModelId: active,
      canManage: this.status === 'ready',
      status: this.status,
    };
    return this.snapshot;
  }

  private onProgress(payload: ModelDownloadProgress): void {
    if (!payload || typeof payload.modelId !== 'string') return;
    const downloaded = payload.downloadedBytes ?? 0;
    const total = payload.totalBytes ?? 0;
    this.downloads.set(payload.modelId, {
      ratio: total > 0 ? Math.min(1, downloaded / total) : 0,
      downloadedBytes: downloaded,
      totalBytes: total,
      indeterminate: !(total > 0),
    });
    this.changed();
  }

  private setActiveId(id: string | null): void {
    this.activeId = id;
    this.storage.set(id);
  }

  private changed(): void {
    this.snapshot = null;
    for (const listener of [...this.listeners]) listener();
  }
}

export const localModelService = new LocalModelService();

// The settings provider: what the settings centre reads of the model service.
export interface SettingsLocalModelsProvider {
  getSnapshot(): LocalModelSnapshot;
  subscribe(listener: () => void): () => void;
  selectModel(id: string): Promise<void>;
  openManager(): void;
}

let settingsProvider: SettingsLocalModelsProvider | null = null;
const providerListeners = new Set<() => void>();

function notifyProvider(): void {
  for (const listener of [...providerListeners]) listener();
}

/** Registering again replaces the provider; the answer withdraws this one. */
export function registerSettingsLocalModelsProvider(provider: SettingsLocalModelsProvider): () => void {
  settingsProvider = provider;
  notifyProvider();
  return () => {
    if (settingsProvider !== provider) return;
    settingsProvider = null;
    notifyProvider();
  };
}

export function getSettingsLocalModelsProvider(): SettingsLocalModelsProvider | null {
  return settingsProvider;
}

export function subscribeSettingsLocalModelsProvider(listener: () => void): () => void {
  providerListeners.add(listener);
  return () => providerListeners.delete(listener);
}
