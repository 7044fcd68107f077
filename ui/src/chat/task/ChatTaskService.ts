// The chat's client of the task service: one chat turn as a server task (submit, stream, poll,
// result), its pending record for a restart, the recovery after one, and the title watches.
//
// Everything runs on the page's one event loop. The clock, the page's visibility and its focus
// come from the environment, so every wait and the 1080 s deadline run under fake timers.
//
// Results the server keeps (`keep=1`) are consumed once nothing needs them: the chat calls
// `consumeDeliveredChatResult` after it saved the answer, the step submitter passes the previous
// step's task in `consumeAfterSubmit`, and a step resumed from a waiting choice consumes the
// waiting task's result once it ends. A result already gone counts as consumed.

import {
  errorMessage,
  isResultGone,
  isTaskStateUnavailable,
  isTerminalChatStatus,
  RecoverableChatTaskError,
  withChatBillingEventId,
  type RemoteSettings,
  type TaskFrame,
  type TaskSnapshot,
  type TaskStatus,
} from '../../remote';
import { createChatTaskPersistence, normaliseVault, pendingChatBelongsToVault, type ChatTitleWatch, type KeyValueStorage } from './chatTaskRecords';
import { continuity_resume_schema, createContinuityResumeStore, type ContinuityResumeRecord, type ContinuitySubmitContext } from './continuityResumeStore';
import { createTaskClient, type FetchLike, type SubmitOptions, type TaskClient } from './taskClient';

export const chat_task_deadline_ms = 1080 * 1000;
const visible_wait_ms = 1000;
const hidden_wait_ms = 5000;
const after_clean_stream_wait_ms = 300;
const title_watch_first_wait_ms = 500;
const title_watch_max_wait_ms = 30000;
const title_watch_lifetime_ms = 24 * 60 * 60 * 1000;

/** The page as the waits see it: hidden pages poll slower, and a wake-up cuts a wait short. */
export interface PageSignals {
  isVisible(): boolean;
  /** Calls the listener when the page becomes visible or the window gains focus. */
  onWake(listener: () => void): () => void;
}

export interface ChatTaskEnvironment {
  readonly storage: KeyValueStorage | null;
  readonly indexedDB: IDBFactory | null;
  readonly page: PageSignals;
  readonly now?: () => number;
  readonly fetch?: FetchLike;
}

export interface TurnOptions extends SubmitOptions {
  readonly continuityResume?: ContinuitySubmitContext | null;
  readonly persistUserMessage?: string | null;
  readonly persistDisplayContent?: string | null;
  readonly persistChatFilename?: string | null;
  readonly persistVaultPath?: string | null;
  readonly onTurnResult?: (output: Record<string, unknown>) => Promise<void> | void;
  readonly onCanonicalText?: (text: string) => void;
  readonly onPersistedTitleReady?: (frame: TaskFrame, watch: ChatTitleWatch) => Promise<void> | void;
  /** A task whose kept result this step makes obsolete: consumed once the submit is answered. */
  readonly consumeAfterSubmit?: string | null;
  /** The waiting task this step resumes after the user's choice: its record and result end with it. */
  readonly resumedFromTaskId?: string | null;
}

export interface RecoveryHost {
  onResumeStart(info: {
    taskId: string;
    runId: string | null;
    sessionId: string | null;
    userMessage: string | null;
    displayContent: string | null;
    chatFilename: string | null;
  }): void;
  onChunk(chunk: string): void;
  onFrame(frame: TaskFrame): void;
  onCanonicalText(text: string): void;
  /** May answer a promise: the kept result is consumed only once it settles (the note is saved). */
  onComplete(text: string): void | Promise<void>;
  onUnavailable(reason: string): void;
  onTurnResult?(
    output: Record<string, unknown>,
    meta: { billingEventId: string | null; stepN: number | null; chatFilename: string | null },
  ): Promise<void> | void;
  onRecoveryDeferred?(reason: string): void;
  /** Like `onComplete`, may answer a promise that settles once the failure is saved. */
  onTerminalFailure?(reason: string): void | Promise<void>;
  onContinuityDecisionRequired?(output: Record<string, unknown>, record: ContinuityResumeRecord): Promise<void> | void;
}

