import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TEST_KEY } from '../../../../tests/support/fake-remote/server.mjs';
import { isRecoverableChatTaskError, type TaskFrame } from '../../remote';
import { pending_ctx_key, pending_task_id_key, title_watch_key, type ChatTitleWatch } from './chatTaskRecords';
import { createChatTaskService, type RecoveryHost } from './ChatTaskService';
import { droppedStreamScript, json, memoryStorage, routedFetch, testPage, useFakeRemote } from './testSupport';

const vault = '/vaults/alpha';

function recordingHost() {
  const calls: Array<[string, unknown]> = [];
  const host: RecoveryHost = {
    onResumeStart: (info) => calls.push(['start', info.taskId]),
    onChunk: (chunk) => calls.push(['chunk', chunk]),
    onFrame: () => {},
    onCanonicalText: (text) => calls.push(['canonical', text]),
    onComplete: (text) => void calls.push(['complete', text]),
    onUnavailable: (reason) => calls.push(['unavailable', reason]),
    onTurnResult: (output) => void calls.push(['result', output.response_text]),
    onRecoveryDeferred: (reason) => calls.push(['deferred', reason]),
  };
  return { host, calls };
}

describe('ChatTaskService against the fake service', () => {
  const remote = useFakeRemote();

  const settings = () => ({ serverUrl: remote.base, apiKey: TEST_KEY, outputLanguage: 'en' });
  const service = (storage = memoryStorage()) => createChatTaskService({ storage, indexedDB: new IDBFactory(), page: testPage() });
  const persist = { persistVaultPath: vault, persistChatFilename: '20261215_101010.md', persistUserMessage: 'hi' };

  it('delivers each numbered frame once across a dropped stream and the polls, then the canonical answer', async () => {
    await remote.control.script({
      tasks: [droppedStreamScript],
    });
    const storage = memoryStorage();
    const tasks = service(storage);
    const chunks: string[] = [];
    const results: unknown[] = [];
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const answer = await tasks.streamChatTurnViaTask(settings(), { message: 'hi' }, (chunk) => chunks.push(chunk), undefined, undefined, {
      ...persist,
      onTurnResult: (output) => void results.push(output),
    });
    expect(warn).toHaveBeenCalledWith('[ChatTaskService] stream interrupted, fallback to poll:', expect.anything());
    expect(chunks).toEqual(['Hel', 'lo', '!']);
    expect(answer).toBe('Hello!');
    expect(results).toEqual([expect.objectContaining({ response_text: 'Hello!', task_id: expect.stringMatching(/^[0-9a-f]{32}$/) })]);
    expect(storage.data.has(pending_task_id_key)).toBe(false);
    expect(storage.data.has(pending_ctx_key)).toBe(false);

    const taskId = (results[0] as { task_id: string }).task_id;
    expect(await tasks.consumeDeliveredChatResult(settings(), taskId)).toBe(true);
    expect(await tasks.consumeDeliveredChatResult(settings(), taskId)).toBe(true);
    const reads = (await remote.control.log()).filter((entry) => entry.path.endsWith('/result-bytes'));
    expect(reads.map((entry) => entry.query)).toEqual([{ keep: '1' }, {}, {}]);
  });

  it.each([
    ['a revoked key', 401, { message: 'Key revoked' }, '⚠️ Key revoked'],
    ['an unpaid account without a message', 402, null, '⚠️ Payment Required'],
    ['a server failure with an error word', 500, { error: 'E_X', message: 'boom' }, 'HTTP 500 (submit-async): E_X — boom'],
    ['a server failure with a code only', 503, { code: 'BUSY', message: 'later' }, 'HTTP 503 (submit-async): BUSY — later'],
  ])('fails the submit on %s', async (_name, status, body, expected) => {
    await remote.control.script({ endpoints: { submit: [{ status, body }] } });
    const storage = memoryStorage();
    await expect(service(storage).streamChatTurnViaTask(settings(), {}, () => {})).rejects.toThrow(expected);
    expect(storage.data.size).toBe(0);
  });

  it.each([
    ['extends the streamed text: only the tail is added', 'Hello world', ['Hello', ' world'], []],
    ['differs: the text is replaced', 'Bonjour', ['Hello'], ['Bonjour']],
  ])('a final answer that %s', async (_name, canonical, chunks, replaced) => {
    await remote.control.script({
      tasks: [
        { frames: [{ frame: { type: 'text', content: 'Hello' } }], final: { result: { outcome: 'completed', response_text: canonical, tool_requests: [] } } },
      ],
    });
    const seen: string[] = [];
    const canonicalTexts: string[] = [];
    const answer = await service().streamChatTurnViaTask(settings(), {}, (chunk) => seen.push(chunk), undefined, undefined, {
      onCanonicalText: (text) => canonicalTexts.push(text),
    });
    expect(answer).toBe(canonical);
    expect(seen).toEqual(chunks);
    expect(canonicalTexts).toEqual(replaced);
  });

  it('recovers a failed task with a kept result once after a restart, and consumes it once', async () => {
    await remote.control.script({
      tasks: [
        {
          frames: [{ frame: { type: 'text', content: 'partial' } }],
          final: {
            status: 'failed',
            error_message: 'model crashed',
            result_ref: 'ref-1',
            result: { outcome: 'completed', response_text: 'Recovered answer', tool_requests: [] },
          },
          result: [{ status: 503, body: { code: 'BUSY', message: 'try later' } }],
        },
      ],
    });
    const storage = memoryStorage();
    const error = await service(storage)
      .streamChatTurnViaTask(settings(), {}, () => {}, undefined, undefined, persist)
      .catch((caught: unknown) => caught);
    expect(isRecoverableChatTaskError(error)).toBe(true);
    expect(error).toMatchObject({ message: 'model crashed', resultRef: 'ref-1' });
    expect(JSON.parse(storage.data.get(pending_ctx_key)!)).toMatchObject({ recoveryState: 'server_result_available', terminalResultRef: 'ref-1' });

    // The page starts again: a new service over the same storage.
    const restarted = service(storage);
    const { host, calls } = recordingHost();
    await restarted.resumePendingChatTask(settings(), host, { vaultPath: `${vault}/` });
    await restarted.resumePendingChatTask(settings(), host, { vaultPath: vault });
    expect(calls.filter(([kind]) => kind !== 'chunk')).toEqual([
      ['start', expect.any(String)],
      ['result', 'Recovered answer'],
      ['canonical', 'Recovered answer'],
      ['complete', 'Recovered answer'],
    ]);
    expect(storage.data.has(pending_ctx_key)).toBe(false);
    const consumes = (await remote.control.log()).filter((entry) => entry.path.endsWith('/result-bytes') && entry.query.keep === undefined);
    expect(consumes).toHaveLength(1);
  });

  it('delivers once after a restart a turn that finished while the app was closed', async () => {
    await remote.control.script({ tasks: [{ frames: [{ frame: { type: 'text', content: 'Half' } }], final: { hold: true } }] });
    const storage = memoryStorage();
    const { task_id: taskId } = await service(storage).submitChatTurnAsync(settings(), { message: 'hi' });
    // The page closed after the submit; the service finished the task meanwhile.
    storage.setItem(pending_task_id_key, taskId);
    storage.setItem(pending_ctx_key, JSON.stringify({ taskId, vaultPath: vault, billingEventId: 'chat_x', stepN: null, chatFilename: 'n.md' }));
    await remote.control.task(taskId, {
      frames: [{ type: 'text', content: ' done' }],
      final: { status: 'done', result: { outcome: 'completed', response_text: 'Half done', tool_requests: [] } },
    });
    const { host, calls } = recordingHost();
    await service(storage).resumePendingChatTask(settings(), host, { vaultPath: vault });
    expect(calls).toEqual([
      ['start', taskId],
      ['chunk', 'Half'],
      ['chunk', ' done'],
      ['result', 'Half done'],
      ['canonical', 'Half done'],
      ['complete', 'Half done'],
    ]);
    expect(storage.data.has(pending_ctx_key)).toBe(false);
    const consumes = (await remote.control.log()).filter((entry) => entry.path.endsWith('/result-bytes') && entry.query.keep === undefined);
    expect(consumes).toHaveLength(1);
  });

  it('reports a result consumed elsewhere as unavailable after a restart', async () => {
    await remote.control.script({
      tasks: [
        {
          final: { status: 'failed', error_message: 'x', result_ref: 'ref-2', result: { outcome: 'completed', response_text: 'gone', tool_requests: [] } },
          result: [{ status: 503 }],
        },
      ],
    });
    const storage = memoryStorage();
    await service(storage)
      .streamChatTurnViaTask(settings(), {}, () => {}, undefined, undefined, persist)
      .catch(() => {});
    const taskId = storage.data.get(pending_task_id_key)!;
    await remote.control.task(taskId, { result_state: 'consumed' });
    const { host, calls } = recordingHost();
    await service(storage).resumePendingChatTask(settings(), host, { vaultPath: vault });
    expect(calls).toContainEqual(['unavailable', 'result unavailable (expired or already consumed)']);
    expect(storage.data.has(pending_ctx_key)).toBe(false);
  });

  it('leaves the pending record of another vault alone', async () => {
    const storage = memoryStorage();
    await service(storage)
      .streamChatTurnViaTask(settings(), {}, () => {}, undefined, undefined, {
        ...persist,
        onTurnResult: () => {
          throw new Error('the note could not be written');
        },
      })
      .catch(() => {});
    storage.setItem(pending_ctx_key, JSON.stringify({ taskId: 'a'.repeat(32), vaultPath: '/vaults/other' }));
    const { host, calls } = recordingHost();
    await service(storage).resumePendingChatTask(settings(), host, { vaultPath: vault });
    expect(calls).toEqual([]);
    expect(storage.data.has(pending_ctx_key)).toBe(true);
  });

  it('ends the waiting task of a resumed choice: its continuation is deleted and its result consumed', async () => {
    await remote.control.script({ tasks: [{ final: { status: 'requires_action', result: { outcome: 'completed', response_text: '', tool_requests: [] } } }] });
    const tasks = service();
    const continuation = { step_n: 1, tool_results: [], namespace: 'master' as const, finalize_without_tools: false };
    await tasks.streamChatTurnViaTask(settings(), {}, () => {}, undefined, undefined, { runId: 'b'.repeat(32), stepN: 1, continuityResume: continuation });
    const waiting = (await remote.control.log()).find((entry) => entry.path.endsWith('/poll'))!.path.split('/')[3]!;
    expect(await tasks.resumeStore.get(waiting)).toMatchObject({ task_id: waiting, submit: continuation });

    await tasks.streamChatTurnViaTask(settings(), {}, () => {}, undefined, undefined, { runId: 'b'.repeat(32), stepN: 1, resumedFromTaskId: waiting });
    expect(await tasks.resumeStore.get(waiting)).toBeNull();
    await vi.waitFor(async () => {
      const consumed = (await remote.control.log()).filter((entry) => entry.path === `/api/task/${waiting}/result-bytes` && entry.query.keep === undefined);
      expect(consumed).toHaveLength(1);
    });
  });
});

