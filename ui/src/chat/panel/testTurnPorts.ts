// Turn ports for panel tests: a conversation port, a loop of the test's own, and everything else
// answering as a quiet, keyed, already-saved conversation would.
import type { ConversationPort, TurnPorts } from "../turn";

export function fakeTurnPorts(conversation: ConversationPort, runLoop: TurnPorts["runLoop"], overrides: Partial<TurnPorts> = {}): TurnPorts {
  return {
    hasApiKey: () => true,
    conversation,
    isNewConversation: () => false,
    beginConversation: () => undefined,
    saveConversation: async () => "n.md",
    recall: async () => ({ context: "", fromPrivate: false, emptyBoundary: false }),
    promptParts: () => ({ mode: "auto", selection: { model: "gemini-3.5-flash", effort: "medium" }, productKnowledge: "", scopeBlock: "", personaPrompt: "" }),
    showNotice: () => undefined,
    runLoop,
    consumeDelivered: async () => undefined,
    frames: { request: (callback) => queueMicrotask(callback) },
    ...overrides,
  };
}