export type TitleReadyHandler = (frame: TaskFrame, watch: ChatTitleWatch) => Promise<void> | void;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function abortError(): Error {
  const error = new Error('chat turn aborted');
  error.name = 'AbortError';
  return error;
}

/** Frame numbering shared by the live turn and the recovery. */
function createFrameDelivery(onChunk: (chunk: string) => void, onFrame: (frame: TaskFrame) => void) {
  let lastSeq = 0;
  let text = '';
  return {
    get lastSeq() {
      return lastSeq;
    },
    get text() {
      return text;
    },
    /** False when the frame was dropped (a repeat, or internal). */
    accept(frame: TaskFrame, fromHistory: boolean): boolean {
      const type = frame.type;
      if (typeof type !== 'string' || type === 'heartbeat' || type.startsWith('_')) return false;
      const seq = typeof frame.seq === 'number' ? frame.seq : fromHistory ? 0 : null;
      if (seq !== null) {
        if (seq <= lastSeq) return false;
        lastSeq = seq;
      }
      return true;
    },
    emit(frame: TaskFrame) {
      if (frame.type === 'text') {
        const content = typeof frame.content === 'string' ? frame.content : '';
        if (content !== '') {
          text += content;
          onChunk(content);
        }
      }
      onFrame(frame);
    },
  };
}

