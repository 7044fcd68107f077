// The chat's records in the web view's local storage: the one pending chat task (two keys) and
// the title watches (one JSON array). Storage failures are ignored: a lost record costs a
// recovery, never the turn. Unreadable content reads as nothing.

export const pending_task_id_key = 'quorvantis.chat.turn.pending_task_id';
export const pending_ctx_key = 'quorvantis.chat.turn.pending_ctx';
export const title_watch_key = 'quorvantis.chat.title_watch.v1';

/** The part of the web view's local storage the chat uses. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export type RecoveryState = 'server_result_available' | 'client_safe_read' | 'local_committed';

export interface PendingChatTask {
  readonly taskId: string;
  readonly runId: string | null;
  readonly sessionId: string | null;
  readonly billingEventId: string;
  readonly stepN: number | null;
  readonly submittedAt: string;
  readonly capability: 'chat.turn';
  readonly schemaVersion: 3;
  readonly userMessage: string | null;
  readonly displayContent: string | null;
  readonly chatFilename: string | null;
  readonly vaultPath: string | null;
  readonly terminalResultRef?: string | null;
  readonly recoveryState?: RecoveryState;
  readonly lastRecoveryError?: string | null;
}

export interface ChatTitleWatch {
  readonly taskId: string;
  readonly sessionId: string;
  readonly ownerFilename: string;
  readonly vaultPath: string;
  readonly outputLanguage: string;
  readonly autoWriteAllowed: boolean;
  readonly lastSeq: number;
  readonly serverExpiresAt?: string | null;
  /** When the watch was registered; a watch without a server expiry ends a day later. */
  readonly registeredAt: string;
}

export function createChatTaskPersistence(storage: KeyValueStorage | null, now: () => number) {
  const read = (key: string): string | null => {
    try {
      return storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const write = (key: string, value: string) => {
    try {
      storage?.setItem(key, value);
    } catch {
      // ignored: see the module comment
    }
  };
  const remove = (key: string) => {
    try {
      storage?.removeItem(key);
    } catch {
      // ignored: see the module comment
    }
  };

  function savePendingChatTask(record: PendingChatTask): void {
    write(pending_task_id_key, record.taskId);
    write(pending_ctx_key, JSON.stringify(record));
  }

  function loadPendingChatTask(): PendingChatTask | null {
    const text = read(pending_ctx_key);
    if (text === null) return null;
    try {
      const parsed: unknown = JSON.parse(text);
      if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
      const record = parsed as PendingChatTask;
      return typeof record.taskId === 'string' && record.taskId !== '' ? record : null;
    } catch {
      return null;
    }
  }

  function clearPendingChatTask(): void {
    remove(pending_task_id_key);
    remove(pending_ctx_key);
  }

  function updatePendingChatTask(taskId: string, patch: Partial<PendingChatTask>): PendingChatTask | null {
    const current = loadPendingChatTask();
    if (!current || current.taskId !== taskId) return null;
    const next = { ...current, ...patch, taskId: current.taskId } as PendingChatTask;
    savePendingChatTask(next);
    return next;
  }

  function loadTitleWatches(): ChatTitleWatch[] {
    const text = read(title_watch_key);
    if (text === null) return [];
    try {
      const parsed: unknown = JSON.parse(text);
      if (!Array.isArray(parsed)) return [];
      const stamp = new Date(now()).toISOString();
      // Watches stored before `registeredAt` existed start their day now.
      return parsed
        .filter((entry): entry is ChatTitleWatch => typeof entry === 'object' && entry !== null && typeof entry.taskId === 'string')
        .map((entry) => (typeof entry.registeredAt === 'string' ? entry : { ...entry, registeredAt: stamp }));
    } catch {
      return [];
    }
  }

  function saveTitleWatches(watches: readonly ChatTitleWatch[]): void {
    if (watches.length === 0) remove(title_watch_key);
    else write(title_watch_key, JSON.stringify(watches));
  }

  return {
    savePendingChatTask,
    loadPendingChatTask,
    clearPendingChatTask,
    updatePendingChatTask,
    loadTitleWatches,
    saveTitleWatches,
  };
}

export type ChatTaskPersistence = ReturnType<typeof createChatTaskPersistence>;

function normaliseVault(path: string): string {
  return path.replace(/\\/g, '/').replace(/\/+$/, '');
}

export function pendingChatBelongsToVault(record: PendingChatTask | null, vaultPath: string | null | undefined): boolean {
  if (!record || typeof record.vaultPath !== 'string' || typeof vaultPath !== 'string') return false;
  return normaliseVault(record.vaultPath) === normaliseVault(vaultPath);
}

export { normaliseVault };
