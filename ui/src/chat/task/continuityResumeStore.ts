// The continuation of a chat task that waits for the user's choice, kept in the web view's
// indexed database so that the choice can be resumed after a restart. Every write and delete
// also lands in a map in memory, which serves reads when the database facility is absent.

export const continuity_db_name = 'quorvantis-conduit-private';
export const continuity_store_name = 'continuity-resume-v1';
export const continuity_resume_schema = 'quorvantis.conduit.continuity-resume/v1';

export interface ContinuitySubmitContext {
  readonly step_n: number;
  readonly tool_results: readonly unknown[];
  readonly namespace: 'master' | 'sanctum';
  readonly finalize_without_tools: boolean;
  readonly capabilities?: readonly unknown[];
  readonly scope_source?: unknown;
  readonly offer_capabilities?: boolean;
}

export interface ContinuityResumeRecord {
  readonly schema: typeof continuity_resume_schema;
  readonly task_id: string;
  readonly run_id: string;
  readonly billing_event_id: string;
  readonly payload: Record<string, unknown>;
  readonly submit: ContinuitySubmitContext;
  readonly created_at: string;
}

export function createContinuityResumeStore(factory: IDBFactory | null) {
  const memory = new Map<string, ContinuityResumeRecord>();
  let opening: Promise<IDBDatabase> | null = null;

  function open(): Promise<IDBDatabase> {
    if (!factory) return Promise.reject(new Error('continuity resume database failed'));
    opening ??= new Promise<IDBDatabase>((resolve, reject) => {
      const request = factory.open(continuity_db_name, 1);
      request.onupgradeneeded = () => {
        if (!request.result.objectStoreNames.contains(continuity_store_name)) {
          request.result.createObjectStore(continuity_store_name, { keyPath: 'task_id' });
        }
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(new Error('continuity resume database failed'));
    }).catch((error: unknown) => {
      opening = null;
      throw error;
    });
    return opening;
  }

  function run<T>(mode: IDBTransactionMode, failure: string, act: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
    return open().then(
      (db) =>
        new Promise<T>((resolve, reject) => {
          const transaction = db.transaction(continuity_store_name, mode);
          const request = act(transaction.objectStore(continuity_store_name));
          let value: T;
          request.onsuccess = () => {
            value = request.result;
          };
          transaction.oncomplete = () => resolve(value);
          transaction.onerror = () => reject(new Error(failure));
          transaction.onabort = () => reject(new Error(failure));
        }),
    );
  }

  async function put(record: ContinuityResumeRecord): Promise<void> {
    memory.set(record.task_id, record);
    if (!factory) return;
    await run('readwrite', 'continuity resume write failed', (store) => store.put(record));
  }

  async function get(taskId: string): Promise<ContinuityResumeRecord | null> {
    if (!factory) return memory.get(taskId) ?? null;
    const found = await run<unknown>('readonly', 'continuity resume read failed', (store) => store.get(taskId));
    return (found as ContinuityResumeRecord | undefined) ?? null;
  }

  async function remove(taskId: string): Promise<void> {
    memory.delete(taskId);
    if (!factory) return;
    await run('readwrite', 'continuity resume delete failed', (store) => store.delete(taskId));
  }

  return { put, get, remove };
}

export type ContinuityResumeStore = ReturnType<typeof createContinuityResumeStore>;
