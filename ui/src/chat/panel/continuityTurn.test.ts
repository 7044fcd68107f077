// The chat's continuity hooks: a turn whose earlier context cannot be verified is not sent, and a
// continuity decision goes on with the turn that waits for it, live or after a reload.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../../shell';
import { atlasConversation, contextContinuityDecisionRequest, continuityDecisionLabels, parseContextContinuityPlan, readManifest } from '../continuity';
import { golden, memoryAtlasFiles, notePath, PLAN, VAULT } from '../continuity/testSupport';
import { useChatStore, type ChatMessage } from '../conversation';
import type { ChatTaskService, ContinuityResumeRecord } from '../task';
import { CONTEXT_NOT_VERIFIED_TEXT, sendChatMessage, type LoopCallbacks, type RunningTurn, type TurnPorts } from '../turn';
import { recordingTurnPorts } from '../turn/testSupport';
import { createPageContinuity } from './continuityWiring';
import { chooseDecision, DecisionUnavailableError } from './decisionCard';
import { fakeTurnPorts, storeConversation } from './testTurnPorts';

const planValue = PLAN;
/** What a turn waiting for its continuity choice left for a reload. */
const RESUME: ContinuityResumeRecord = {
  schema: 'quorvantis.conduit.continuity-resume/v1',
  task_id: 'waiting-task',
  run_id: 'r'.repeat(32),
  billing_event_id: `chat_${'3'.repeat(32)}`,
  payload: { message: '/fake continuity', system_prompt: 'persona' },
  submit: { step_n: 2, tool_results: [], namespace: 'master', finalize_without_tools: false, capabilities: [], offer_capabilities: true },
  created_at: '2026-01-01T00:00:00.000Z',
};

describe('a turn whose earlier context cannot be verified', () => {
  it('is not sent: the answer says why and the note keeps it', async () => {
    const messages: ChatMessage[] = [];
    const log: string[] = [];
    const ports = recordingTurnPorts(messages, log, {
      isNewConversation: () => false,
      prepareContinuity: async () => {
        throw new Error('Context Atlas maintenance did not durably cover the completed history');
      },
    });
    expect(await sendChatMessage(ports, 'next question').done).toEqual({ kind: 'failed', resolution: 'failed' });
    expect(messages.map((message) => [message.role, message.content])).toEqual([
      ['user', 'next question'],
      ['assistant', CONTEXT_NOT_VERIFIED_TEXT],
    ]);
    expect(log).toEqual(['recall', `save:user:next question|assistant:${CONTEXT_NOT_VERIFIED_TEXT}`]);
  });

  it('a verified turn is sent with its continuity fields over the parameters', async () => {
    const payloads: Record<string, unknown>[] = [];
    const ports = recordingTurnPorts([], [], {
      isNewConversation: () => false,
      prepareContinuity: async (payload) => ({ context_session_id: 'ctxs_x', system_prompt: `${String(payload.system_prompt)}\n\nPROTOCOL` }),
      runLoop: async (callbacks) => {
        payloads.push(callbacks.basePayload());
        return { outcome: { kind: 'completed', steps: 1, response_text: '' }, lastTaskId: null };
      },
    });
    await sendChatMessage(ports, 'q').done;
    expect(payloads[0]).toMatchObject({ message: 'q', context_session_id: 'ctxs_x' });
    expect(String(payloads[0]!.system_prompt).endsWith('\n\nPROTOCOL')).toBe(true);
  });
});

