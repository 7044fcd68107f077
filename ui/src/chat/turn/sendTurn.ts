// The send path of a text message, in its fixed order: refuse what cannot be sent, add and save the
// user message, recall memory, build the parameters, stream the answer through the compose loop,
// show the outcome and save the answer into the note. Everything outside the turn itself (stores,
// the note, recall, the loop over chat tasks) arrives as ports, so the order and the texts can be
// checked without a service.

import { deriveConversationInputPolicy, type ChatMessage } from '../conversation';
import type { Approval } from '../capabilities';
import {
  pendingRunOf,
  type ArtifactAnswer,
  type Decision,
  type LoopOutcome,
  type LoopStart,
  type PausedState,
  type ProducedArtifact,
  type StepReport,
  type TurnDriverResult,
} from '../loop';
import { t } from '../../i18n';
import {
  completionOf,
  indexProgressActivity,
  turnArtifactsPatch,
  turnSettledPatch,
  turnStartPatch,
  turnStepPatch,
  turnWaitingPatch,
  type TurnFlowPorts,
} from '../flow/turnFlow';
import {
  appendNarrativeStepAfterVisibleText,
  mergeAnchoredSteps,
  narrativeStepsOf,
  sanitizeNarrativeSteps,
  stepScopeFor,
  type AnchoredStepLine,
} from '../steps/narrativeSteps';
import { withHtmlArtifactMethodContext } from '../titles';
import { createArtifactGate, type ArtifactGatePorts, type FlowArtifact } from './artifactGate';
import { generateOrchestrationRunId, isAbortError, type TaskFrame } from '../../remote';
import { applyDisplayFrame, createAnswerSlots, type FrameScheduler } from './answerSlots';
import { buildChatPayload, type ChatPayloadInput } from './chatPayload';
import { answerAfterOutcome, CONTEXT_NOT_VERIFIED_TEXT, errorFrameText, memoryNoticeFor, resolveTurnFailure, STOPPED_TEXT, type TurnNotice } from './turnTexts';

export interface RecalledMemory {
  context: string;
  fromPrivate: boolean;
  emptyBoundary: boolean;
}

export interface LoopCallbacks {
  basePayload(): Record<string, unknown>;
  beginStepText(step: number): { append(chunk: string): void; replace(text: string): void };
  onFrame(frame: TaskFrame): void;
  signal: AbortSignal;
  /** The title session to name in every step's submit while automatic titling is open. */
  titleSessionId(): string | null;
  /** The orchestration run of the turn; a resumed run keeps it. */
  runId: string;
  /** Where the loop starts: fresh, or from the user's decision on a paused run. */
  start: LoopStart;
  /** Approvals the user gave in this run so far. */
  approvals: readonly Approval[];
  /** A produced file: revealed, or for HTML gate-checked with its verdict for the model. */
  onArtifact?: (artifact: ProducedArtifact) => Promise<ArtifactAnswer | void>;
  /** A tool call ran: its step line joins the answer. */
  onStep?: (report: StepReport) => void;
  /** The answer message the loop writes into. */
  answerId: string;
}

export interface ConversationPort {
  messages(): readonly ChatMessage[];
  add(message: Omit<ChatMessage, 'id'>): string;
  update(id: string, patch: Partial<ChatMessage>): void;
}

export type PromptParts = Omit<ChatPayloadInput, 'message' | 'history' | 'memoryContext' | 'memoryFromPrivate' | 'offerTools' | 'narrate' | 'billingEventId'>;

export interface TurnPorts {
  hasApiKey(): boolean;
  conversation: ConversationPort;
  isNewConversation(): boolean;
  /** Gives a new conversation its title session, context session and provisional title. */
  beginConversation(message: string): void;
  /** Writes the conversation into its note (creating it when new) and answers the note's file name. */
  saveConversation(): Promise<string>;
  recall(message: string): Promise<RecalledMemory>;
  /** Resolves the boundary of a conversation confined to its project, before recall and parameters use it. */
  prepareScope?(): Promise<void>;
  promptParts(): PromptParts;
  showNotice(notice: TurnNotice): void;
  runLoop(callbacks: LoopCallbacks): Promise<TurnDriverResult>;
  /** The conversation's title session while automatic titling is open, else null. */
  titleSession?(): string | null;
  /** How many earlier messages the conversation's project scope keeps out of the history sent. */
  historyEpoch?(): number;
  /** A "title_ready" frame of the open title session; titling closes after it. */
  onTitleReady?(frame: TaskFrame): void;
  consumeDelivered(taskId: string): Promise<unknown>;
  acknowledgeFailed?(taskId: string): Promise<unknown>;
  /**
   * Opens the conversation's context continuity for a turn built with `payload` and answers the
   * fields the turn is sent with; a rejection means earlier context could not be verified.
   */
  prepareContinuity?(payload: Record<string, unknown>): Promise<Record<string, unknown>>;
  /** The gate and reveal of produced files; without it produced files pass unchecked. */
  artifactPorts?(): Omit<ArtifactGatePorts, 'signal' | 'onHtmlArtifact'>;
  /** The run's flow record and, when it pauses, its pending run; without it neither is kept. */
  flow?: TurnFlowPorts;
  frames?: FrameScheduler;
}

