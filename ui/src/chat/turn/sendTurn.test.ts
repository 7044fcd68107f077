import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../conversation';
import type { LoopOutcome, ProducedArtifact, TurnDriverResult } from '../loop';
import { RecoverableChatTaskError } from '../../remote';
import { conversationInMemory } from './testSupport';
import { sendChatMessage, type LoopCallbacks, type TurnPorts } from './sendTurn';
import { BUDGET_EXHAUSTED_TEXT, type TurnNotice } from './turnTexts';

type Script = (callbacks: LoopCallbacks) => Promise<TurnDriverResult>;

function completed(taskId: string | null = 'task-1', outcome: LoopOutcome = { kind: 'completed', steps: 1, response_text: '' }): TurnDriverResult {
  return { outcome, lastTaskId: taskId };
}

function harness(script: Script, options: { apiKey?: boolean; messages?: ChatMessage[]; memory?: string } = {}) {
  const messages: ChatMessage[] = [...(options.messages ?? [])];
  const log: string[] = [];
  const notices: TurnNotice[] = [];
  const saved: string[][] = [];
  let payload: Record<string, unknown> | null = null;
  const ports: TurnPorts = {
    hasApiKey: () => options.apiKey !== false,
    conversation: conversationInMemory(messages),
    isNewConversation: () => (options.messages ?? []).length === 0,
    beginConversation: () => log.push('begin'),
    async saveConversation() {
      log.push('save');
      saved.push(messages.map((entry) => `${entry.role}:${entry.content}`));
      return '20261215_200000.md';
    },
    async recall() {
      log.push('recall');
      return { context: options.memory ?? '', fromPrivate: false, emptyBoundary: false };
    },
    promptParts: () => ({ mode: 'auto', selection: { model: 'gemini-3.5-flash', effort: 'medium' }, productKnowledge: 'K', scopeBlock: '', personaPrompt: '' }),
    showNotice: (text) => notices.push(text),
    async runLoop(callbacks) {
      log.push('loop');
      payload = callbacks.basePayload();
      return script(callbacks);
    },
    async consumeDelivered(taskId) {
      log.push(`consume:${taskId}`);
    },
    async acknowledgeFailed(taskId) {
      log.push(`ack:${taskId}`);
    },
    frames: { request: (callback) => queueMicrotask(callback) },
  };
  return { ports, messages, log, notices, saved, payload: () => payload };
}

const streamHello: Script = async ({ beginStepText }) => {
  const text = beginStepText(0);
  text.append('Hel');
  text.append('lo');
  text.append('!');
  return completed();
};