describe('a continuity decision', () => {
  let files: ReturnType<typeof memoryAtlasFiles>;
  let loops: LoopCallbacks[];
  let resumedWith: unknown[];
  // How the page saves the note: at once, unless a test holds the save.
  let saveNote: () => Promise<string>;
  const page = () =>
    createPageContinuity({
      files,
      tasks: () => ({ wait: async () => undefined }) as unknown as ChatTaskService,
      settings: () => ({ serverUrl: 'http://fake', apiKey: 'k', outputLanguage: '' }),
      egress: { isBlockedForCloud: () => false } as never,
      turnPorts: (resumed) => {
        if (resumed) resumedWith.push(resumed);
        return fakeTurnPorts(
          storeConversation(),
          async (callbacks) => {
            loops.push(callbacks);
            callbacks.beginStepText(1).append('Continuing.');
            return { outcome: { kind: 'completed', steps: 1, response_text: 'Continuing.' }, lastTaskId: null };
          },
          { saveConversation: () => saveNote() } satisfies Partial<TurnPorts>,
        );
      },
    });

  beforeEach(() => {
    files = memoryAtlasFiles({ [notePath(golden.chat_filename)]: golden.note_text });
    loops = [];
    resumedWith = [];
    saveNote = async () => golden.chat_filename;
    useAppStore.setState({ vaultPath: VAULT });
    useChatStore.getState().replaceMessages([{ id: 'answer', role: 'assistant', content: '', isStreaming: true }]);
    useChatStore.getState().setCurrentChat(golden.chat_filename, 't');
  });

  const answer = () => useChatStore.getState().messages.find((message) => message.id === 'answer')!;
  const decisionPorts = (continuity: ReturnType<ReturnType<typeof page>['continuationFor']>) => ({
    conversation: storeConversation(),
    saveConversation: async () => golden.chat_filename,
    ...(continuity ? { continuation: continuity } : {}),
  });

  it('waits on the live turn: the card shows, the choice stores the policy and the turn goes on with it', async () => {
    const continuity = page();
    const turn = continuity.beginTurn();
    await turn.prepare({ system_prompt: 'persona' });
    const controller = new AbortController();
    const ports = turn.ports('answer', controller.signal);
    const decided = ports.decide(ports.parsePlan(planValue)!, { outcome: 'completed', response_text: '', tool_requests: [] });
    await vi.waitFor(() => expect(answer().pendingDecision).toBeDefined());
    expect(answer().isStreaming).toBe(false);
    const continuation = continuity.continuationFor(planValue.decision_id, () => undefined);
    expect(continuation).toBeDefined();
    const selection = await chooseDecision(decisionPorts(continuation), answer(), 'atlas');
    expect(await decided).toEqual({ option_id: 'atlas' });
    expect(selection?.option_id).toBe('atlas');
    expect(answer()).toMatchObject({ isStreaming: true, pendingDecision: { selection: { option_id: 'atlas' } } });
    const manifest = (await readManifest(await atlasConversation(files, VAULT, golden.chat_filename)))!.manifest;
    expect(manifest).toMatchObject({ context_continuity_policy: 'atlas', authorization: { provider_family: 'google', per_maintenance_cp_limit: 1 } });
    expect(continuity.continuationFor(planValue.decision_id, () => undefined)).toBeUndefined();
  });

  it('a stopped turn no longer waits: its card has nothing left to continue', async () => {
    const continuity = page();
    const turn = continuity.beginTurn();
    await turn.prepare({});
    const controller = new AbortController();
    const ports = turn.ports('answer', controller.signal);
    const decided = ports.decide(ports.parsePlan(planValue)!, { outcome: 'completed', response_text: '', tool_requests: [] });
    await vi.waitFor(() => expect(answer().pendingDecision).toBeDefined());
    controller.abort();
    await expect(decided).rejects.toMatchObject({ name: 'AbortError' });
    expect(continuity.continuationFor(planValue.decision_id, () => undefined)).toBeUndefined();
  });

  it('after a reload goes on from the stored continuation, in the run and step it was waiting in', async () => {
    const continuity = page();
    const record = RESUME;
    await continuity.showRecoveredDecision(
      'answer',
      { outcome: 'completed', response_text: '', tool_requests: [], context_continuity_plan: planValue },
      record,
    );
    expect(answer()).toMatchObject({ isStreaming: false, content: '' });
    const tracked: RunningTurn[] = [];
    await chooseDecision(decisionPorts(continuity.continuationFor(planValue.decision_id, (turn) => tracked.push(turn))), answer(), 'recent_only');
    expect(tracked).toHaveLength(1);
    await tracked[0]!.done;
    expect(resumedWith).toEqual([expect.objectContaining({ billingEventId: record.billing_event_id, offerCapabilities: true })]);
    expect(loops[0]!.start).toEqual({
      kind: 'continuity_resume',
      step_n: 2,
      tool_results: [],
      finalize_without_tools: false,
      plan: { decision_id: planValue.decision_id },
      option_id: 'recent_only',
      task_id: 'waiting-task',
    });
    expect(loops[0]!.runId).toBe(record.run_id);
    expect(loops[0]!.basePayload()).toMatchObject({ message: '/fake continuity', context_continuity: { policy: 'recent_only' } });
    expect(answer()).toMatchObject({ content: 'Continuing.', isStreaming: false, pendingDecision: { selection: { option_id: 'recent_only' } } });
  });

  it.each([
    ['on the live turn', 'live'],
    ['after a reload', 'recovered'],
  ] as const)('chosen %s while the note is still saving the waiting card, goes on once it is saved', async (_label, kind) => {
    const order: string[] = [];
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    saveNote = async () => {
      await held;
      order.push('waiting card saved');
      return golden.chat_filename;
    };
    const continuity = page();
    let decided: Promise<unknown> = Promise.resolve();
    if (kind === 'live') {
      const turn = continuity.beginTurn();
      await turn.prepare({});
      const ports = turn.ports('answer', new AbortController().signal);
      decided = ports.decide(ports.parsePlan(planValue)!, { outcome: 'completed', response_text: '', tool_requests: [] });
    } else {
      void continuity.showRecoveredDecision(
        'answer',
        { outcome: 'completed', response_text: '', tool_requests: [], context_continuity_plan: planValue },
        RESUME,
      );
    }
    await vi.waitFor(() => expect(answer().pendingDecision).toBeDefined());
    const tracked: RunningTurn[] = [];
    const continuation = continuity.continuationFor(planValue.decision_id, (turn) => tracked.push(turn));
    expect(continuation).toBeDefined();
    const choice = chooseDecision({ ...decisionPorts(continuation), saveConversation: async () => void order.push('selection saved') }, answer(), 'atlas');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(order).toEqual([]);
    release();
    expect((await choice)?.option_id).toBe('atlas');
    expect(order).toEqual(['waiting card saved', 'selection saved']);
    if (kind === 'live') expect(await decided).toEqual({ option_id: 'atlas' });
    else await tracked[0]!.done;
    const manifest = (await readManifest(await atlasConversation(files, VAULT, golden.chat_filename)))!.manifest;
    expect(manifest.context_continuity_policy).toBe('atlas');
  });

  it.each([
    ['shows it', true],
    ['ends without it', false],
  ])('a card chosen from the note while the page still recovers its turn waits for the recovery: one that %s', async (_label, shows) => {
    const continuity = page();
    let finish!: () => void;
    continuity.recovering(new Promise<void>((resolve) => (finish = resolve)));
    // The opened note shows the waiting card before the recovery has fetched the turn.
    const request = contextContinuityDecisionRequest(parseContextContinuityPlan(planValue), continuityDecisionLabels());
    useChatStore.getState().updateMessage('answer', { isStreaming: true, pendingDecision: { request, selection: null } });
    const tracked: RunningTurn[] = [];
    const continuation = continuity.continuationFor(planValue.decision_id, (turn) => tracked.push(turn));
    expect(continuation).toBeDefined();
    const choice = chooseDecision(decisionPorts(continuation), answer(), 'recent_only');
    if (shows) {
      await continuity.showRecoveredDecision(
        'answer',
        { outcome: 'completed', response_text: '', tool_requests: [], context_continuity_plan: planValue },
        RESUME,
      );
    }
    finish();
    if (!shows) return expect(choice).rejects.toBeInstanceOf(DecisionUnavailableError);
    expect((await choice)?.option_id).toBe('recent_only');
    await tracked[0]!.done;
    expect(answer()).toMatchObject({ content: 'Continuing.', pendingDecision: { selection: { option_id: 'recent_only' } } });
  });

  it('a card that nothing waits for has no continuation', () => {
    expect(page().continuationFor(planValue.decision_id, () => undefined)).toBeUndefined();
  });

  it("a deleted conversation's atlas is retired first", async () => {
    const continuity = page();
    await continuity.beginTurn().prepare({});
    await continuity.retireConversation(VAULT, golden.chat_filename, golden.context_session_id);
    expect((await readManifest(await atlasConversation(files, VAULT, golden.chat_filename)))!.manifest.status).toBe('retired');
  });

  it('a result recovered after a reload has its terminal accepted by the note, and a refused one changes nothing', async () => {
    const continuity = page();
    await continuity.beginTurn().prepare({});
    const before = new Map(files.files);
    await continuity.acceptRecoveredTerminal(
      'answer',
      { terminal: { schema: 'x' } },
      { billingEventId: `chat_${'4'.repeat(32)}`, stepN: 1, chatFilename: golden.chat_filename },
    );
    expect(files.files).toEqual(before);
    const full = {
      schema: 'quorvantis.chat.turn-terminal/v1',
      context_receipt: { schema: 'quorvantis.conduit.context-receipt/v1', status: 'full', distillation: null },
      context_artifact: null,
      distill_billing_receipt: null,
      billing_summary: {
        schema: 'quorvantis.chat.turn-billing-summary/v1',
        turn_total_user_credit_micros_debited: 0,
        receipt_refs: [`billing_rcpt:${'a'.repeat(64)}`],
      },
    };
    await continuity.acceptRecoveredTerminal(
      'answer',
      { terminal: full },
      { billingEventId: `chat_${'4'.repeat(32)}`, stepN: 1, chatFilename: golden.chat_filename },
    );
    expect([...files.files.keys()].some((path) => path.endsWith(`/context-receipts/${golden.conversation_ref_sha256}/chat_${'4'.repeat(32)}_1.json`))).toBe(
      true,
    );
  });
});
