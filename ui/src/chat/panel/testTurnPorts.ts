// Turn ports for panel tests: a conversation port, a loop of the test's own, and everything else
// answering as a quiet, keyed, already-saved conversation would.
import { useChatStore, type ChatMessage } from '../conversation';
import type { ConversationPort, TurnPorts } from '../turn';

export function fakeTurnPorts(conversation: ConversationPort, runLoop: TurnPorts['runLoop'], overrides: Partial<TurnPorts> = {}): TurnPorts {
  return {
    hasApiKey: () => true,
    conversation,
    isNewConversation: () => false,
    beginConversation: () => undefined,
    saveConversation: async () => 'n.md',
    recall: async () => ({ context: '', fromPrivate: false, emptyBoundary: false }),
    promptParts: () => ({ mode: 'auto', selection: { model: 'gemini-3.5-flash', effort: 'medium' }, productKnowledge: '', scopeBlock: '', personaPrompt: '' }),
    showNotice: () => undefined,
    runLoop,
    consumeDelivered: async () => undefined,
    frames: { request: (callback) => queueMicrotask(callback) },
    ...overrides,
  };
}

/** A conversation kept in a plain list. */
export function listConversation(): { port: ConversationPort; messages: ChatMessage[] } {
  const messages: ChatMessage[] = [];
  let next = 0;
  return {
    messages,
    port: {
      messages: () => messages,
      add: (message) => {
        const id = `m${next++}`;
        messages.push({ ...message, id });
        return id;
      },
      update: (id, patch) => {
        const at = messages.findIndex((message) => message.id === id);
        messages[at] = { ...messages[at]!, ...patch };
      },
    },
  };
}

/** The conversation of the chat store, as the panel shows it. */
export function storeConversation(): ConversationPort {
  const chat = useChatStore;
  return {
    messages: () => chat.getState().messages,
    add: (m) => chat.getState().addMessage(m),
    update: (id, patch) => chat.getState().updateMessage(id, patch),
  };
}

/** A loop that records each turn's parameters and answers `answer` in one completed step. */
export function recordingLoop(payloads: Record<string, unknown>[], answer: string): TurnPorts['runLoop'] {
  return async ({ basePayload, beginStepText }) => {
    payloads.push(basePayload());
    beginStepText(0).append(answer);
    return { outcome: { kind: 'completed', steps: 1, response_text: '' }, lastTaskId: null };
  };
}
