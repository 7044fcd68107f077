// Error classes of the task clients. The chat decides from them whether a result can still be
// recovered (`RecoverableChatTaskError`) and whether a result or a task is gone for good.

export class ChatTaskHttpError extends Error {
  override readonly name = 'ChatTaskHttpError';
  /** The HTTP status of the answer. */
  readonly status: number;
  /** The server's `code` when it sent one as text. */
  readonly code: string | null;

  constructor(message: string, status: number, code: string | null = null) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

export interface RecoverableOptions {
  readonly taskId: string;
  readonly resultRef?: string | null;
  readonly terminalResultVerified?: boolean;
  readonly preserveDeliveredText?: boolean;
  readonly cause?: unknown;
}

/** The turn ended without its result, but the server may still hold it: keep the pending record. */
export class RecoverableChatTaskError extends Error {
  override readonly name = 'RecoverableChatTaskError';
  readonly taskId: string;
  readonly resultRef: string | null;
  readonly terminalResultVerified: boolean;
  readonly preserveDeliveredText: boolean;
  declare readonly cause: unknown;

  constructor(message: string, options: RecoverableOptions) {
    super(message);
    this.taskId = options.taskId;
    this.resultRef = options.resultRef ?? null;
    this.terminalResultVerified = options.terminalResultVerified ?? false;
    this.preserveDeliveredText = options.preserveDeliveredText ?? false;
    // Not enumerable: the cause may hold a response body, and records of this error get logged.
    Object.defineProperty(this, 'cause', { value: options.cause, enumerable: false, writable: false });
  }
}

export function isRecoverableChatTaskError(value: unknown): value is RecoverableChatTaskError {
  if (value instanceof RecoverableChatTaskError) return true;
  return typeof value === 'object' && value !== null && (value as { name?: unknown }).name === 'RecoverableChatTaskError';
}

const gone_codes: readonly string[] = ['RESULT_EXPIRED', 'RESULT_CONSUMED', 'TASK_NOT_FOUND'];

/** The result will never be delivered again: expired, consumed or its task unknown. */
export function isResultGone(error: unknown): boolean {
  return error instanceof ChatTaskHttpError && (error.status === 404 || error.status === 410) && error.code !== null && gone_codes.includes(error.code);
}

/** The server no longer knows the task's state. */
export function isTaskStateUnavailable(error: unknown): boolean {
  return error instanceof ChatTaskHttpError && (error.status === 404 || error.status === 410);
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return String(error);
}

export function isAbortError(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}