describe('ChatTaskService turns that end otherwise', () => {
  const remote = useFakeRemote();
  const settings = () => ({ serverUrl: remote.base, apiKey: TEST_KEY });
  const service = (storage = memoryStorage()) => createChatTaskService({ storage, indexedDB: new IDBFactory(), page: testPage() });
  const persist = { persistVaultPath: vault, persistChatFilename: 'note.md', sessionId: 'chat_session_own' };

  it('cancels the task once and fails as aborted when the user stops the turn', async () => {
    await remote.control.script({ tasks: [{ frames: [{ frame: { type: 'text', content: 'partial' } }], final: { hold: true } }] });
    const controller = new AbortController();
    const turn = service().streamChatTurnViaTask(settings(), {}, () => controller.abort(), controller.signal);
    await expect(turn).rejects.toMatchObject({ name: 'AbortError' });
    const cancels = (await remote.control.log()).filter((entry) => entry.path.endsWith('/cancel'));
    expect(cancels).toHaveLength(1);
  });

  it.each([
    ['its own session: the title is written and the session\u2019s watches end', 'chat_session_own', ['Launch plan'], 0],
    ['another session: the watch ends and the frame goes nowhere', 'chat_session_other', [], 0],
  ])('hands a live title of %s', async (_name, session, titles, watchesLeft) => {
    await remote.control.script({
      tasks: [{ frames: [{ frame: { type: 'title_ready', session_id: session, title: 'Launch plan' } }, { frame: { type: 'text', content: 'ok' } }] }],
    });
    const storage = memoryStorage();
    const written: string[] = [];
    const frames: string[] = [];
    await service(storage).streamChatTurnViaTask(
      settings(),
      {},
      () => {},
      undefined,
      (frame) => void frames.push(String(frame.type)),
      {
        ...persist,
        onPersistedTitleReady: (frame) => void written.push(String(frame.title)),
      },
    );
    expect(written).toEqual(titles);
    expect(frames).not.toContain('title_ready');
    expect(JSON.parse(storage.data.get(title_watch_key) ?? '[]')).toHaveLength(watchesLeft);
  });

  it.each([
    ['with its continuation, the choice is handed back to the chat', true, 'decision'],
    ['without its continuation, the recovery waits', false, 'deferred'],
  ])('recovers a task that waits for a choice: %s', async (_name, keepContinuation, expected) => {
    await remote.control.script({
      tasks: [
        {
          final: {
            status: 'requires_action',
            result: { outcome: 'completed', response_text: '', tool_requests: [], context_continuity_plan: { decision_id: 'd' } },
          },
        },
      ],
    });
    const storage = memoryStorage();
    const factory = new IDBFactory();
    const first = createChatTaskService({ storage, indexedDB: factory, page: testPage() });
    const continuation = { step_n: 1, tool_results: [], namespace: 'master' as const, finalize_without_tools: false };
    await first.streamChatTurnViaTask(settings(), {}, () => {}, undefined, undefined, {
      ...persist,
      runId: 'e'.repeat(32),
      stepN: 1,
      continuityResume: continuation,
    });
    const taskId = storage.data.get(pending_task_id_key)!;
    if (!keepContinuation) await first.resumeStore.remove(taskId);

    const restarted = createChatTaskService({ storage, indexedDB: factory, page: testPage() });
    const { host, calls } = recordingHost();
    const decisions: unknown[] = [];
    await restarted.resumePendingChatTask(
      settings(),
      { ...host, onContinuityDecisionRequired: (output, record) => void decisions.push([output.context_continuity_plan, record.submit]) },
      { vaultPath: vault },
    );
    if (expected === 'decision') {
      expect(decisions).toEqual([[{ decision_id: 'd' }, continuation]]);
    } else {
      expect(decisions).toEqual([]);
      expect(calls).toContainEqual(['deferred', 'waiting choice could not recover its local continuation']);
    }
    expect(storage.data.has(pending_ctx_key)).toBe(true);
  });
});