export type TurnEnd =
  | { kind: 'refused'; reason: 'empty' | 'streaming' | 'waiting_confirmation' | 'no_api_key' }
  | { kind: 'settled'; outcome: LoopOutcome['kind'] }
  | { kind: 'paused'; paused: PausedState; runId: string }
  | { kind: 'stopped' }
  | { kind: 'failed'; resolution: ReturnType<typeof resolveTurnFailure>['kind'] };

export interface RunningTurn {
  stop(): void;
  readonly done: Promise<TurnEnd>;
}

/**
 * The turn's parameters with the conversation's continuity fields, or null when earlier context
 * could not be verified: then the turn is not sent, and the answer says so in the note.
 */
export async function withContinuity(ports: TurnPorts, payload: Record<string, unknown>): Promise<Record<string, unknown> | null> {
  if (!ports.prepareContinuity) return payload;
  try {
    return { ...payload, ...(await ports.prepareContinuity(payload)) };
  } catch (error) {
    console.warn('[Context Atlas] turn not sent, earlier context unverified:', error);
    ports.conversation.add({ role: 'assistant', content: CONTEXT_NOT_VERIFIED_TEXT });
    await ports.saveConversation().catch((saveError: unknown) => console.error('[chat] unsent turn not saved:', saveError));
    return null;
  }
}

export function historyBefore(messages: readonly ChatMessage[]): Array<Pick<ChatMessage, 'role' | 'content'>> {
  return messages
    .filter((message) => !message.isStreaming && (message.role === 'user' || message.role === 'assistant'))
    .map(({ role, content }) => ({ role, content }));
}

export interface SendOptions {
  /** A message the app itself composed, such as the repair request of an HTML artifact's card. */
  readonly trustedHtmlAction?: boolean;
  /** An attached item is an HTML file. */
  readonly explicitHtmlSource?: boolean;
}

const isHtmlPath = (path: unknown) => typeof path === 'string' && /\.html?$/i.test(path);

/** True when an answer of the conversation already produced an HTML file. */
function hasHtmlArtifact(messages: readonly ChatMessage[]): boolean {
  return messages.some((message) => (message.artifacts ?? []).some((artifact) => isHtmlPath((artifact as { path?: unknown }).path)));
}

export function sendChatMessage(ports: TurnPorts, text: string, runId: string = generateOrchestrationRunId(), options: SendOptions = {}): RunningTurn {
  const controller = new AbortController();
  const done = runTurn(ports, text, runId, controller.signal, options);
  return { stop: () => controller.abort(), done };
}

/** A paused run waiting in memory for the user's decision on its card. */
export interface Continuation {
  readonly ports: TurnPorts;
  readonly runId: string;
  readonly answerId: string;
  readonly payload: Record<string, unknown>;
  readonly paused: PausedState;
  readonly approvals: readonly Approval[];
  readonly titlingOpen: boolean;
  /** Kept results of steps before the pause, consumed once the resumed answer is saved. */
  readonly keptTaskIds: readonly string[];
  readonly repairBudget: number;
}

// Continuations live only as long as the page: after a restart the card's run is gone and the
// decision has nothing to resume.
const continuations = new Map<string, Continuation>();

export function continuationOf(runId: string): Continuation | undefined {
  return continuations.get(runId);
}

export function forgetContinuation(runId: string): void {
  continuations.delete(runId);
}

/** Why a message cannot be sent now, or null when it can. */
export function refusalFor(ports: TurnPorts): TurnEnd | null {
  // A turn still answering, or a card waiting for the user, holds the next message back.
  const policy = deriveConversationInputPolicy(ports.conversation.messages());
  if (!policy.canSend) return { kind: 'refused', reason: policy.activity === 'waiting_confirmation' ? 'waiting_confirmation' : 'streaming' };
  if (!ports.hasApiKey()) {
    ports.showNotice({ key: 'no_api_key' });
    return { kind: 'refused', reason: 'no_api_key' };
  }
  return null;
}

