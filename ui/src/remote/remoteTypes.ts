// Records of the remote AI service's task protocol as every task client reads them. Each client
// checks the fields it relies on; these types only name them.

/** What a remote call needs of the settings record: the base address and the user's key. */
export interface RemoteSettings {
  readonly serverUrl?: string | null;
  readonly apiKey?: string | null;
  readonly outputLanguage?: string | null;
}

export type TaskStatus = 'pending' | 'running' | 'partial' | 'done' | 'failed' | 'cancelled' | 'requires_action';

/** One numbered event of a task, in the stream and in a poll's `history`. */
export interface TaskFrame {
  readonly seq?: number | null;
  readonly type?: string;
  readonly [field: string]: unknown;
}

export interface TitleWatchState {
  readonly status: 'ready' | 'closed' | 'expired';
  readonly expires_at?: string | null;
}

export interface TaskSnapshot {
  readonly task_id: string;
  readonly status: TaskStatus;
  readonly history: readonly TaskFrame[];
  readonly result_ref: string | null;
  readonly error_message: string | null;
  readonly progress?: { readonly step_n?: number; readonly total_steps?: number } | null;
  readonly title_watch?: TitleWatchState | null;
}

export interface TaskSubmitBody {
  name: string;
  params: Record<string, unknown>;
  billing_event_id?: string;
  namespace?: 'master' | 'sanctum';
  nonce?: string | null;
  run_id?: string;
  step_n?: number;
  session_id?: string;
  push_enabled?: boolean;
  locale?: string;
}

export interface TaskSubmitAnswer {
  readonly task_id: string;
  readonly [field: string]: unknown;
}

export const terminal_chat_statuses: readonly TaskStatus[] = ['done', 'failed', 'cancelled', 'requires_action'];

export function isTerminalChatStatus(status: unknown): status is TaskStatus {
  return terminal_chat_statuses.includes(status as TaskStatus);
}
