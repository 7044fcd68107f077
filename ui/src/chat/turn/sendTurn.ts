// The send path of a text message, in its fixed order: refuse what cannot be sent, add and save the
// user message, recall memory, build the parameters, stream the answer through the compose loop,
// show the outcome and save the answer into the note. Everything outside the turn itself (stores,
// the note, recall, the loop over chat tasks) arrives as ports, so the order and the texts can be
// checked without a service.

import type { ChatMessage } from "../conversation";
import type { LoopOutcome, PausedState, TurnDriverResult } from "../loop";
import { isAbortError, type TaskFrame } from "../remote";
import { applyDisplayFrame, createAnswerSlots, type FrameScheduler } from "./answerSlots";
import { buildChatPayload, type ChatPayloadInput } from "./chatPayload";
import { answerAfterOutcome, errorFrameText, memoryNoticeFor, resolveTurnFailure, STOPPED_TEXT, type TurnNotice } from "./turnTexts";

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
}

export interface ConversationPort {
  messages(): readonly ChatMessage[];
  add(message: Omit<ChatMessage, "id">): string;
  update(id: string, patch: Partial<ChatMessage>): void;
}

export type PromptParts = Omit<ChatPayloadInput, "message" | "history" | "memoryContext" | "memoryFromPrivate" | "offerTools" | "narrate" | "billingEventId">;

export interface TurnPorts {
  hasApiKey(): boolean;
  conversation: ConversationPort;
  isNewConversation(): boolean;
  /** Gives a new conversation its title session, context session and provisional title. */
  beginConversation(message: string): void;
  /** Writes the conversation into its note (creating it when new) and answers the note's file name. */
  saveConversation(): Promise<string>;
  recall(message: string): Promise<RecalledMemory>;
  promptParts(): PromptParts;
  showNotice(notice: TurnNotice): void;
  runLoop(callbacks: LoopCallbacks): Promise<TurnDriverResult>;
  /** The conversation's title session while automatic titling is open, else null. */
  titleSession?(): string | null;
  /** A "title_ready" frame of the open title session; titling closes after it. */
  onTitleReady?(frame: TaskFrame): void;
  consumeDelivered(taskId: string): Promise<unknown>;
  acknowledgeFailed?(taskId: string): Promise<unknown>;
  frames?: FrameScheduler;
}

export type TurnEnd =
  | { kind: "refused"; reason: "empty" | "streaming" | "no_api_key" }
  | { kind: "settled"; outcome: LoopOutcome["kind"] }
  | { kind: "paused"; paused: PausedState; runId: string }
  | { kind: "stopped" }
  | { kind: "failed"; resolution: ReturnType<typeof resolveTurnFailure>["kind"] };

export interface RunningTurn {
  stop(): void;
  readonly done: Promise<TurnEnd>;
}

function historyBefore(messages: readonly ChatMessage[]): Array<Pick<ChatMessage, "role" | "content">> {
  return messages.filter((message) => !message.isStreaming && (message.role === "user" || message.role === "assistant")).map(({ role, content }) => ({ role, content }));
}

export function sendChatMessage(ports: TurnPorts, text: string, runId: string = crypto.randomUUID().replace(/-/g, "")): RunningTurn {
  const controller = new AbortController();
  const done = runTurn(ports, text, runId, controller.signal);
  return { stop: () => controller.abort(), done };
}

async function runTurn(ports: TurnPorts, text: string, runId: string, signal: AbortSignal): Promise<TurnEnd> {
  const message = text.trim();
  if (message === "") return { kind: "refused", reason: "empty" };
  if (ports.conversation.messages().some((entry) => entry.isStreaming)) return { kind: "refused", reason: "streaming" };
  if (!ports.hasApiKey()) {
    ports.showNotice({ key: "no_api_key" });
    return { kind: "refused", reason: "no_api_key" };
  }
  const fresh = ports.isNewConversation();
  if (fresh) ports.beginConversation(message);
  const history = historyBefore(ports.conversation.messages());
  ports.conversation.add({ role: "user", content: message });
  // The note must exist before the turn runs: a restart mid-turn recovers into it. Without it the
  // turn is not sent, and the reason stays on screen beside the user's message.
  if (fresh) {
    try {
      await ports.saveConversation();
    } catch (error) {
      ports.conversation.add({ role: "assistant", content: resolveTurnFailure(error, "").text });
      return { kind: "failed", resolution: "failed" };
    }
  }

  const memory = await ports.recall(message).catch((): RecalledMemory => ({ context: "", fromPrivate: false, emptyBoundary: false }));
  const indicator = memoryNoticeFor(memory.context, memory.emptyBoundary);
  if (indicator) ports.showNotice(indicator);

  const payload = buildChatPayload({
    ...ports.promptParts(),
    message,
    history,
    memoryContext: memory.context,
    memoryFromPrivate: memory.fromPrivate,
    offerTools: true,
    narrate: true,
  });

  const answerId = ports.conversation.add({ role: "assistant", content: "", isStreaming: true });
  const current = () => ports.conversation.messages().find((entry) => entry.id === answerId)!;
  const slots = createAnswerSlots((shown) => ports.conversation.update(answerId, { content: shown }), ports.frames);

  let titlingOpen = true;
  const titleSessionId = () => (titlingOpen ? (ports.titleSession?.() ?? null) : null);
  const onFrame = (frame: TaskFrame) => {
    if (frame.type === "title_ready") {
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
    if (next !== current()) ports.conversation.update(answerId, { statusPhases: next.statusPhases, currentPhase: next.currentPhase, thinkingContent: next.thinkingContent });
  };

  async function finish(content: string, patch: Partial<ChatMessage> = {}): Promise<void> {
    slots.halt();
    ports.conversation.update(answerId, { ...patch, content, isStreaming: false });
    await ports.saveConversation();
  }

  try {
    const result = await ports.runLoop({ basePayload: () => payload, beginStepText: (step) => slots.beginStep(step), onFrame, signal, titleSessionId });
    await slots.flush();
    const answer = answerAfterOutcome(slots.text(), result.outcome);
    if (result.outcome.kind === "paused") {
      await finish(answer, { pendingConfirm: { run_id: runId, settled: null, awaiting: result.outcome.paused.awaiting } });
      return { kind: "paused", paused: result.outcome.paused, runId };
    }
    await finish(answer);
    // Only once the note holds the answer may the server forget it.
    if (result.lastTaskId) await ports.consumeDelivered(result.lastTaskId);
    return { kind: "settled", outcome: result.outcome.kind };
  } catch (error) {
    if (signal.aborted || isAbortError(error)) {
      await finish(STOPPED_TEXT);
      return { kind: "stopped" };
    }
    await slots.flush();
    const resolution = resolveTurnFailure(error, slots.text());
    await finish(resolution.text);
    if (resolution.kind === "terminal_failed" && ports.acknowledgeFailed) {
      await ports.acknowledgeFailed((error as { taskId: string }).taskId);
    }
    return { kind: "failed", resolution: resolution.kind };
  }
}