/**
 * Adds the user's message; a new conversation is saved at once, so its note exists before the
 * turn runs (a restart mid-turn recovers into it). Without the note the turn is not sent, and the
 * reason stays on screen beside the message: then the failed end is answered.
 */
export async function addUserMessage(ports: TurnPorts, content: string, title: string): Promise<TurnEnd | null> {
  const fresh = ports.isNewConversation();
  if (fresh) ports.beginConversation(title);
  ports.conversation.add({ role: 'user', content });
  if (!fresh) return null;
  try {
    await ports.saveConversation();
    return null;
  } catch (error) {
    ports.conversation.add({ role: 'assistant', content: resolveTurnFailure(error, '').text });
    return { kind: 'failed', resolution: 'failed' };
  }
}

async function runTurn(ports: TurnPorts, text: string, runId: string, signal: AbortSignal, options: SendOptions): Promise<TurnEnd> {
  const message = text.trim();
  if (message === '') return { kind: 'refused', reason: 'empty' };
  const refused = refusalFor(ports);
  if (refused) return refused;
  const history = historyBefore(ports.conversation.messages()).slice(Math.max(0, ports.historyEpoch?.() ?? 0));
  const unsent = await addUserMessage(ports, message, message);
  if (unsent) return unsent;
  // A new message ends whatever waited on a card of this conversation.
  const owner = ports.flow?.chatFilename() ?? null;
  if (owner !== null) await ports.flow!.pendingRuns.clearForChat(owner).catch((error: unknown) => console.warn('[chat] pending runs not cleared:', error));

  await ports.prepareScope?.();
  const memory = await ports.recall(message).catch((): RecalledMemory => ({ context: '', fromPrivate: false, emptyBoundary: false }));
  const indicator = memoryNoticeFor(memory.context, memory.emptyBoundary);
  if (indicator) ports.showNotice(indicator);

  const parts = ports.promptParts();
  const html = {
    ...parts.html,
    ...(hasHtmlArtifact(ports.conversation.messages()) ? { activeArtifact: true } : {}),
    ...(options.explicitHtmlSource ? { explicitHtmlSource: true } : {}),
    ...(options.trustedHtmlAction ? { trustedHtmlAction: true } : {}),
  };
  const payload = buildChatPayload({
    ...parts,
    html,
    message,
    history,
    memoryContext: memory.context,
    memoryFromPrivate: memory.fromPrivate,
    offerTools: true,
    narrate: true,
  });
  const sent = await withContinuity(ports, payload);
  if (!sent) return { kind: 'failed', resolution: 'failed' };

  const htmlAction = options.trustedHtmlAction === true || options.explicitHtmlSource === true;
  const answerId = ports.conversation.add({
    role: 'assistant',
    content: '',
    isStreaming: true,
    ...(htmlAction ? { htmlArtifactProgress: { schema: 1, stage: 'preparing' } } : {}),
  });
  // A trusted action is itself the repair: it gets no automatic one of its own.
  return driveFreshAnswer({ ports, runId, answerId, payload: sent, signal, repairBudget: options.trustedHtmlAction ? 0 : 1 });
}

/** A new turn's answer: nothing approved, kept or written before it, and its title still open. */
export function driveFreshAnswer(run: Pick<AnswerRun, 'ports' | 'runId' | 'answerId' | 'payload' | 'signal' | 'repairBudget'>): Promise<TurnEnd> {
  return driveAnswer({ ...run, start: { kind: 'fresh' }, approvals: [], titlingOpen: true, prefix: '', keptTaskIds: [] });
}

export interface AnswerRun {
  ports: TurnPorts;
  runId: string;
  answerId: string;
  payload: Record<string, unknown>;
  start: LoopStart;
  approvals: readonly Approval[];
  titlingOpen: boolean;
  signal: AbortSignal;
  /** The answer's text before this run of the loop (a resumed run continues after it). */
  prefix: string;
  keptTaskIds: readonly string[];
  /** Automatic HTML repairs left: 1 for a turn, 0 for a trusted action. */
  repairBudget?: number;
}

function joinAnswer(prefix: string, text: string): string {
  if (prefix === '') return text;
  return text === '' ? prefix : `${prefix}\n\n${text}`;
}