export function createChatTaskService(env: ChatTaskEnvironment) {
  const now = env.now ?? (() => Date.now());
  const client: TaskClient = createTaskClient(env.fetch);
  const records = createChatTaskPersistence(env.storage, now);
  const resumeStore = createContinuityResumeStore(env.indexedDB);
  const watchLoops = new Set<string>();
  const recoveredVaults = new Set<string>();

  function defaultWaitMs(): number {
    return env.page.isVisible() ? visible_wait_ms : hidden_wait_ms;
  }

  /** Waits `ms` (the default wait when omitted); a wake-up of the page ends it early. */
  function wait(ms?: number, signal?: AbortSignal): Promise<void> {
    const delay = ms ?? defaultWaitMs();
    return new Promise<void>((resolve) => {
      let stopWake = () => {};
      const finish = () => {
        clearTimeout(timer);
        stopWake();
        signal?.removeEventListener('abort', finish);
        resolve();
      };
      const timer = setTimeout(finish, delay);
      stopWake = env.page.onWake(finish);
      signal?.addEventListener('abort', finish, { once: true });
    });
  }

  // ---- Title watches ----

  function removeTitleWatch(taskId: string): void {
    records.saveTitleWatches(records.loadTitleWatches().filter((watch) => watch.taskId !== taskId));
  }

  function removeSessionTitleWatches(sessionId: string): void {
    records.saveTitleWatches(records.loadTitleWatches().filter((watch) => watch.sessionId !== sessionId));
  }

  function disableTitleWatchesOf(ownerFilename: string): void {
    records.saveTitleWatches(
      records.loadTitleWatches().map((watch) => (watch.ownerFilename === ownerFilename ? { ...watch, autoWriteAllowed: false } : watch)),
    );
  }

  function registerTitleWatch(watch: Omit<ChatTitleWatch, 'registeredAt' | 'lastSeq' | 'autoWriteAllowed'>): ChatTitleWatch {
    const all = records.loadTitleWatches();
    const same = all.filter((entry) => entry.sessionId === watch.sessionId);
    const fallbackLanguage = same.find((entry) => entry.outputLanguage)?.outputLanguage;
    const registered: ChatTitleWatch = {
      ...watch,
      outputLanguage: watch.outputLanguage || fallbackLanguage || 'auto',
      autoWriteAllowed: same.every((entry) => entry.autoWriteAllowed),
      lastSeq: 0,
      registeredAt: new Date(now()).toISOString(),
    };
    records.saveTitleWatches([...all.filter((entry) => entry.sessionId !== watch.sessionId), registered]);
    return registered;
  }

  function watchOf(taskId: string): ChatTitleWatch | null {
    return records.loadTitleWatches().find((watch) => watch.taskId === taskId) ?? null;
  }

  function updateWatch(taskId: string, patch: Partial<ChatTitleWatch>): void {
    records.saveTitleWatches(records.loadTitleWatches().map((watch) => (watch.taskId === taskId ? { ...watch, ...patch } : watch)));
  }

  function watchExpired(watch: ChatTitleWatch): boolean {
    const limit = watch.serverExpiresAt ? Date.parse(watch.serverExpiresAt) : Date.parse(watch.registeredAt) + title_watch_lifetime_ms;
    return Number.isFinite(limit) && now() > limit;
  }

  /**
   * Offers a "title_ready" frame to the task's watch: answers true when the frame was consumed
   * (a frame of another session ends the watch; with a handler the title is written).
   */
  async function offerTitleFrame(taskId: string, frame: TaskFrame, handler: TitleReadyHandler | undefined): Promise<boolean> {
    const watch = watchOf(taskId);
    if (!watch || typeof frame.seq !== 'number') return false;
    if (frame.session_id !== watch.sessionId) {
      removeTitleWatch(taskId);
      return true;
    }
    if (!handler) return false;
    await handler(frame, watch);
    removeSessionTitleWatches(watch.sessionId);
    return true;
  }

  function startTitleWatch(settings: RemoteSettings, taskId: string, handler: TitleReadyHandler): void {
    if (watchLoops.has(taskId)) return;
    watchLoops.add(taskId);
    void runTitleWatch(settings, taskId, handler).finally(() => watchLoops.delete(taskId));
  }

  async function runTitleWatch(settings: RemoteSettings, taskId: string, handler: TitleReadyHandler): Promise<void> {
    let delay = title_watch_first_wait_ms;
    for (;;) {
      await wait(delay);
      delay = Math.min(delay * 2, title_watch_max_wait_ms);
      const watch = watchOf(taskId);
      if (!watch) return;
      if (!watch.autoWriteAllowed || watchExpired(watch)) {
        removeTitleWatch(taskId);
        return;
      }
      let snapshot: TaskSnapshot;
      try {
        snapshot = await client.pollChatTask(settings, taskId, watch.lastSeq);
      } catch (error) {
        // A task the server no longer knows will never bring its title.
        if (isTaskStateUnavailable(error)) {
          removeTitleWatch(taskId);
          return;
        }
        continue;
      }
      let lastSeq = watch.lastSeq;
      let sawTitle = false;
      let retry = false;
      for (const frame of snapshot.history) {
        if (typeof frame.seq !== 'number' || frame.seq <= lastSeq) continue;
        if (frame.type === 'title_ready') {
          sawTitle = true;
          try {
            if (await offerTitleFrame(taskId, frame, handler)) return;
          } catch (error) {
            console.warn('[ChatTaskService] title watch handler failed (retry):', error);
            retry = true;
            break;
          }
        }
        lastSeq = frame.seq;
      }
      if (retry) continue;
      updateWatch(taskId, { lastSeq });
      const state = snapshot.title_watch;
      if (state) {
        updateWatch(taskId, { serverExpiresAt: state.expires_at ?? null });
        if (state.status === 'closed' || state.status === 'expired') {
          removeTitleWatch(taskId);
          return;
        }
        if (state.status === 'ready' && !sawTitle) updateWatch(taskId, { lastSeq: 0 });
      }
    }
  }

  function resumePendingChatTitleWatches(settings: RemoteSettings, vaultPath: string, handler: TitleReadyHandler): void {
    for (const watch of records.loadTitleWatches()) {
      if (normaliseVault(watch.vaultPath) === normaliseVault(vaultPath)) startTitleWatch(settings, watch.taskId, handler);
    }
  }

  // ---- Consuming kept results ----

  /** Consumes a delivered result; true when it is gone now (consumed here or before). */
  async function consumeDeliveredChatResult(settings: RemoteSettings, taskId: string): Promise<boolean> {
    try {
      await client.consumeChatResult(settings, taskId);
      return true;
    } catch (error) {
      if (isResultGone(error)) return true;
      console.warn('[ChatTaskService] result consume failed:', error);
      return false;
    }
  }

  async function deleteResumeRecord(taskId: string): Promise<void> {
    try {
      await resumeStore.remove(taskId);
    } catch (error) {
      console.warn('[ChatTaskService] continuity resume delete failed:', error);
    }
  }

  // ---- One turn ----

  async function streamChatTurnViaTask(
    settings: RemoteSettings,
    params: Record<string, unknown>,
    onChunk: (chunk: string) => void,
    signal?: AbortSignal,
    onFrame: (frame: TaskFrame) => void = () => {},
    options: TurnOptions = {},
  ): Promise<string> {
    const payload = withChatBillingEventId(params);
    const answer = await client.submitChatTurnAsync(settings, payload, options);
    const taskId = answer.task_id;
    if (options.consumeAfterSubmit) void consumeDeliveredChatResult(settings, options.consumeAfterSubmit);

    if (options.sessionId && options.persistChatFilename && options.persistVaultPath) {
      const language =
        (typeof payload.output_language === 'string' && payload.output_language) ||
        (typeof payload.lang === 'string' && payload.lang) ||
        settings.outputLanguage ||
        'auto';
      registerTitleWatch({
        taskId,
        sessionId: options.sessionId,
        ownerFilename: options.persistChatFilename,
        vaultPath: options.persistVaultPath,
        outputLanguage: language,
      });
    }
    records.savePendingChatTask({
      taskId,
      runId: options.runId ?? null,
      sessionId: options.sessionId ?? null,
      billingEventId: payload.billing_event_id,
      stepN: options.stepN ?? null,
      submittedAt: new Date(now()).toISOString(),
      capability: 'chat.turn',
      schemaVersion: 3,
      userMessage: options.persistUserMessage ?? null,
      displayContent: options.persistDisplayContent ?? null,
      chatFilename: options.persistChatFilename ?? null,
      vaultPath: options.persistVaultPath ?? null,
    });
    if (options.continuityResume && options.runId) {
      await resumeStore.put({
        schema: continuity_resume_schema,
        task_id: taskId,
        run_id: options.runId,
        billing_event_id: payload.billing_event_id,
        payload,
        submit: options.continuityResume,
        created_at: new Date(now()).toISOString(),
      });
    }

    let cancelled = false;
    const cancelOnce = async () => {
      if (cancelled) return;
      cancelled = true;
      await client.cancelChatTask(settings, taskId);
    };
    const delivery = createFrameDelivery(onChunk, onFrame);
    const deliver = async (frame: TaskFrame, fromHistory: boolean) => {
      if (!delivery.accept(frame, fromHistory)) return;
      if (frame.type === 'title_ready' && (await offerTitleFrame(taskId, frame, options.onPersistedTitleReady))) return;
      delivery.emit(frame);
    };

    let streamBroke = false;
    try {
      await client.attachChatStream(settings, taskId, (frame) => deliver(frame, false), signal, 0);
    } catch (error) {
      if (signal?.aborted) {
        await cancelOnce();
        throw error;
      }
      console.warn('[ChatTaskService] stream interrupted, fallback to poll:', error);
      streamBroke = true;
    }
    if (signal?.aborted) {
      await cancelOnce();
      throw abortError();
    }

    const deadline = now() + chat_task_deadline_ms;
    let status: TaskStatus | null = null;
    let taskError: string | null = null;
    let resultRef: string | null = null;
    while (now() < deadline) {
      if (signal?.aborted) {
        await cancelOnce();
        throw abortError();
      }
      let snapshot: TaskSnapshot;
      try {
        snapshot = await client.pollChatTask(settings, taskId, 0);
      } catch (error) {
        console.warn('[ChatTaskService] poll transient error (retry):', error);
        await wait(undefined, signal);
        continue;
      }
      for (const frame of snapshot.history) await deliver(frame, true);
      if (isTerminalChatStatus(snapshot.status)) {
        status = snapshot.status;
        taskError = snapshot.error_message;
        resultRef = snapshot.result_ref;
        break;
      }
      await wait(streamBroke ? undefined : after_clean_stream_wait_ms, signal);
    }
    if (status === null) {
      throw new RecoverableChatTaskError('[chat.turn] task is still awaiting a recoverable terminal', { taskId });
    }

    const failedWithRef = status === 'failed' && resultRef !== null;
    if (status === 'cancelled') removeTitleWatch(taskId);
    if (failedWithRef) {
      records.updatePendingChatTask(taskId, {
        terminalResultRef: resultRef,
        recoveryState: 'server_result_available',
        lastRecoveryError: taskError,
      });
    }

    let result: Record<string, unknown> | null = null;
    let resultGone = false;
    if (status === 'done' || status === 'requires_action' || failedWithRef) {
      try {
        const fetched = await client.fetchChatResult(settings, taskId);
        if (isRecord(fetched)) result = fetched;
      } catch (error) {
        if (failedWithRef) {
          if (isResultGone(error)) {
            resultGone = true;
            records.clearPendingChatTask();
            removeTitleWatch(taskId);
          } else {
            records.updatePendingChatTask(taskId, { lastRecoveryError: errorMessage(error) });
            throw new RecoverableChatTaskError(taskError ?? (errorMessage(error) || '[chat.turn] failed result is awaiting recovery'), {
              taskId,
              resultRef,
              cause: error,
            });
          }
        } else {
          console.warn('[ChatTaskService] result-bytes unavailable:', error);
        }
      }
    }

    let finalText = delivery.text;
    if (result) {
      const output = { ...result, task_id: taskId };
      if (options.onTurnResult) {
        try {
          await options.onTurnResult(output);
        } catch (error) {
          if (failedWithRef) {
            records.updatePendingChatTask(taskId, { recoveryState: 'client_safe_read', lastRecoveryError: errorMessage(error) });
            throw new RecoverableChatTaskError(errorMessage(error), { taskId, resultRef, cause: error });
          }
          throw error;
        }
      }
      if (failedWithRef) records.updatePendingChatTask(taskId, { recoveryState: 'client_safe_read' });
      if (typeof result.response_text === 'string') {
        const canonical = result.response_text;
        if (canonical.length > finalText.length && canonical.startsWith(finalText)) {
          onChunk(canonical.slice(finalText.length));
        } else if (canonical !== finalText) {
          options.onCanonicalText?.(canonical);
        }
        finalText = canonical;
      }
    }

    if (status === 'failed') {
      const message = `[chat.turn] ${taskError ?? '任务失败且没有交回终稿'}`;
      if (failedWithRef && !resultGone) {
        throw new RecoverableChatTaskError(message, { taskId, resultRef, terminalResultVerified: true });
      }
      await deleteResumeRecord(taskId);
      records.clearPendingChatTask();
      removeTitleWatch(taskId);
      throw new Error(message);
    }
    if (status === 'cancelled') {
      await deleteResumeRecord(taskId);
      records.clearPendingChatTask();
      throw new Error('[chat.turn] cancelled');
    }
    if (options.onTurnResult && !result) {
      throw new RecoverableChatTaskError('[chat.turn] structured terminal is awaiting recovery', {
        taskId,
        preserveDeliveredText: true,
      });
    }
    if (status !== 'requires_action') {
      await deleteResumeRecord(taskId);
      records.clearPendingChatTask();
      if (options.resumedFromTaskId) {
        await deleteResumeRecord(options.resumedFromTaskId);
        void consumeDeliveredChatResult(settings, options.resumedFromTaskId);
      }
      if (options.onPersistedTitleReady && watchOf(taskId)) startTitleWatch(settings, taskId, options.onPersistedTitleReady);
    }
    return finalText;
  }

  // ---- Recovery after a restart ----

  async function resumePendingChatTask(settings: RemoteSettings, host: RecoveryHost, input: { vaultPath: string; signal?: AbortSignal }): Promise<void> {
    const pending = records.loadPendingChatTask();
    if (!pending) return;
    if (!pending.vaultPath) {
      records.clearPendingChatTask();
      return;
    }
    if (!pendingChatBelongsToVault(pending, input.vaultPath)) return;
    const vaultKey = normaliseVault(input.vaultPath);
    if (recoveredVaults.has(vaultKey)) return;
    recoveredVaults.add(vaultKey);
    const taskId = pending.taskId;
    const hadTerminalRef = typeof pending.terminalResultRef === 'string' && pending.terminalResultRef !== '';
    let recoveryState = pending.recoveryState;

    let started = false;
    const start = () => {
      if (started) return;
      started = true;
      host.onResumeStart({
        taskId,
        runId: pending.runId,
        sessionId: pending.sessionId,
        userMessage: pending.userMessage,
        displayContent: pending.displayContent,
        chatFilename: pending.chatFilename,
      });
    };
    const defer = (reason: string) => {
      records.updatePendingChatTask(taskId, { lastRecoveryError: reason });
      start();
      host.onRecoveryDeferred?.(reason);
    };
    const unavailable = (reason: string) => {
      start();
      host.onUnavailable(reason);
      records.clearPendingChatTask();
      removeTitleWatch(taskId);
    };
    const consume = async () => {
      try {
        await client.consumeChatResult(settings, taskId);
      } catch (error) {
        if (!isResultGone(error)) {
          records.updatePendingChatTask(taskId, { lastRecoveryError: errorMessage(error) });
          return;
        }
      }
      records.clearPendingChatTask();
      if (hadTerminalRef) removeTitleWatch(taskId);
    };
    const deliver = async (result: Record<string, unknown>, reason: string) => {
      if (recoveryState !== 'local_committed') {
        start();
        const current = records.loadPendingChatTask();
        const mine = current?.taskId === taskId ? current : null;
        await host.onTurnResult?.(
          { ...result, task_id: taskId },
          { billingEventId: mine?.billingEventId ?? null, stepN: mine?.stepN ?? null, chatFilename: mine?.chatFilename ?? null },
        );
        records.updatePendingChatTask(taskId, { recoveryState: 'client_safe_read' });
        const text = result.response_text;
        if (typeof text === 'string' && text !== '') {
          host.onCanonicalText(text);
          await host.onComplete(text);
        } else if (host.onTerminalFailure) {
          await host.onTerminalFailure(reason);
        } else {
          host.onUnavailable(reason);
        }
        recoveryState = 'local_committed';
        records.updatePendingChatTask(taskId, { recoveryState: 'local_committed', lastRecoveryError: reason });
      }
      await consume();
    };
    const fetchAndDeliver = async (reason: string) => {
      let fetched: unknown;
      try {
        fetched = await client.fetchChatResult(settings, taskId);
      } catch (error) {
        if (isResultGone(error)) {
          if (recoveryState === 'local_committed') records.clearPendingChatTask();
          else unavailable('result unavailable (expired or already consumed)');
          return;
        }
        defer(errorMessage(error));
        return;
      }
      await deliver(isRecord(fetched) ? fetched : {}, reason);
    };
    const settleTerminal = async (snapshot: TaskSnapshot): Promise<boolean> => {
      if (snapshot.status === 'failed') {
        if (snapshot.result_ref) {
          recoveryState = recoveryState ?? 'server_result_available';
          records.updatePendingChatTask(taskId, {
            terminalResultRef: snapshot.result_ref,
            recoveryState,
            lastRecoveryError: snapshot.error_message,
          });
          await fetchAndDeliver(snapshot.error_message ?? 'failed task result is awaiting recovery');
        } else {
          unavailable(snapshot.error_message ?? 'failed');
        }
        return true;
      }
      if (snapshot.status === 'cancelled') {
        await deleteResumeRecord(taskId);
        unavailable('cancelled');
        return true;
      }
      if (snapshot.status === 'requires_action') {
        let record: ContinuityResumeRecord | null;
        try {
          record = await resumeStore.get(taskId);
        } catch {
          record = null;
        }
        if (!record || !host.onContinuityDecisionRequired) {
          defer('waiting choice could not recover its local continuation');
          return true;
        }
        let fetched: unknown;
        try {
          fetched = await client.fetchChatResult(settings, taskId);
        } catch (error) {
          defer(errorMessage(error));
          return true;
        }
        start();
        await host.onContinuityDecisionRequired(isRecord(fetched) ? { ...fetched, task_id: taskId } : { task_id: taskId }, record);
        return true;
      }
      return false;
    };

    let snapshot: TaskSnapshot;
    try {
      snapshot = await client.pollChatTask(settings, taskId, 0);
    } catch (error) {
      if (isTaskStateUnavailable(error)) await fetchAndDeliver('task state unavailable while recovering result');
      else defer(errorMessage(error));
      return;
    }
    if (await settleTerminal(snapshot)) return;

    start();
    const delivery = createFrameDelivery(host.onChunk, host.onFrame);
    for (const frame of snapshot.history) if (delivery.accept(frame, true)) delivery.emit(frame);
    const deadline = now() + chat_task_deadline_ms;
    if (snapshot.status === 'pending' || snapshot.status === 'running' || snapshot.status === 'partial') {
      try {
        await client.attachChatStream(
          settings,
          taskId,
          (frame) => {
            if (delivery.accept(frame, false)) delivery.emit(frame);
          },
          input.signal,
          delivery.lastSeq,
        );
      } catch {
        // the polls below carry on
      }
    }
    while (!isTerminalChatStatus(snapshot.status) && now() < deadline) {
      if (input.signal?.aborted) return;
      await wait(undefined, input.signal);
      if (input.signal?.aborted) return;
      try {
        snapshot = await client.pollChatTask(settings, taskId, 0);
      } catch {
        continue;
      }
      for (const frame of snapshot.history) if (delivery.accept(frame, true)) delivery.emit(frame);
    }
    if (await settleTerminal(snapshot)) return;
    let fetched: unknown;
    try {
      fetched = await client.fetchChatResult(settings, taskId);
    } catch (error) {
      if (isResultGone(error)) unavailable('result unavailable (expired or already consumed)');
      else defer('result temporarily unavailable');
      return;
    }
    if (isRecord(fetched)) {
      await deliver(fetched, 'completed result is awaiting delivery acknowledgement');
      return;
    }
    host.onCanonicalText(delivery.text);
    await host.onComplete(delivery.text);
    records.clearPendingChatTask();
  }

  async function acknowledgeLocallyCommittedFailedChatTask(settings: RemoteSettings, taskId: string): Promise<boolean> {
    const pending = records.loadPendingChatTask();
    if (!pending || pending.taskId !== taskId || !pending.terminalResultRef) return false;
    records.updatePendingChatTask(taskId, { recoveryState: 'local_committed' });
    try {
      await client.consumeChatResult(settings, taskId);
    } catch (error) {
      if (!isResultGone(error)) {
        records.updatePendingChatTask(taskId, { lastRecoveryError: errorMessage(error) });
        return false;
      }
    }
    records.clearPendingChatTask();
    removeTitleWatch(taskId);
    return true;
  }

  return {
    ...client,
    ...records,
    resumeStore,
    streamChatTurnViaTask,
    resumePendingChatTask,
    resumePendingChatTitleWatches,
    acknowledgeLocallyCommittedFailedChatTask,
    consumeDeliveredChatResult,
    registerTitleWatch,
    removeTitleWatch,
    removeSessionTitleWatches,
    disableTitleWatchesOf,
    /** Exposed for the title-watch tests and the chat's own waits. */
    wait,
  };
}

export type ChatTaskService = ReturnType<typeof createChatTaskService>;

/** The page's own signals: visibility changes and window focus. */
export function browserPageSignals(): PageSignals {
  return {
    isVisible: () => typeof document === 'undefined' || document.visibilityState !== 'hidden',
    onWake(listener) {
      if (typeof document === 'undefined' || typeof window === 'undefined') return () => {};
      const onVisibility = () => {
        if (document.visibilityState === 'visible') listener();
      };
      document.addEventListener('visibilitychange', onVisibility);
      window.addEventListener('focus', listener);
      return () => {
        document.removeEventListener('visibilitychange', onVisibility);
        window.removeEventListener('focus', listener);
      };
    },
  };
}

/** The service over the page's own local storage, indexed database, visibility and focus. */
export function createPageChatTaskService(): ChatTaskService {
  const storage = typeof localStorage === 'undefined' ? null : localStorage;
  const factory = typeof indexedDB === 'undefined' ? null : indexedDB;
  return createChatTaskService({ storage, indexedDB: factory, page: browserPageSignals() });
}