describe('sending a message', () => {
  it('saves a new conversation before the turn, then the answer, and only then consumes the result', async () => {
    const h = harness(streamHello);
    const end = await sendChatMessage(h.ports, 'Say hello').done;
    expect(end).toEqual({ kind: 'settled', outcome: 'completed' });
    expect(h.log).toEqual(['begin', 'save', 'recall', 'loop', 'save', 'consume:task-1']);
    expect(h.saved[0]).toEqual(['user:Say hello']);
    expect(h.saved[1]).toEqual(['user:Say hello', 'assistant:Hello!']);
    expect(h.messages.at(-1)!.isStreaming).toBe(false);
  });

  it.each([
    { name: 'empty text', text: '  ', apiKey: true, messages: [], reason: 'empty', notice: [] },
    { name: 'no key', text: 'hi', apiKey: false, messages: [], reason: 'no_api_key', notice: [{ key: 'no_api_key' }] },
    {
      name: 'a turn streaming',
      text: 'hi',
      apiKey: true,
      messages: [{ id: 'a', role: 'assistant', content: '', isStreaming: true }],
      reason: 'streaming',
      notice: [],
    },
    {
      name: 'a card waiting',
      text: 'hi',
      apiKey: true,
      messages: [{ id: 'a', role: 'assistant', content: 'x', pendingConfirm: { run_id: 'r', settled: null } }],
      reason: 'waiting_confirmation',
      notice: [],
    },
  ] as const)('refuses $name and adds nothing', async ({ text, apiKey, messages, reason, notice }) => {
    const h = harness(streamHello, { apiKey, messages: [...messages] as ChatMessage[] });
    const end = await sendChatMessage(h.ports, text).done;
    expect(end).toEqual({ kind: 'refused', reason });
    expect(h.notices).toEqual(notice as readonly TurnNotice[]);
    expect(h.messages).toHaveLength(messages.length);
    expect(h.log).toEqual([]);
  });

  it('sends earlier finished messages as history and the recalled memory as the last prompt block', async () => {
    const earlier: ChatMessage[] = [
      { id: 'u', role: 'user', content: 'first' },
      { id: 'a', role: 'assistant', content: 'answer' },
    ];
    const h = harness(streamHello, { messages: earlier, memory: '<memory_context>[Crystal: x]</memory_context>' });
    await sendChatMessage(h.ports, 'second').done;
    const payload = h.payload()!;
    expect(payload.history).toEqual([
      { role: 'user', content: 'first' },
      { role: 'assistant', content: 'answer' },
    ]);
    expect(payload.message).toBe('second');
    expect(String(payload.system_prompt).endsWith('<memory_context>[Crystal: x]</memory_context>')).toBe(true);
    expect(h.notices).toEqual([{ key: 'memory_crystals', count: 1 }]);
    expect(h.log[0]).toBe('recall');
  });

  it.each([
    {
      name: 'an exhausted step budget appends its text',
      script: (async ({ beginStepText }) => {
        beginStepText(0).append('Partial');
        return completed('t', { kind: 'budget_exhausted', steps: 5, response_text: '' });
      }) as Script,
      answer: `Partial\n\n${BUDGET_EXHAUSTED_TEXT}`,
      log: ['consume:t'],
    },
    {
      name: 'an error frame adds its tail after the text',
      script: (async ({ beginStepText, onFrame }) => {
        beginStepText(0).append('Hi');
        onFrame({ type: 'error', message: 'Quota', code: 'quota' });
        return completed(null);
      }) as Script,
      answer: 'Hi\n\n⚠️ **Quota** (quota)',
      log: [],
    },
    {
      name: 'a plain failure becomes an error answer and consumes nothing',
      script: (async () => {
        throw new Error('⚠️ Key revoked');
      }) as Script,
      answer: 'Error: ⚠️ Key revoked',
      log: [],
    },
    {
      name: 'a verified kept failure is acknowledged after the save',
      script: (async () => {
        throw new RecoverableChatTaskError('denied', { taskId: 't9', resultRef: 'r', terminalResultVerified: true });
      }) as Script,
      answer: 'This task did not complete: denied\nIts failure receipt is safely stored. You can resend your previous message.',
      log: ['ack:t9'],
    },
    {
      name: 'delivered text survives a recoverable cut',
      script: (async ({ beginStepText }) => {
        beginStepText(0).append('Half an answer');
        throw new RecoverableChatTaskError('cut', { taskId: 't', preserveDeliveredText: true });
      }) as Script,
      answer: 'Half an answer',
      log: [],
    },
  ])('$name', async ({ script, answer, log }) => {
    const h = harness(script);
    await sendChatMessage(h.ports, 'go').done;
    expect(h.saved.at(-1)).toEqual(['user:go', `assistant:${answer}`]);
    expect(h.log.slice(h.log.lastIndexOf('save') + 1)).toEqual(log);
  });

  it('keeps a saved answer when consuming its result fails', async () => {
    const h = harness(streamHello);
    h.ports.consumeDelivered = () => Promise.reject(new Error('network down'));
    expect(await sendChatMessage(h.ports, 'Say hello').done).toEqual({ kind: 'settled', outcome: 'completed' });
    expect(h.saved.at(-1)).toEqual(['user:Say hello', 'assistant:Hello!']);
    expect(h.messages.at(-1)!.content).toBe('Hello!');
  });

  it("does not send the turn when a new conversation's note cannot be created, and says why", async () => {
    const h = harness(streamHello);
    h.ports.saveConversation = async () => {
      throw new Error('new chat owner file was not created');
    };
    const end = await sendChatMessage(h.ports, 'hi').done;
    expect(end).toEqual({ kind: 'failed', resolution: 'failed' });
    expect(h.log).not.toContain('loop');
    expect(h.messages.map((entry) => `${entry.role}:${entry.content}`)).toEqual(['user:hi', 'assistant:Error: new chat owner file was not created']);
  });

  it('stopping keeps only the stopped mark, even with text still being revealed', async () => {
    const h = harness(
      ({ beginStepText, signal }) =>
        new Promise((_resolve, reject) => {
          beginStepText(0).append('Some text that is long enough to be still revealing');
          signal.addEventListener('abort', () => reject(Object.assign(new Error('aborted'), { name: 'AbortError' })));
        }),
    );
    const queued: Array<() => void> = [];
    h.ports.frames = { request: (callback) => queued.push(callback) };
    const turn = sendChatMessage(h.ports, 'go');
    await new Promise((resolve) => setTimeout(resolve, 0));
    queued.shift()!();
    expect(h.messages.at(-1)!.content).toBe('Som');
    turn.stop();
    expect(await turn.done).toEqual({ kind: 'stopped' });
    // A reveal frame that was already requested must not bring the streamed text back.
    while (queued.length > 0) queued.shift()!();
    expect(h.messages.at(-1)!.content).toBe('_(stopped)_');
    expect(h.saved.at(-1)).toEqual(['user:go', 'assistant:_(stopped)_']);
    expect(h.log).not.toContain('consume:task-1');
  });

  it("adds status and reasoning frames to the answer and hands the first title frame of the turn's own session to the title handler", async () => {
    const titles: unknown[] = [];
    const h = harness(async ({ onFrame, beginStepText }) => {
      onFrame({ type: 'status', phase: 'routing', content: 'Routing' });
      onFrame({ type: 'thinking', content: 'hmm' });
      onFrame({ type: 'title_ready', title: 'Other', session_id: 'elsewhere' });
      onFrame({ type: 'title_ready', title: 'T', session_id: 's' });
      onFrame({ type: 'title_ready', title: 'Late', session_id: 's' });
      beginStepText(0).append('ok');
      return completed();
    });
    h.ports.titleSession = () => 's';
    h.ports.onTitleReady = (frame) => titles.push(frame.title);
    await sendChatMessage(h.ports, 'go').done;
    const answer = h.messages.at(-1)!;
    expect(answer.currentPhase).toBe('routing');
    expect(answer.thinkingContent).toBe('hmm');
    expect(answer.content).toBe('ok');
    expect(titles).toEqual(['T']);
  });
});