/** Runs the loop into the answer message and settles the answer: outcome text, pause, stop or failure. */
export async function driveAnswer(run: AnswerRun): Promise<TurnEnd> {
  const { ports, answerId, signal } = run;
  const current = () => ports.conversation.messages().find((entry) => entry.id === answerId)!;
  const slots = createAnswerSlots((shown) => ports.conversation.update(answerId, { content: joinAnswer(run.prefix, shown) }), ports.frames);

  let titlingOpen = run.titlingOpen;
  const titleSessionId = () => (titlingOpen ? (ports.titleSession?.() ?? null) : null);
  const flow = ports.flow;
  const title = typeof run.payload.message === 'string' ? run.payload.message : '';
  const record = (patch: Parameters<TurnFlowPorts['record']>[2]) => flow?.record(run.runId, title, patch);
  const scope = flow?.scopeSnapshot() ?? null;
  record(
    run.start.kind === 'fresh'
      ? turnStartPatch(flow?.chatFilename() ?? null, scope)
      : { orchestration_state: 'active', current_activity: t('chat.flow_activity_understanding') },
  );
  // Steps of this part of the run, after those the answer kept from before a pause.
  const kept = current().narrativeActions ?? [];
  const anchored: AnchoredStepLine[] = [];
  const stepScope = stepScopeFor(scope?.boundProjectId, flow?.currentProjectId());
  const onStep = (report: StepReport) => {
    appendNarrativeStepAfterVisibleText(
      report.line,
      joinAnswer(run.prefix, slots.text()).length,
      () => void slots.flush(),
      (entry) => anchored.push(entry),
    );
    const steps = [...kept, ...narrativeStepsOf(mergeAnchoredSteps(anchored), stepScope, kept.length)];
    ports.conversation.update(answerId, { narrativeActions: steps });
    record(turnStepPatch(sanitizeNarrativeSteps(steps) ?? [], report.step_n));
  };
  const onFrame = (frame: TaskFrame) => {
    const progress = indexProgressActivity(frame);
    if (progress !== null) {
      record({ current_activity: progress });
      return;
    }
    if (frame.type === 'title_ready') {
      const session = titleSessionId();
      if (session !== null && frame.session_id === session) {
        titlingOpen = false;
        ports.onTitleReady?.(frame);
      }
      return;
    }
    const tail = errorFrameText(frame);
    if (tail !== null) slots.appendTail(tail);
    const next = applyDisplayFrame(current(), frame);
    if (next !== current())
      ports.conversation.update(answerId, { statusPhases: next.statusPhases, currentPhase: next.currentPhase, thinkingContent: next.thinkingContent });
  };

  async function finish(content: string, patch: Partial<ChatMessage> = {}): Promise<string> {
    slots.halt();
    ports.conversation.update(answerId, { ...patch, content, isStreaming: false, htmlArtifactProgress: undefined });
    return ports.saveConversation();
  }
  const settle = (completion: Parameters<typeof turnSettledPatch>[0], steps: number | null, chatFilename?: string) =>
    record({ ...turnSettledPatch(completion, (current().artifacts ?? []).length, steps), ...(chatFilename ? { chat_filename: chatFilename } : {}) });

  const approvals = [...run.approvals];
  // An HTML file written in this run brings the HTML method into the prompt of the steps after it.
  let payload = run.payload;
  const gatePorts = ports.artifactPorts?.();
  const onArtifact = gatePorts
    ? createArtifactGate(
        {
          ...gatePorts,
          signal,
          onHtmlArtifact: () => {
            payload = { ...payload, system_prompt: withHtmlArtifactMethodContext(typeof payload.system_prompt === 'string' ? payload.system_prompt : '') };
          },
          record: (artifact) => {
            // One card per file, updated in place; the answer keeps its first twelve.
            const cards = (current().artifacts ?? []) as FlowArtifact[];
            const next = cards.some((entry) => entry.path === artifact.path)
              ? cards.map((entry) => (entry.path === artifact.path ? artifact : entry))
              : [...cards, artifact];
            ports.conversation.update(answerId, { artifacts: next.slice(0, 12) });
            record(turnArtifactsPatch(next.slice(0, 12)));
          },
        },
        run.repairBudget ?? 1,
      )
    : undefined;
  try {
    const result = await ports.runLoop({
      basePayload: () => payload,
      ...(onArtifact ? { onArtifact } : {}),
      onStep,
      beginStepText: (step) => slots.beginStep(step),
      onFrame,
      signal,
      titleSessionId,
      runId: run.runId,
      start: run.start,
      approvals,
      answerId,
    });
    await slots.flush();
    let text = slots.text();
    // A "Not yet" leaves the content the model meant to write in the answer instead.
    if (result.outcome.kind === 'completed' && result.outcome.host_completion === 'declined_content' && result.outcome.response_text !== '') {
      text = text === '' ? result.outcome.response_text : `${text}\n\n${result.outcome.response_text}`;
    }
    const answer = answerAfterOutcome(joinAnswer(run.prefix, text), result.outcome);
    if (result.outcome.kind === 'paused') {
      const paused = result.outcome.paused;
      const keptTaskIds = result.lastTaskId ? [...run.keptTaskIds, result.lastTaskId] : [...run.keptTaskIds];
      const repairBudget = onArtifact?.remaining() ?? run.repairBudget ?? 1;
      continuations.set(run.runId, { ports, runId: run.runId, answerId, payload, paused, approvals, titlingOpen, keptTaskIds, repairBudget });
      const afterSteps = current().narrativeActions?.length ?? 0;
      const owner = await finish(answer, {
        pendingConfirm: { run_id: run.runId, settled: null, awaiting: paused.awaiting, afterContent: answer.length, afterSteps },
      });
      // The decision outlives the page only through the pending run; without it the card still
      // works while the page lives.
      if (flow) {
        await flow.pendingRuns
          .write(pendingRunOf({ runId: run.runId, chatFilename: owner, paused, scope }))
          .catch((error: unknown) => console.warn('[chat] pending run not kept:', error));
        record(turnWaitingPatch(owner));
      }
      return { kind: 'paused', paused, runId: run.runId };
    }
    const owner = await finish(answer);
    const completion = completionOf(result.outcome);
    if (completion) settle(completion, 'steps' in result.outcome ? result.outcome.steps : null, owner);
    // Only once the note holds the answer may the server forget it.
    const delivered = new Set([...run.keptTaskIds, ...(result.lastTaskId ? [result.lastTaskId] : [])]);
    // The answer is saved by now: a consume that fails leaves the result for the server to expire
    // and never turns the answer into an error.
    for (const taskId of delivered)
      await ports.consumeDelivered(taskId).catch((error: unknown) => console.warn('[chat] delivered result not consumed:', error));
    return { kind: 'settled', outcome: result.outcome.kind };
  } catch (error) {
    if (signal.aborted || isAbortError(error)) {
      settle('cancelled', null);
      await finish(STOPPED_TEXT);
      return { kind: 'stopped' };
    }
    await slots.flush();
    const resolution = resolveTurnFailure(error, joinAnswer(run.prefix, slots.text()));
    // A turn whose result the service still holds stays alive until it is recovered.
    if (resolution.kind === 'failed' || resolution.kind === 'terminal_failed') settle('failed', null);
    await finish(resolution.text);
    if (resolution.kind === 'terminal_failed' && ports.acknowledgeFailed) {
      await ports.acknowledgeFailed((error as { taskId: string }).taskId);
    }
    return { kind: 'failed', resolution: resolution.kind };
  }
}

