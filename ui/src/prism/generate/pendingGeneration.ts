// The record of a running generation in local storage, so a reload can find its task again.
// It exists only while a run is active; storage errors are ignored (a run without the record
// still completes, it only cannot be re-attached after a reload).

import { usePrismStore, type GenerateConfig } from '../prismStore';

export const PENDING_TASK_KEY = 'quorvantis.prism.generate.pending_task_id';
export const PENDING_PARAMS_KEY = 'quorvantis.prism.generate.pending_params';

export interface PendingGeneration {
  taskId: string;
  vaultPath: string;
  deckId: string;
  submittedAt: string;
  /** The run's configuration, so the generating view can be shown again after a reload. */
  config?: GenerateConfig;
}

const storage = (): Storage | null => {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
};

let pending_config: GenerateConfig | undefined;

/** The configuration the next written record carries (the hand-off sets it before a run). */
export function notePendingConfig(config: GenerateConfig | undefined): void {
  pending_config = config;
}

export function writePendingGeneration(record: PendingGeneration): void {
  try {
    const store = storage();
    if (!store) return;
    store.setItem(PENDING_TASK_KEY, record.taskId);
    store.setItem(PENDING_PARAMS_KEY, JSON.stringify({ ...record, ...(pending_config ? { config: pending_config } : {}) }));
  } catch {
    // ignored
  }
}

export function clearPendingGeneration(): void {
  try {
    const store = storage();
    store?.removeItem(PENDING_TASK_KEY);
    store?.removeItem(PENDING_PARAMS_KEY);
  } catch {
    // ignored
  }
}

/** The record when both keys agree and it is well formed; null otherwise. */
export function readPendingGeneration(): PendingGeneration | null {
  try {
    const store = storage();
    const taskId = store?.getItem(PENDING_TASK_KEY);
    const raw = store?.getItem(PENDING_PARAMS_KEY);
    if (!taskId || !raw) return null;
    const parsed = JSON.parse(raw) as Partial<PendingGeneration>;
    if (parsed.taskId !== taskId || typeof parsed.vaultPath !== 'string' || typeof parsed.deckId !== 'string') return null;
    const config = parsed.config && typeof parsed.config === 'object' && typeof parsed.config.slideCount === 'number' ? parsed.config : undefined;
    return { taskId, vaultPath: parsed.vaultPath, deckId: parsed.deckId, submittedAt: String(parsed.submittedAt ?? ''), ...(config ? { config } : {}) };
  } catch {
    return null;
  }
}

/**
 * Called when the panel starts: a pending generation of the open vault is shown again and
 * followed to its end; one of another vault is left alone.
 */
export function resumePendingGeneration(vaultPath: string | null): boolean {
  if (!vaultPath) return false;
  const pending = readPendingGeneration();
  if (!pending || pending.vaultPath !== vaultPath) return false;
  const store = usePrismStore.getState();
  if (store.view === 'generating') return false;
  const config: GenerateConfig = { ...(pending.config ?? { slideCount: 0 }), resumeTaskId: pending.taskId, deckId: pending.deckId };
  store.startGenerating(config);
  return true;
}