describe('HTML turns', () => {
  const gate = {
    isHtml: (path: string) => path.endsWith('.html'),
    readCommitted: async () => '',
    externalResources: () => [],
    runGate: async () => ({
      schema_version: 1 as const,
      status: 'fail' as const,
      checked_at: 't',
      viewports: [],
      themes: [],
      external_access_required: false,
      issues: [{ code: 'document_shell' as const, detail: 'd' }],
    }),
    shouldRepair: () => true,
    repairIssues: () => ['document_shell'],
    issues: () => ['document_shell'],
    storeMetadata: async () => undefined,
  };
  const page: ProducedArtifact = {
    path: 'r.html',
    operation: 'create_new',
    content: '<p>x</p>',
    revision: 'sha256:1',
    kind: 'document',
    autoReveal: true,
    pushCard: true,
  };
  const earlier: ChatMessage[] = [
    { id: 'u', role: 'user', content: 'make a page' },
    { id: 'a', role: 'assistant', content: 'done', artifacts: [{ kind: 'document', label: 'old.html', path: 'old.html' }] },
  ];

  it.each([
    {
      name: 'a plain message: no method until a page is written, one repair',
      options: {},
      messages: [],
      methodFirst: false,
      progress: undefined,
      repair: true,
    },
    { name: 'a conversation that already has a page', options: {}, messages: earlier, methodFirst: true, progress: undefined, repair: true },
    {
      name: 'a trusted action: method, progress, and no repair of its own',
      options: { trustedHtmlAction: true },
      messages: [],
      methodFirst: true,
      progress: { schema: 1, stage: 'preparing' },
      repair: false,
    },
  ])('$name', async ({ options, messages, methodFirst, progress, repair }) => {
    const seen: { first?: unknown; after?: unknown; progress?: unknown; answer?: unknown } = {};
    const h = harness(
      async (callbacks) => {
        seen.first = callbacks.basePayload().system_prompt;
        seen.progress = h.messages.at(-1)!.htmlArtifactProgress;
        seen.answer = await callbacks.onArtifact!(page);
        seen.after = callbacks.basePayload().system_prompt;
        return completed();
      },
      { messages: messages.map((message) => ({ ...message })) },
    );
    h.ports.artifactPorts = () => gate;
    await sendChatMessage(h.ports, 'go', 'run-h', options).done;
    expect(String(seen.first).includes('<html_artifact_method')).toBe(methodFirst);
    expect(String(seen.after)).toContain('<html_artifact_method');
    expect(seen.progress).toEqual(progress);
    expect(Object.keys(seen.answer as object)).toEqual([repair ? 'repair_instruction' : 'model_instruction']);
    expect(h.messages.at(-1)!.htmlArtifactProgress).toBeUndefined();
    expect(h.messages.at(-1)!.artifacts).toEqual([expect.objectContaining({ path: 'r.html', html_quality_status: 'fail' })]);
  });
});