/**
 * The user's choice on a paused run's card: the card settles at once, then the run resumes in
 * memory with the decision (and the approval of an approving choice). A run whose continuation
 * is gone answers null; the caller says so on the answer.
 */
export function resumeWithDecision(
  runId: string,
  resolution: { decision: Decision; approval: Approval | null },
  settled: { decision: string; labelKey: string },
): RunningTurn | null {
  const continuation = continuations.get(runId);
  if (!continuation) return null;
  continuations.delete(runId);
  const { ports, answerId, paused } = continuation;
  const message = ports.conversation.messages().find((entry) => entry.id === answerId);
  const prefix = message?.content ?? '';
  ports.conversation.update(answerId, { pendingConfirm: { ...message?.pendingConfirm, run_id: runId, settled, awaiting: paused.awaiting }, isStreaming: true });
  const controller = new AbortController();
  const approvals = resolution.approval ? [...continuation.approvals, resolution.approval] : [...continuation.approvals];
  const done = driveAnswer({
    ports,
    runId,
    answerId,
    payload: continuation.payload,
    start: { kind: 'resume', paused, decision: resolution.decision },
    approvals,
    titlingOpen: continuation.titlingOpen,
    signal: controller.signal,
    prefix,
    keptTaskIds: continuation.keptTaskIds,
    repairBudget: continuation.repairBudget,
  });
  return { stop: () => controller.abort(), done };
}