describe('ChatTaskService waits and watches under fake timers', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-12-15T10:00:00Z'));
  });
  afterEach(() => vi.useRealTimers());

  const settings = { serverUrl: 'https://svc.example', apiKey: 'k' };
  const taskId = 'c'.repeat(32);

  it('gives a turn up as recoverable after 1080 s without a terminal status', async () => {
    const { impl, calls } = routedFetch([
      ['POST /api/task/submit-async', () => json({ task_id: taskId })],
      ['GET /api/task/', (url) => (url.pathname.endsWith('/stream') ? json({ code: 'DOWN' }, 502) : json({ task_id: taskId, status: 'running', history: [] }))],
    ]);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const tasks = createChatTaskService({ storage: memoryStorage(), indexedDB: null, page: testPage(true), fetch: impl });
    const turn = tasks.streamChatTurnViaTask(settings, {}, () => {}).catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(1080 * 1000 + 2000);
    const error = await turn;
    expect(error).toMatchObject({ name: 'RecoverableChatTaskError', message: '[chat.turn] task is still awaiting a recoverable terminal' });
    // One wait of 1 s between polls on a visible page after a broken stream.
    const polls = calls.filter((call) => call.endsWith('/poll')).length;
    expect(polls).toBeGreaterThanOrEqual(1000);
    expect(polls).toBeLessThanOrEqual(1082);
  });

  it('waits 5 s between polls on a hidden page, cut short when the page wakes', async () => {
    let status = 'running';
    const { impl, calls } = routedFetch([
      ['POST /api/task/submit-async', () => json({ task_id: taskId })],
      [
        'GET /api/task/',
        (url) =>
          url.pathname.endsWith('/stream')
            ? json({}, 502)
            : url.pathname.endsWith('/poll')
              ? json({ task_id: taskId, status, history: [] })
              : json({ outcome: 'completed', response_text: 'ok', tool_requests: [] }),
      ],
    ]);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const page = testPage(false);
    const tasks = createChatTaskService({ storage: memoryStorage(), indexedDB: null, page, fetch: impl });
    const turn = tasks.streamChatTurnViaTask(settings, {}, () => {});
    await vi.advanceTimersByTimeAsync(4900);
    expect(calls.filter((call) => call.endsWith('/poll'))).toHaveLength(1);
    status = 'done';
    page.wake();
    await vi.advanceTimersByTimeAsync(0);
    expect(await turn).toBe('ok');
    expect(calls.filter((call) => call.endsWith('/poll'))).toHaveLength(2);
  });

  const watch = (extra: Partial<ChatTitleWatch> = {}): Record<string, unknown> => ({
    taskId,
    sessionId: 'chat_session_1',
    ownerFilename: 'a.md',
    vaultPath: vault,
    outputLanguage: 'en',
    autoWriteAllowed: true,
    lastSeq: 0,
    ...extra,
  });

  it.each([
    ['the task is unknown (404)', json({ code: 'TASK_NOT_FOUND', message: 'no' }, 404), {}, 1000],
    ['the task is gone (410)', json({ code: 'TASK_GONE', message: 'no' }, 410), {}, 1000],
    ['the server expiry has passed', json({ task_id: taskId, status: 'running', history: [] }), { serverExpiresAt: '2026-12-15T10:00:01Z' }, 5000],
    ['a day passed since registration', json({ task_id: taskId, status: 'running', history: [] }), { registeredAt: '2026-12-14T10:00:10Z' }, 60000],
    ['the server closed the watch', json({ task_id: taskId, status: 'done', history: [], title_watch: { status: 'closed', expires_at: null } }), {}, 1000],
  ])('removes a title watch when %s', async (_name, answer, extra, advance) => {
    const storage = memoryStorage({ [title_watch_key]: JSON.stringify([watch({ registeredAt: '2026-12-15T10:00:00Z', ...extra })]) });
    const { impl } = routedFetch([['GET /api/task/', () => answer.clone()]]);
    const tasks = createChatTaskService({ storage, indexedDB: null, page: testPage(), fetch: impl });
    tasks.resumePendingChatTitleWatches(settings, vault, () => {});
    await vi.advanceTimersByTimeAsync(advance);
    expect(storage.data.has(title_watch_key)).toBe(false);
  });

  it('gives a stored watch without a registration time its day from the load, then ends it', async () => {
    const storage = memoryStorage({ [title_watch_key]: JSON.stringify([watch()]) });
    const { impl } = routedFetch([['GET /api/task/', () => json({ task_id: taskId, status: 'running', history: [] })]]);
    const tasks = createChatTaskService({ storage, indexedDB: null, page: testPage(), fetch: impl });
    tasks.resumePendingChatTitleWatches(settings, vault, () => {});
    await vi.advanceTimersByTimeAsync(60 * 60 * 1000);
    expect(storage.data.has(title_watch_key)).toBe(true);
    await vi.advanceTimersByTimeAsync(24 * 60 * 60 * 1000);
    expect(storage.data.has(title_watch_key)).toBe(false);
  });

  it('writes the title of its own session once and ends every watch of that session', async () => {
    const frames: TaskFrame[] = [{ seq: 1, type: 'title_ready', session_id: 'chat_session_1', title: 'Planning the launch' }];
    const storage = memoryStorage({ [title_watch_key]: JSON.stringify([watch({ registeredAt: '2026-12-15T10:00:00Z' })]) });
    const { impl } = routedFetch([['GET /api/task/', () => json({ task_id: taskId, status: 'done', history: frames })]]);
    const titles: string[] = [];
    const tasks = createChatTaskService({ storage, indexedDB: null, page: testPage(), fetch: impl });
    tasks.resumePendingChatTitleWatches(settings, vault, (frame) => void titles.push(String(frame.title)));
    tasks.resumePendingChatTitleWatches(settings, vault, (frame) => void titles.push(String(frame.title)));
    await vi.advanceTimersByTimeAsync(5000);
    expect(titles).toEqual(['Planning the launch']);
    expect(storage.data.has(title_watch_key)).toBe(false);
  });
});
