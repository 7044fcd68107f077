// The chat's calls of the task service: one function per route, each failing with the texts the
// chat shows or matches. The chat uses the base address as it stands and adds no namespace query.

import {
  baseUrlFor,
  ChatTaskHttpError,
  eventData,
  readErrorBody,
  readEventStream,
  remoteHeaders,
  taskPath,
  textField,
  withChatBillingEventId,
  type RemoteSettings,
  type TaskFrame,
  type TaskSnapshot,
  type TaskSubmitAnswer,
  type TaskSubmitBody,
} from '../../remote';

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

export interface SubmitOptions {
  readonly nonce?: string | null;
  readonly runId?: string | null;
  readonly stepN?: number | null;
  readonly sessionId?: string | null;
  readonly pushEnabled?: boolean;
  readonly locale?: string | null;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function httpError(status: number, body: Record<string, unknown> | null, fallback: string): ChatTaskHttpError {
  const code = typeof body?.code === 'string' ? body.code : null;
  return new ChatTaskHttpError(textField(body, 'message') ?? fallback, status, code);
}

/** The submit body of a chat turn: the metering id moves to the top level, absent fields stay out. */
export function chatSubmitBody(params: Record<string, unknown>, options: SubmitOptions = {}): TaskSubmitBody {
  const { billing_event_id: billing, ...rest } = withChatBillingEventId(params);
  const body: TaskSubmitBody = { name: 'chat.turn', params: rest, billing_event_id: billing };
  const context = rest.vault_context;
  if (isRecord(context) && (context.namespace === 'master' || context.namespace === 'sanctum')) body.namespace = context.namespace;
  if (typeof options.nonce === 'string' && options.nonce !== '') body.nonce = options.nonce;
  if (typeof options.runId === 'string' && options.runId !== '' && typeof options.stepN === 'number') {
    body.run_id = options.runId;
    body.step_n = options.stepN;
  }
  if (typeof options.sessionId === 'string' && options.sessionId !== '') body.session_id = options.sessionId;
  if (options.pushEnabled === true) body.push_enabled = true;
  if (typeof options.locale === 'string' && options.locale !== '') body.locale = options.locale;
  return body;
}

export function createTaskClient(fetchImpl: FetchLike = (input, init) => fetch(input, init)) {
  async function submitChatTurnAsync(
    settings: RemoteSettings,
    params: Record<string, unknown>,
    options: SubmitOptions = {},
  ): Promise<TaskSubmitAnswer & { billing_event_id: string }> {
    const body = chatSubmitBody(params, options);
    const response = await fetchImpl(`${baseUrlFor(settings)}/api/task/submit-async`, {
      method: 'POST',
      headers: remoteHeaders(settings, { json: true }),
      body: JSON.stringify(body),
    });
    if (!response.ok) {
      const error = await readErrorBody(response);
      if (response.status === 401 || response.status === 402 || response.status === 403) {
        throw new ChatTaskHttpError(
          `⚠️ ${textField(error, 'message') ?? (response.statusText || 'Access denied.')}`,
          response.status,
          typeof error?.code === 'string' ? error.code : null,
        );
      }
      const word = textField(error, 'error') ?? textField(error, 'code');
      const message = textField(error, 'message') ?? response.statusText;
      throw new ChatTaskHttpError(
        `HTTP ${response.status} (submit-async): ${word !== null ? `${word} — ` : ''}${message}`,
        response.status,
        typeof error?.code === 'string' ? error.code : null,
      );
    }
    const answer: unknown = await response.json();
    if (!isRecord(answer) || typeof answer.task_id !== 'string' || answer.task_id === '') {
      throw new Error('submit-async answer has no task_id');
    }
    return { ...(answer as TaskSubmitAnswer), billing_event_id: body.billing_event_id! };
  }

  /**
   * Submits a task of another capability (with the namespace its content belongs to, when given);
   * its id, else the service's reason, else `fallback` of the status, as the error.
   */
  async function submitTask(
    settings: RemoteSettings,
    name: string,
    params: Record<string, unknown>,
    options: { namespace?: 'master' | 'sanctum'; fallback?: (status: number) => string } = {},
  ): Promise<string> {
    const response = await fetchImpl(`${baseUrlFor(settings)}/api/task/submit-async`, {
      method: 'POST',
      headers: remoteHeaders(settings, { json: true }),
      body: JSON.stringify({ name, params, ...(options.namespace ? { namespace: options.namespace } : {}) }),
    });
    const answer: unknown = await response.json().catch(() => null);
    if (response.ok && isRecord(answer) && typeof answer.task_id === 'string' && answer.task_id !== '') return answer.task_id;
    const record = isRecord(answer) ? answer : null;
    throw new Error(
      textField(record, 'message') ??
        textField(record, 'error') ??
        (options.fallback ? options.fallback(response.status) : `submit-async HTTP ${response.status}`),
    );
  }

  async function pollChatTask(settings: RemoteSettings, taskId: string, sinceSeq = 0): Promise<TaskSnapshot> {
    const response = await fetchImpl(`${baseUrlFor(settings)}${taskPath(taskId, 'poll', { sinceSeq })}`, {
      headers: remoteHeaders(settings),
    });
    if (!response.ok) throw httpError(response.status, await readErrorBody(response), `poll HTTP ${response.status}`);
    const snapshot: unknown = await response.json();
    if (!isRecord(snapshot)) throw new Error('poll answer is not an object');
    return {
      ...(snapshot as unknown as TaskSnapshot),
      history: Array.isArray(snapshot.history) ? (snapshot.history as TaskFrame[]) : [],
      result_ref: typeof snapshot.result_ref === 'string' ? snapshot.result_ref : null,
      error_message: typeof snapshot.error_message === 'string' ? snapshot.error_message : null,
    };
  }

  async function attachChatStream(
    settings: RemoteSettings,
    taskId: string,
    onFrame: (frame: TaskFrame) => Promise<void> | void,
    signal?: AbortSignal,
    sinceSeq = 0,
  ): Promise<void> {
    const response = await fetchImpl(`${baseUrlFor(settings)}${taskPath(taskId, 'stream', { sinceSeq })}`, {
      headers: remoteHeaders(settings),
      signal: signal ?? null,
    });
    if (!response.ok) throw httpError(response.status, await readErrorBody(response), `stream HTTP ${response.status}`);
    if (!response.body) throw new Error('stream response body is null');
    let ended = false;
    await readEventStream(
      response.body,
      async (event) => {
        if (ended) return;
        const data = eventData(event);
        if (data === null) return;
        try {
          const frame: unknown = JSON.parse(data);
          if (!isRecord(frame)) return;
          await onFrame(frame as TaskFrame);
          if (frame.type === 'done' || frame.type === 'error' || frame.type === 'cancelled') ended = true;
        } catch (error) {
          if (!data.startsWith('{')) return;
          console.error('[ChatTaskService] stream frame handler error:', error);
        }
      },
      signal,
    );
  }

  async function readResult(settings: RemoteSettings, taskId: string, keep: boolean): Promise<unknown> {
    const response = await fetchImpl(`${baseUrlFor(settings)}${taskPath(taskId, 'result-bytes', { keep })}`, {
      headers: remoteHeaders(settings),
    });
    if (!response.ok) throw httpError(response.status, await readErrorBody(response), `result-bytes HTTP ${response.status}`);
    return JSON.parse(await response.text());
  }

  const fetchChatResult = (settings: RemoteSettings, taskId: string) => readResult(settings, taskId, true);
  const consumeChatResult = (settings: RemoteSettings, taskId: string) => readResult(settings, taskId, false);

  async function cancelChatTask(settings: RemoteSettings, taskId: string): Promise<void> {
    try {
      await fetchImpl(`${baseUrlFor(settings)}${taskPath(taskId, 'cancel')}`, { method: 'POST', headers: remoteHeaders(settings) });
    } catch {
      // A cancel is a courtesy to the service; the turn ends either way.
    }
  }

  async function activateContextAtlas(
    settings: RemoteSettings,
    input: { taskId: string; stableEventId: string; stepN: number; deliveryId: string; contentSha256: string; activationAckSha256: string },
  ): Promise<unknown> {
    const response = await fetchImpl(`${baseUrlFor(settings)}${taskPath(input.taskId, 'context-atlas-activate')}`, {
      method: 'POST',
      headers: remoteHeaders(settings, { json: true }),
      body: JSON.stringify({
        stable_event_id: input.stableEventId,
        billing_step_n: input.stepN,
        delivery_id: input.deliveryId,
        content_sha256: input.contentSha256,
        activation_ack_sha256: input.activationAckSha256,
      }),
    });
    if (!response.ok) {
      throw httpError(response.status, await readErrorBody(response), `Context Atlas activation HTTP ${response.status}`);
    }
    return response.json();
  }

  return {
    submitChatTurnAsync,
    submitTask,
    pollChatTask,
    attachChatStream,
    fetchChatResult,
    consumeChatResult,
    cancelChatTask,
    activateContextAtlas,
  };
}

export type TaskClient = ReturnType<typeof createTaskClient>;
